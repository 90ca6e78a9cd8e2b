#pragma once
// Test helper: the logger's records kept in memory, so a test can read what a service logged.
//
// ScopedLogCapture replaces the process-wide log sink with a CaptureLogSink, and lets every level
// through, for its own lifetime; it puts the previous sink and minimum level back when destroyed.
//
// Thread safety: the sink may be written and read from any thread.

#include "platform/client/Logger.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace qv::test {

// Keeps every record in memory.
class CaptureLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override;

  // A copy of the records captured so far, oldest first.
  std::vector<LogRecord> records() const;
  void clear();
  // True when some captured record's message contains `text` (at `level` when given).
  bool contains(std::string_view text) const;
  bool contains(std::string_view text, LogLevel level) const;
  // Records whose message contains `text`.
  std::vector<LogRecord> matching(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  CaptureLogSink& sink() { return *sink_; }
  CaptureLogSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<CaptureLogSink> sink_;
  std::shared_ptr<LogSink> previous_;
  LogLevel previousLevel_;
};

}  // namespace qv::test
