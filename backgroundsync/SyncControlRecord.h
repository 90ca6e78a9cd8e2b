#pragma once
// The one sync-control document of the "syncControl" collection: the server's last sync date per
// table, as the server sent them, and the device's time of the last child-id list. The web content
// writes the document; the sync run reads it before a request and stores it back after a merge.
//
// The document is a store document {"_id", "json"}; its "json" is the control record. Keys the sync
// uses:
//   "lastMobileFNASyncDate", "lastProspectApptTableSyncDate", "lastProspectChildTableSyncDate",
//   "lastProspectNotesTableSyncDate", "lastProspectSyncDate", "lastProspectTableSyncDate"
//       the server's sync date texts, sent back in the next request as they are
//   "local.lastProspectChildIdListSyncDate"
//       the device time of the last child-id list, a text of the sync date formatter
//   "lastProspectSyncDate.syncVersion", "syncVersion"   integers, read by hasSynced
// A missing date reads as the never text "0001-01-01T00:00:00.000000".
//
// A plain value: the main thread (the sync run). Nothing here raises.

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <string>

namespace qv {

class SyncControlRecord {
 public:
  static constexpr const char* kNeverSyncDate = "0001-01-01T00:00:00.000000";
  static constexpr const char* kChildIdListSyncDateKey = "local.lastProspectChildIdListSyncDate";
  // The server's six dates, in the order they are copied from an answer.
  static constexpr const char* kSyncDateKeys[] = {"lastMobileFNASyncDate",          "lastProspectApptTableSyncDate",
                                                  "lastProspectChildTableSyncDate", "lastProspectNotesTableSyncDate",
                                                  "lastProspectSyncDate",           "lastProspectTableSyncDate"};

  // A record of `document`: its "json" (an empty record when absent or not a dictionary) becomes the
  // control record; every other member of the document is kept as it is.
  explicit SyncControlRecord(const Value& document = Value::object());

  // The control record's value for `key` as stored (not type-checked), or the never text when absent.
  Value getLastSyncTime(const std::string& key) const;
  // True when the version ("lastProspectSyncDate.syncVersion" when present, else "syncVersion") has
  // an integer value above 1; false without either, or when the version is not a number or a text.
  bool hasSynced() const;
  // True when the child-id list time is the never text, is not a sync date text, or lies more than
  // one day (86400000 ms, whole milliseconds) before `now` (the sync run's clock); exactly one day is
  // not enough.
  bool isSyncChildIdListRequired(Date now) const;
  // Copies the six server dates from the answer's sync-control dictionary (a date it lacks keeps its
  // old value) and, with `includingSyncChildTime`, stores `now` (the sync run's clock) as the child-id
  // list time. Nothing at all when `serverControl` is null or not a dictionary.
  void syncUpdateTimes(const Value* serverControl, bool includingSyncChildTime, Date now);
  // Copies `key` from `response` into the control record when `response` is a dictionary holding
  // it; otherwise the old value stays.
  void setSyncTimeWith(const std::string& key, const Value& response);

  // The document to store: the kept members with "json" set to the control record.
  Value document() const;
  void setDocument(const Value& document);
  const Value& controlRecord() const { return controlRecord_; }
  Value& controlRecord() { return controlRecord_; }
  void setControlRecord(Value record) { controlRecord_ = std::move(record); }

 private:
  Value document_ = Value::object();  // without "json"
  Value controlRecord_ = Value::object();
};

}  // namespace qv
