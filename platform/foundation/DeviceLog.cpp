/*
 * Sends each line, under one process-wide lock, to the installed sink or else to standard error,
 * so lines never interleave.
 */
#include "platform/foundation/DeviceLog.h"

#include <cstdio>
#include <mutex>

namespace qv::DeviceLog {

namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
Sink& currentSink() {
  static Sink sink;
  return sink;
}
}  // namespace

void write(const std::string& line) {
  std::lock_guard lock(logMutex());
  if (currentSink()) {
    // The sink runs with the lock held, so a sink that writes to this log would deadlock.
    currentSink()(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

Sink setSink(Sink sink) {
  std::lock_guard lock(logMutex());
  Sink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

}  // namespace qv::DeviceLog
