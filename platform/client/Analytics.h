#pragma once
// The back-end client's analytics logger: one record per call, a message and a metadata dictionary.
//
// Records go to one process-wide sink. The default sink writes one plain line per record to standard
// error ("ANALYTICS <message> <metadata as compact JSON>"); tests install one that keeps the records
// (tests/support/ScopedAnalyticsCapture.h).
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

}  // namespace qv
