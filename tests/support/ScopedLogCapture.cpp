/*
 * Swaps in a capture sink and lowers the logger's minimum level to Trace for the object's
 * lifetime; each query scans every record under the mutex with a substring search.
 */
#include "tests/support/ScopedLogCapture.h"

namespace qv::test {

void CaptureLogSink::write(const LogRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(record);
}

std::vector<LogRecord> CaptureLogSink::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

void CaptureLogSink::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

// An empty text matches any record, since find of an empty view returns 0.
bool CaptureLogSink::contains(std::string_view text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : records_)
    if (r.message.find(text) != std::string::npos) return true;
  return false;
}

bool CaptureLogSink::contains(std::string_view text, LogLevel level) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : records_)
    if (r.level == level && r.message.find(text) != std::string::npos) return true;
  return false;
}

std::vector<LogRecord> CaptureLogSink::matching(std::string_view text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LogRecord> out;
  for (const auto& r : records_)
    if (r.message.find(text) != std::string::npos) out.push_back(r);
  return out;
}

ScopedLogCapture::ScopedLogCapture()
    : sink_(std::make_shared<CaptureLogSink>()), previousLevel_(Logger::minimumLevel()) {
  previous_ = Logger::setSink(sink_);
  Logger::setMinimumLevel(LogLevel::Trace);
}

ScopedLogCapture::~ScopedLogCapture() {
  Logger::setMinimumLevel(previousLevel_);
  Logger::setSink(previous_);
}

}  // namespace qv::test
