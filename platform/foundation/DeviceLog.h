#pragma once
// Plain device-log lines (what the services outside the store print for diagnostics).
// Lines go to standard error unless a test installs a sink. Never pass a secret here.

#include <functional>
#include <string>

namespace qv {

namespace DeviceLog {
// Writes one line. Any thread; lines are never interleaved.
void write(const std::string& line);
// Replaces the destination (nullptr restores standard error). Returns the previous sink.
using Sink = std::function<void(const std::string&)>;
Sink setSink(Sink sink);
}  // namespace DeviceLog

}  // namespace qv
