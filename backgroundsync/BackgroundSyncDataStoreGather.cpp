// Gathering what goes up to the server: new contact data, new appointments and notes, qapsr hashes.

#include "backgroundsync/BackgroundSyncDataStore.h"

#include "backgroundsync/BackgroundSyncDataStoreSupport.h"
#include "backgroundsync/SyncRecordFields.h"
#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltCollection.h"
#include "Features/Kovalt/KovaltQueryOptions.h"
#include "Features/Kovalt/KovaltQueryPart.h"

#include <map>

namespace qv {

using syncstore::descriptionOf;
using syncstore::integerOf;
using syncstore::member;

namespace {

// The fna record sets gathered, each with the request key it goes to.
constexpr std::pair<const char*, const char*> kNewFnaSets[] = {
    {"individualRecords", "mobileFNAIndividualRecord"},
    {"quotesRecords", "mobileFNAQuotesRecord"},
    {"quotePreferencesRecords", "mobileFNAQuotePreferencesRecord"},
    {"quoteProductsRecords", "mobileFNAQuoteProductsRecord"},
};

// An id counts as negative only when it read as an integer; a missing or non-numeric id is never
// negative.
bool isNegative(const std::optional<std::int64_t>& id) { return id && *id < 0; }

}  // namespace

// All seven keys are set to empty arrays first, so the answer has every key even when the
// collection is not open or the find fails.
Value BackgroundSyncDataStore::getNewContactData() const {
  Value data = Value::object();
  for (const char* key : {"prospectRecord", "prospectChildRecord", "mobileFNABaseRecord", "mobileFNAIndividualRecord",
                          "mobileFNAQuotesRecord", "mobileFNAQuotePreferencesRecord", "mobileFNAQuoteProductsRecord"}) {
    data[key] = Value::array();
  }
  auto contacts = open(kContactData);
  if (!contacts) return data;
  KovaltQueryPart part;
  // Only contacts whose "hasNewRecords" search field matches "1" are read; contacts with 0 are
  // never looked at.
  part.searchFieldLike("hasNewRecords", "1");
  KovaltQueryOptions options;
  auto rows = contacts->findWithQueryParts({part}, &options, nullptr);
  if (!rows || !rows->is_array()) return data;

  for (const auto& row : *rows) {
    const Value* json = member(row, "json");
    if (json == nullptr || !json->is_object()) continue;
    // The prospect record goes up only for a contact the server has not numbered yet, that is one
    // with a negative prospectId.
    if (isNegative(integerOf(member(*json, "prospectId")))) {
      if (const Value* prospect = member(*json, "prospectRecord")) data["prospectRecord"].push_back(*prospect);
    }
    if (const Value* children = member(*json, "prospectChildRecord"); children != nullptr && children->is_array()) {
      for (const auto& child : *children) {
        // The id is read through its text, as the web content may store it either way.
        const Value text = descriptionOf(member(child, "prospectChildId"));
        if (isNegative(integerOf(&text))) data["prospectChildRecord"].push_back(child);
      }
    }
    if (const Value* fna = member(*json, "fnaData"); fna != nullptr && fna->is_object()) {
      // The base record goes when isNewRecord accepts it; the four sets follow through
      // copyNewFnaRecordsWithName, each into the request key paired with it in kNewFnaSets.
      if (const Value* base = member(*fna, "baseRecord"); base != nullptr && isNewRecord(*base)) {
        data["mobileFNABaseRecord"].push_back(*base);
      }
      for (const auto& [set, key] : kNewFnaSets) copyNewFnaRecordsWithName(set, *fna, data[key]);
    }
  }
  return data;
}

// A missing or non-array set adds nothing; matching records are copied, and fnaData itself is left
// as it is.
void BackgroundSyncDataStore::copyNewFnaRecordsWithName(const std::string& name, const Value& fnaData,
                                                        Value& newRecords) {
  const Value* records = member(fnaData, name.c_str());
  if (records == nullptr || !records->is_array()) return;
  for (const auto& record : *records) {
    if (isNewRecord(record)) newRecords.push_back(record);
  }
}

Value BackgroundSyncDataStore::getNewRecordsInCollection(const std::string& collectionName, bool thenClean,
                                                         Value* dirtyRows) {
  Value records = Value::array();
  // Reset first, so a caller sees an empty array on every early return.
  if (dirtyRows != nullptr) *dirtyRows = Value::array();
  auto collection = open(collectionName);
  if (!collection) return records;
  // Reads every dirty row, whatever its operation; only those whose json isNewRecord accepts go
  // into the answer.
  auto dirty = collection->allDirtyAndReturnError(nullptr);
  if (!dirty || !dirty->is_array()) return records;
  for (const auto& row : *dirty) {
    const Value* json = member(row, "json");
    if (json != nullptr && isNewRecord(*json)) records.push_back(*json);
  }
  // Cleaning covers every dirty row read, including rows not flagged new; when fewer rows were
  // marked than were read, or an error code was set, the answer is dropped to empty.
  if (thenClean && !dirty->empty()) {
    Error error;
    const std::int64_t marked = collection->markDocumentsClean(*dirty, &error);
    if (marked != static_cast<std::int64_t>(dirty->size()) || error.code != 0) records = Value::array();
  }
  // dirtyRows receives the rows even when cleaning failed and the answer was emptied.
  if (dirtyRows != nullptr) *dirtyRows = std::move(*dirty);
  return records;
}

Value BackgroundSyncDataStore::getNewApptRecords(bool thenClean, Value* dirtyRows) {
  return getNewRecordsInCollection(kAppointments, thenClean, dirtyRows);
}

Value BackgroundSyncDataStore::getNewNoteRecords(bool thenClean, Value* dirtyRows) {
  return getNewRecordsInCollection(kNotes, thenClean, dirtyRows);
}

bool BackgroundSyncDataStore::markGatheredClean(const std::string& collectionName, const Value& gatheredRows) {
  if (!gatheredRows.is_array() || gatheredRows.empty()) return true;
  auto collection = open(collectionName);
  if (!collection) return false;
  Error error;
  // Dirty rows are read again here, so the comparison is made against the store's current state
  // rather than the gathered snapshot.
  auto current = collection->allDirtyAndReturnError(&error);
  if (!current || !current->is_array()) return false;
  // Only a row still dirty exactly as it was sent is done with; a later change keeps it dirty.
  std::map<std::string, const Value*> sentById;
  // Keyed by the "_id" text; for two gathered rows with the same id, emplace keeps the first one.
  for (const auto& sent : gatheredRows) sentById.emplace(descriptionOf(member(sent, "_id")), &sent);
  auto sameMember = [](const Value& a, const Value& b, const char* key) {
    const Value* x = member(a, key);
    const Value* y = member(b, key);
    // A member missing on either side counts as changed.
    return x != nullptr && y != nullptr && *x == *y;
  };
  Value unchanged = Value::array();
  for (const auto& now : *current) {
    auto sent = sentById.find(descriptionOf(member(now, "_id")));
    if (sent != sentById.end() && sameMember(now, *sent->second, "_operation") &&
        sameMember(now, *sent->second, "json")) {
      unchanged.push_back(now);
    }
  }
  // With nothing unchanged there is nothing to mark, and the answer is true without a store call.
  if (unchanged.empty()) return true;
  const std::int64_t marked = collection->markDocumentsClean(unchanged, &error);
  return marked == static_cast<std::int64_t>(unchanged.size()) && error.code == 0;
}

std::optional<Value> BackgroundSyncDataStore::getQapsrData() const {
  Value hashes = Value::object();
  auto contacts = open(kContactData);
  // A collection that is not open gives an empty object rather than nullopt, so the caller cannot
  // tell it apart from contacts without hashes.
  if (!contacts) return hashes;
  KovaltQueryOptions options;
  // Only these three search fields are requested, and the rows are read below by their lower-case
  // names.
  options.filterSearchField("_id");
  options.filterSearchField("prospectId");
  options.filterSearchField("qapsrHash");
  auto rows = contacts->findAllWithOptions(&options, nullptr);
  if (!rows || !rows->is_array()) return std::nullopt;
  for (const auto& row : *rows) {
    // A contact stored without a hash has none to send: its column comes back empty.
    const Value* hash = member(row, "qapsrhash");
    if (hash == nullptr || hash->is_null() || (hash->is_string() && hash->get<std::string>().empty())) continue;
    // Keyed by the prospect id's text, so prospect 42 gives "42"; a later row with the same text
    // overwrites the earlier one.
    hashes[descriptionOf(member(row, "prospectid"))] = *hash;
  }
  return hashes;
}

}  // namespace qv
