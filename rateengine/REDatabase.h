#pragma once
// An empty class kept for completeness of the rate engine's types; nothing uses it.

namespace qv {

class REDatabase {};

}  // namespace qv
