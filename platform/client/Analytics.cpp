/*
 * Turns each analytics call into a record, holds the shared lock, and passes it to the installed
 * sink, or to a standard-error line writer when none is set; setSink swaps sinks under the same
 * lock.
 */
#include "platform/client/Analytics.h"

#include <cstdio>

namespace qv {

void StderrAnalyticsSink::write(const AnalyticsRecord& record) {
  std::string line = "ANALYTICS ";
  line += record.message;
  line += ' ';
  // Replaces invalid UTF-8 in metadata texts instead of throwing.
  line += record.metadata.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Analytics& Analytics::shared() {
  static Analytics* instance = new Analytics();  // never destroyed: records may come during exit
  return *instance;
}

void Analytics::log(std::string_view message, const Value& metadata) {
  AnalyticsRecord record;
  record.message = std::string(message);
  // Non-dictionary metadata, null included, keeps the default empty dictionary.
  if (metadata.is_object()) record.metadata = metadata;
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_) {
    sink_->write(record);
  } else {
    StderrAnalyticsSink().write(record);
  }
}

std::shared_ptr<AnalyticsSink> Analytics::setSink(std::shared_ptr<AnalyticsSink> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Taken under the lock, so a concurrent log() writes to either the old sink or the new one.
  auto previous = std::move(sink_);
  sink_ = std::move(sink);
  return previous;
}

}  // namespace qv
