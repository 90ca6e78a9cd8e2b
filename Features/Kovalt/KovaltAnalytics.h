#pragma once
// The store's analytics records. While the facade's analytics flag is set, a store operation ends by
// writing one record through the client's analytics logger: message "" and seven metadata keys
//   "$src"            Logger::kSourceLanguage
//   "$js.user"        the open store's user, "kovalt" when none is open
//   "$js.collection"  the collection's name, "" for store-wide operations
//   "$js.operation"   the operation's name ("open", "closeAll", "add", ...)
//   "$js.startTime"   milliseconds since 1970 when the operation began; -1 when the flag was off then
//   "$js.endTime"     milliseconds since 1970 when the operation ended
//   "$js.rc"          the operation's result code (0 on success)
// With the flag off nothing is written and no start time is taken. Times come from the moment given:
// a store reads it from its environment's clock. Any thread.

#include "platform/foundation/Date.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

class KovaltAnalytics {
 public:
  // Milliseconds since 1970 of `moment`.
  static std::int64_t millis(Date moment);

  // The start time to keep for an operation: `now` in milliseconds since 1970 when `enabled`, else -1.
  static std::int64_t startTime(bool enabled, Date now);

  // Writes the record when `enabled`, with `end` as the end time; does nothing otherwise.
  static void write(bool enabled, const std::optional<std::string>& user, const std::string& collection,
                    const std::string& operation, std::int64_t startTime, std::int64_t rc, Date end);
};

}  // namespace qv
