/*
 * Installs a fresh mutex-guarded capture sink as the shared analytics sink on construction and
 * restores whatever setSink returned on destruction, so captures destroyed in reverse order unwind
 * cleanly.
 */
#include "tests/support/ScopedAnalyticsCapture.h"

namespace qv::test {

void CaptureAnalyticsSink::write(const AnalyticsRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(record);
}

std::vector<AnalyticsRecord> CaptureAnalyticsSink::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

void CaptureAnalyticsSink::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

ScopedAnalyticsCapture::ScopedAnalyticsCapture() : sink_(std::make_shared<CaptureAnalyticsSink>()) {
  previous_ = Analytics::shared().setSink(sink_);
}

ScopedAnalyticsCapture::~ScopedAnalyticsCapture() { Analytics::shared().setSink(previous_); }

}  // namespace qv::test
