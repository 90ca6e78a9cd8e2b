#pragma once
// Search options of the contacts service. Nothing makes one yet; it renders no dictionary of its own.

#include <string>

namespace qv {

struct NContactFindOptions {
  std::string filter;
  bool multiple = false;
};

}  // namespace qv
