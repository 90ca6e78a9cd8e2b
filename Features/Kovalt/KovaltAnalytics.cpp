#include "Features/Kovalt/KovaltAnalytics.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "platform/client/Analytics.h"
#include "platform/client/Logger.h"
#include "platform/foundation/Date.h"

#include <cmath>

namespace qv {

namespace {
std::int64_t nowMillis(const Clock* clock) {
  return static_cast<std::int64_t>(std::llround(Date::now(clock).sinceUnix() * 1000.0));
}
}  // namespace

std::int64_t KovaltAnalytics::startTime(bool enabled, const Clock* clock) { return enabled ? nowMillis(clock) : -1; }

void KovaltAnalytics::write(bool enabled, const std::optional<std::string>& user, const std::string& collection,
                            const std::string& operation, std::int64_t startTime, std::int64_t rc,
                            const Clock* clock) {
  if (!enabled) return;
  Value metadata = Value::object();
  metadata["$src"] = Logger::kSourceLanguage;
  metadata["$js.user"] = user.value_or(KOV_ALT_DEFAULT_USER);
  metadata["$js.collection"] = collection;
  metadata["$js.operation"] = operation;
  metadata["$js.startTime"] = startTime;
  metadata["$js.endTime"] = nowMillis(clock);
  metadata["$js.rc"] = rc;
  Analytics::shared().log("", metadata);
}

}  // namespace qv
