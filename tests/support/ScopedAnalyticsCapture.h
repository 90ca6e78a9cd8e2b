#pragma once
// Test helper: analytics records kept in memory, so a test can read what a service recorded.
//
// ScopedAnalyticsCapture installs a CaptureAnalyticsSink as the process-wide analytics sink for its
// own lifetime and puts the previous sink back when destroyed.
//
// Thread safety: the sink may be written and read from any thread.

#include "platform/client/Analytics.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qv::test {

// Keeps every record in memory.
class CaptureAnalyticsSink final : public AnalyticsSink {
 public:
  void write(const AnalyticsRecord& record) override;
  // A copy of the records captured so far, oldest first.
  std::vector<AnalyticsRecord> records() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<AnalyticsRecord> records_;
};

class ScopedAnalyticsCapture {
 public:
  ScopedAnalyticsCapture();
  ~ScopedAnalyticsCapture();
  ScopedAnalyticsCapture(const ScopedAnalyticsCapture&) = delete;
  ScopedAnalyticsCapture& operator=(const ScopedAnalyticsCapture&) = delete;

  CaptureAnalyticsSink& sink() { return *sink_; }
  CaptureAnalyticsSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<CaptureAnalyticsSink> sink_;
  std::shared_ptr<AnalyticsSink> previous_;
};

}  // namespace qv::test
