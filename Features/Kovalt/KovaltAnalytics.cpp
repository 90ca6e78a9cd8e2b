/*
 * Turns store operations into analytics records. millis rounds a moment's seconds since 1970 to
 * whole milliseconds, startTime uses it only when enabled and otherwise answers -1, and write puts
 * the seven metadata keys into one object and hands it to the shared analytics logger with an
 * empty message. A caller takes startTime before the operation and passes the end moment to write.
 */
#include "Features/Kovalt/KovaltAnalytics.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "platform/client/Analytics.h"
#include "platform/client/Logger.h"
#include "platform/foundation/Date.h"

#include <cmath>

namespace qv {

std::int64_t KovaltAnalytics::millis(Date moment) {
  // llround rounds to the nearest millisecond instead of truncating: 1.2346 seconds gives 1235,
  // not 1234.
  return static_cast<std::int64_t>(std::llround(moment.sinceUnix() * 1000.0));
}

std::int64_t KovaltAnalytics::startTime(bool enabled, Date now) { return enabled ? millis(now) : -1; }

void KovaltAnalytics::write(bool enabled, const std::optional<std::string>& user, const std::string& collection,
                            const std::string& operation, std::int64_t startTime, std::int64_t rc, Date end) {
  if (!enabled) return;
  Value metadata = Value::object();
  metadata["$src"] = Logger::kSourceLanguage;
  metadata["$js.user"] = user.value_or(KOV_ALT_DEFAULT_USER);
  metadata["$js.collection"] = collection;
  metadata["$js.operation"] = operation;
  metadata["$js.startTime"] = startTime;
  metadata["$js.endTime"] = millis(end);
  metadata["$js.rc"] = rc;
  Analytics::shared().log("", metadata);
}

}  // namespace qv
