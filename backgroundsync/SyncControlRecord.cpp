/*
 * Splits a store document into its "json" control record and its other members, and document()
 * joins them again. The readers interpret the stored dates and the sync version. syncUpdateTimes
 * copies the server's dates into the record and can stamp the device time of the child-id list, in
 * the formatter's text that isSyncChildIdListRequired parses back.
 */
#include "backgroundsync/SyncControlRecord.h"

#include "backgroundsync/BackgroundSyncSettings.h"
#include "common/ValueConversions.h"
#include "platform/foundation/Error.h"

#include <cmath>
#include <cstdint>

namespace qv {

namespace {

// 24 × 60 × 60 × 1000 = 86,400,000.
constexpr std::int64_t kOneDayMilliseconds = 86'400'000;

// Whole milliseconds since 2001-01-01, as the day's comparison counts them.
std::int64_t wholeMilliseconds(Date date) {
  // Truncation goes toward zero: 1.2349 s gives 1234 ms, and -1.0005 s gives -1000 ms.
  return static_cast<std::int64_t>(std::trunc(date.sinceReference() * 1000));
}

}  // namespace

SyncControlRecord::SyncControlRecord(const Value& document) { setDocument(document); }

void SyncControlRecord::setDocument(const Value& document) {
  document_ = document.is_object() ? document : Value::object();
  auto json = document_.find("json");
  controlRecord_ = json != document_.end() && json->is_object() ? *json : Value::object();
  // Kept without "json" so the document never holds a stale copy; document() puts the current
  // record back in.
  document_.erase("json");
}

Value SyncControlRecord::document() const {
  Value document = document_;
  document["json"] = controlRecord_;
  return document;
}

Value SyncControlRecord::getLastSyncTime(const std::string& key) const {
  auto it = controlRecord_.find(key);
  return it != controlRecord_.end() ? *it : Value(kNeverSyncDate);
}

bool SyncControlRecord::hasSynced() const {
  auto version = controlRecord_.find("lastProspectSyncDate.syncVersion");
  // The field-qualified version takes precedence, and the plain one is used only when it is
  // absent.
  if (version == controlRecord_.end()) version = controlRecord_.find("syncVersion");
  if (version == controlRecord_.end()) return false;
  try {
    // A value that integerValueOf cannot read raises InvalidArgumentException, which counts as not
    // synced; 2 gives true, and 1 gives false.
    return integerValueOf(*version) > 1;
  } catch (const InvalidArgumentException&) {
    return false;
  }
}

bool SyncControlRecord::isSyncChildIdListRequired(Date now) const {
  const Value last = getLastSyncTime(kChildIdListSyncDateKey);
  if (last == Value(kNeverSyncDate)) return true;
  std::optional<Date> listed;
  // Only a text is parsed; any other type, or a text the formatter rejects, leaves listed empty.
  if (last.is_string()) listed = BackgroundSyncSettings::syncDataFormatter().dateFromString(last.get<std::string>());
  // A time that does not read counts as the start of the reference era: long ago.
  const std::int64_t then = listed ? wholeMilliseconds(*listed) : 0;
  // With then = 0, a now of 86,400,000 ms gives exactly one day and false; 86,400,001 gives true.
  return wholeMilliseconds(now) - then > kOneDayMilliseconds;
}

void SyncControlRecord::setSyncTimeWith(const std::string& key, const Value& response) {
  if (!response.is_object()) return;
  auto it = response.find(key);
  // When the key is absent, the stored value is left as it is.
  if (it != response.end()) controlRecord_[key] = *it;
}

void SyncControlRecord::syncUpdateTimes(const Value* serverControl, bool includingSyncChildTime, Date now) {
  if (serverControl == nullptr || !serverControl->is_object()) return;
  for (const char* key : kSyncDateKeys) setSyncTimeWith(key, *serverControl);
  if (includingSyncChildTime) {
    // Uses the same formatter that isSyncChildIdListRequired parses with, so the stamp reads back
    // as a date.
    controlRecord_[kChildIdListSyncDateKey] = BackgroundSyncSettings::syncDataFormatter().stringFromDate(now);
  }
}

}  // namespace qv
