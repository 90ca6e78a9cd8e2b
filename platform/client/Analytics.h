#pragma once
// The back-end client's analytics logger: one record per call, a message and a metadata dictionary.
//
// Records go to one process-wide sink. The default sink writes one plain line per record to standard
// error ("ANALYTICS <message> <metadata as compact JSON>"); tests install a CaptureAnalyticsSink.
// Nothing is sent anywhere: sending records to a server is outside this client.
//
// Never put a password, key or other secret into a record.
//
// Thread safety: every function here may be called from any thread.

#include "platform/foundation/Value.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct AnalyticsRecord {
  std::string message;
  Value metadata = Value::object();
};

class AnalyticsSink {
 public:
  virtual ~AnalyticsSink() = default;
  // Called with the analytics lock held, one record at a time.
  virtual void write(const AnalyticsRecord& record) = 0;
};

class StderrAnalyticsSink final : public AnalyticsSink {
 public:
  void write(const AnalyticsRecord& record) override;
};

// Keeps every record in memory for tests.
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

class Analytics {
 public:
  // The process-wide analytics logger.
  static Analytics& shared();

  // Writes one record. `metadata` must be a dictionary (null counts as an empty one).
  void log(std::string_view message, const Value& metadata);

  // Replaces the sink (nullptr restores standard error) and answers the previous one.
  std::shared_ptr<AnalyticsSink> setSink(std::shared_ptr<AnalyticsSink> sink);

 private:
  Analytics() = default;
  std::mutex mutex_;
  std::shared_ptr<AnalyticsSink> sink_;
};

// Installs a CaptureAnalyticsSink for the guard's lifetime (tests).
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

}  // namespace qv
