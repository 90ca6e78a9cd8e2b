#pragma once
// The server's answer to one sync request, with typed readers for each of its sections.
//
// The answer is a JSON object; every key may be absent:
//   "isSuccessful"             boolean                                       isSuccessful
//   "errorInfo"                {"errorID", "errorMessage", "errorTimestamp", "clientErrorDisplayMessage"}
//   "syncTimes"                timing entries as in the request                getSyncTimes
//   "syncControlRecord"        the six last-sync date texts                    getSyncControl
//   "contactData"              schema/data set keyed by "prospectId"           getContactData
//   "prospectApptRecord"       schema/data set keyed by "apptNbr"              getApptRecords
//   "prospectNotesRecord"      schema/data set keyed by "noteNbr"              getNoteRecords
//   "teamTabAgentInfoRecord"   schema/data set, rows as a list                 getTeamData
//   "prospectQapsrRecord"      {"updates": {id text: counts}, "deletes": [ids], "cache": any}
//   "prospectIDOldToNew"       [{"oldProspectID", "newProspectID"}]           getOldToNewContactMappings
//   "prospectApptIDOldToNew"   [{"oldProspectApptID", "newProspectApptID"}]   getOldToNewApptMappings
//   "prospectNotesIDOldToNew"  [{"oldNoteNbr", "newNoteNbr"}]                 getOldToNewNoteMappings
//   "prospectApptIDs"          [{"apptNbr": number}]                          getValidApptIds
//   "prospectNotesIDs"         [numbers]                                      getValidNoteIds
//   "prospectChildValidIds"    {prospect id text: [child ids]}                getValidChildIds
//
// A schema/data set is {"schema": S, "data": [row, ...]}: S names the positions of each row (a text
// names a value, a dictionary {key: schema} describes a nested row, a key beginning with "_" a list
// of nested rows), and each row is an array of values in those positions (applySchema).
//
// The answer comes from the server, so it is checked before anything uses it. A reader raises
// MalformedSyncAnswer when its section is present but of the wrong kind: a section that is not the
// object or array above (a null included: only an absent section is absent), a schema/data set whose
// "schema" or "data" is not an array or with a row that is not an array, a record id or mapped id
// that is present but not a number, an id list element that is not a number, a qapsr key that is
// not a decimal integer, a child-id list that is not an array. readAll() reads every section once,
// so a caller learns whether the whole answer is usable before it changes anything. The reason of
// the exception names the section and what is wrong, never a value of the answer.
//
// Ids compare by integer value; record ids with a fraction are cut toward zero.
//
// A plain value: the main thread (the sync run).

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qv {

class MalformedSyncAnswer : public InvalidArgumentException {
 public:
  explicit MalformedSyncAnswer(const std::string& reason) : InvalidArgumentException(reason) {}
};

// Old id -> new id.
using SyncIdMapping = std::map<std::int64_t, std::int64_t>;
// Record id -> the decoded record.
using SyncRecordsById = std::map<std::int64_t, Value>;

// Every section the merge reads, typed.
struct SyncAnswer {
  std::optional<bool> isSuccessful;  // nullopt when absent
  SyncIdMapping contactMappings;
  Value deletedContacts = Value::array();  // numbers
  std::map<std::int64_t, Value> qapsrUpdates;
  SyncRecordsById contacts;
  Value validChildIds;  // null when absent, else a dictionary of arrays
  SyncIdMapping apptMappings;
  Value validApptIds = Value::array();  // integers
  SyncRecordsById appts;
  SyncIdMapping noteMappings;
  Value validNoteIds = Value::array();  // the list as sent
  SyncRecordsById notes;
  Value teams = Value::array();  // decoded rows
  Value syncControl;             // null when absent, else a dictionary
  Value qapsrCache;              // null when absent
  bool hasQapsrCache = false;
};

class BackgroundSyncResults {
 public:
  // Keeps a copy of `results`; not checked here. An answer that is not a dictionary reads as empty.
  explicit BackgroundSyncResults(Value results = Value::object());
  static BackgroundSyncResults parseResults(const Value& results) { return BackgroundSyncResults(results); }

  const Value& syncResults() const { return syncResults_; }
  void setSyncResults(Value results);

  // Every section below, read and type-checked; raises MalformedSyncAnswer at the first bad one.
  SyncAnswer readAll() const;

  // ---- Readers (raise MalformedSyncAnswer as described above) -------------------------------------
  // The flag's boolean value; false when absent; raises when it is not a boolean, number or text.
  bool isSuccessful() const;
  const Value* errorObject() const;  // "errorInfo", or null
  // "clientErrorDisplayMessage" of "errorInfo", or null.
  const Value* getClientErrorMessage() const;
  // True when "errorID" and "errorMessage" are empty or absent and "errorTimestamp" is
  // "0001-01-01T00:00:00" exactly.
  bool isEmptyErrorObject() const;
  const Value* getSyncTimes() const;
  // The answer's sync-control dictionary, or null; raises when a date in it is not a text.
  const Value* getSyncControl() const;
  SyncRecordsById getContactData() const;
  SyncRecordsById getApptRecords() const;
  SyncRecordsById getNoteRecords() const;
  Value getTeamData() const;
  // "prospectQapsrRecord" "updates" keyed by the integer value of each key; each value a dictionary.
  std::map<std::int64_t, Value> getQapsrUpdates() const;
  Value getDeletedContacts() const;  // numbers; empty when absent
  const Value* getQapsrCache() const;
  SyncIdMapping getOldToNewContactMappings() const;
  SyncIdMapping getOldToNewApptMappings() const;
  SyncIdMapping getOldToNewNoteMappings() const;
  // The integer value of each element's "apptNbr" (read with integerForKey: 0 when absent).
  Value getValidApptIds() const;
  Value getValidNoteIds() const;
  // The dictionary as sent (each value an array), or null when absent.
  const Value* getValidChildIds() const;

  // ---- Decoding -----------------------------------------------------------------------------------
  // The rows of the set `name` of `root`, each with the schema applied, in row order; empty when the
  // set is absent.
  static Value decompressDataWithRootObject(const Value& root, const std::string& name);
  // The decoded rows of `name` keyed by each row's `recordId` (rows without one are left out; a later
  // row with the same id replaces an earlier one).
  SyncRecordsById getRecordsWithRecordSet(const std::string& name, const std::string& recordId) const;
  // For each element of the list `name`: its `oldKey` value maps to its `newKey` value (elements
  // missing either are left out).
  SyncIdMapping getOldToNewMappingsWithSet(const std::string& name, const std::string& oldKey,
                                           const std::string& newKey) const;
  // A dictionary of `row`'s values by the names of `schema` (see above). Positions the row lacks,
  // and schema entries that are neither a text nor a dictionary, are left out; a nested schema
  // applies only to a non-empty array. Not arrays: an empty dictionary. Never raises.
  static Value applySchema(const Value& schema, const Value& row);

 private:
  // The section `name`, or null when absent.
  const Value* section(const std::string& name) const;

  Value syncResults_;
};

}  // namespace qv
