// Merging the server's answer: contacts (qapsr counts, prospect, children, fna record sets), child
// ids, appointments and notes by record number, teams.

#include "backgroundsync/BackgroundSyncDataStore.h"

#include "backgroundsync/BackgroundSyncDataStoreSupport.h"
#include "backgroundsync/SyncRecordFields.h"
#include "common/ArrayHelpers.h"
#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltCollection.h"
#include "Features/Kovalt/KovaltQueryOptions.h"
#include "Features/Kovalt/KovaltQueryPart.h"
#include "platform/foundation/Codec.h"

#include <algorithm>
#include <cctype>

namespace qv {

using syncstore::descriptionOf;
using syncstore::dictionaryOrEmpty;
using syncstore::integerOf;
using syncstore::member;

namespace {

// The fna record sets, in the order they are merged.
constexpr const char* kFnaSets[] = {"individualRecords", "quotePreferencesRecords", "quoteProductsRecords",
                                    "quotesRecords"};

// Find rows are read here by lower-case column names, so the search field is lowered before it is
// used as a member name.
std::string lowerCase(std::string text) { return asciiLowercase(text); }

// Sets the prospect record's "hasMobileFna" (a prospect record of another kind starts afresh).
void setHasMobileFna(Value& json, bool has) {
  // A prospect record that is not an object becomes {} before the flag is set.
  Value prospect = dictionaryOrEmpty(member(json, "prospectRecord"));
  prospect["hasMobileFna"] = has;
  json["prospectRecord"] = std::move(prospect);
}

// Checks only the error, unlike succeeded, which also needs a true answer; the callers check their
// counts themselves.
bool failedWrite(const Error& error) { return error.code != 0 || !error.domain.empty(); }

}  // namespace

// ---- Contacts ---------------------------------------------------------------------------------------

std::vector<std::int64_t> BackgroundSyncDataStore::getSyncContactCandidatesWithMappings(
    const SyncIdMapping& mappings, const Value& deletedRecords, const std::map<std::int64_t, Value>& qapsrRecords,
    const SyncRecordsById& newRecords) {
  // Duplicates are kept: an id that is both deleted and has counts appears twice, which only
  // widens the query below.
  std::vector<std::int64_t> candidates;
  if (deletedRecords.is_array()) {
    for (const auto& id : deletedRecords) {
      // Entries of the deleted list that do not read as integers are skipped.
      if (auto value = integerOf(&id)) candidates.push_back(*value);
    }
  }
  for (const auto& [id, counts] : qapsrRecords) candidates.push_back(id);
  for (const auto& [id, record] : newRecords) {
    // A renumbered contact is still stored under its old id.
    auto old =
        std::find_if(mappings.begin(), mappings.end(), [id = id](const auto& entry) { return entry.second == id; });
    candidates.push_back(old != mappings.end() ? old->first : id);
  }
  return candidates;
}

Value BackgroundSyncDataStore::findRecordsForSyncContactCandidates(const std::vector<std::int64_t>& candidates) const {
  auto contacts = open(kContactData);
  // An empty candidate list answers an empty array without a query.
  if (!contacts || candidates.empty()) return Value::array();
  Value ids = Value::array();
  for (std::int64_t id : candidates) ids.push_back(id);
  KovaltQueryPart part;
  // One query matches prospectId against all the candidates, which are passed as values.
  part.searchFieldInsideValues("prospectId", ids);
  auto rows = contacts->findWithQueryParts({part}, nullptr, nullptr);
  return rows && rows->is_array() ? std::move(*rows) : Value::array();
}

bool BackgroundSyncDataStore::syncContactDataWithMappings(const SyncIdMapping& mappings, const Value& deletedRecords,
                                                          const std::map<std::int64_t, Value>& qapsrRecords,
                                                          const SyncRecordsById& newRecords) {
  if (!open(kContactData)) return false;
  const auto candidates = getSyncContactCandidatesWithMappings(mappings, deletedRecords, qapsrRecords, newRecords);
  const Value found = findRecordsForSyncContactCandidates(candidates);

  // A copy: each matched server contact is erased from it, and whatever is left afterwards is
  // added as a new contact.
  SyncRecordsById toAdd = newRecords;
  Value toRemove = Value::array();
  Value toReplace = Value::array();
  for (const auto& document : found) {
    const Value* json = member(document, "json");
    const Value* documentId = member(document, "_id");
    if (json == nullptr || !json->is_object() || documentId == nullptr) continue;
    auto prospectId = integerOf(member(*json, "prospectId"));
    if (!prospectId) continue;
    // A deleted id wins over any counts or server record for the same contact, which is removed
    // and not edited.
    if (deletedRecords.is_array() && containsInteger(deletedRecords, *prospectId)) {
      toRemove.push_back(*documentId);
      continue;
    }
    Value edited = *json;
    // Every matched contact that is not deleted is marked as having nothing left to upload.
    edited["hasNewRecords"] = 0;
    std::int64_t id = *prospectId;
    // Only a negative id is renumbered; with mapping {-5: 120} the json's prospectId -5 becomes
    // 120, and the counts and the server record are then looked up under 120.
    if (id < 0) {
      if (auto renumbered = mappings.find(id); renumbered != mappings.end()) {
        id = renumbered->second;
        edited["prospectId"] = id;
      }
    }
    // Counts come before the server contact, so a server prospect record replaces both the counted
    // record and its hash.
    if (auto counts = qapsrRecords.find(id); counts != qapsrRecords.end()) updateQAPSR(counts->second, edited);
    if (auto server = toAdd.find(id); server != toAdd.end()) {
      updateContactInfo(server->second, edited);
      toAdd.erase(server);
    }
    toReplace.push_back(Value{{"_id", *documentId}, {"json", std::move(edited)}});
  }

  Value added = Value::array();
  // The records are moved out of the local copy; newRecords itself is left as it is.
  for (auto& [id, record] : toAdd) added.push_back(std::move(record));
  // Each step runs whatever the others answered; any one that wrote counts.
  const bool removed = removeContactRecords(toRemove);
  const bool replaced = replaceContactRecords(toReplace);
  const bool addedAny = addContactRecords(added);
  // True even when one of the other steps failed.
  return removed || replaced || addedAny;
}

bool BackgroundSyncDataStore::addContactRecords(const Value& jsons) {
  auto contacts = open(kContactData);
  if (!contacts || !jsons.is_array() || jsons.empty()) return false;
  Error error;
  // Needs a positive count of added documents and an error with neither code nor domain set.
  return contacts->addData(jsons, true, nullptr, &error) > 0 && !failedWrite(error);
}

bool BackgroundSyncDataStore::replaceContactRecords(const Value& documents) {
  auto contacts = open(kContactData);
  if (!contacts || !documents.is_array() || documents.empty()) return false;
  Error error;
  auto replaced = contacts->replaceDocuments(documents, true, &error);
  // An empty optional or a count of zero counts as a failure.
  return replaced && *replaced > 0 && !failedWrite(error);
}

bool BackgroundSyncDataStore::removeContactRecords(const Value& ids) {
  auto contacts = open(kContactData);
  if (!contacts || !ids.is_array() || ids.empty()) return false;
  Error error;
  return contacts->removeWithIds(ids, true, &error) > 0 && !failedWrite(error);
}

// Counts overwrite members of the same name and leave the rest; for example, counts {"sale": 2}
// set prospectRecord.sale to 2 and the hash is then computed from the merged record.
void BackgroundSyncDataStore::updateQAPSR(const Value& counts, Value& json) {
  Value prospect = dictionaryOrEmpty(member(json, "prospectRecord"));
  if (counts.is_object()) {
    for (const auto& [key, value] : counts.items()) prospect[key] = value;
  }
  // The hash must be computed before prospect is moved into json.
  json["qapsrHash"] = qapsrHash(prospect);
  json["prospectRecord"] = std::move(prospect);
}

void BackgroundSyncDataStore::updateContactInfo(const Value& serverContact, Value& json) {
  if (const Value* prospect = member(serverContact, "prospectRecord")) {
    // Replaces the local prospect record as a whole, unlike updateQAPSR, which merges into it.
    json["prospectRecord"] = *prospect;
    json["qapsrHash"] = qapsrHash(*prospect);
  }
  if (const Value* children = member(serverContact, "prospectChildRecord")) json["prospectChildRecord"] = *children;
  const Value* serverFna = member(serverContact, "fnaData");
  // Without server fnaData the local fna data and lastFnaSequence are left as they are.
  if (serverFna == nullptr) return;

  Value local = dictionaryOrEmpty(member(json, "fnaData"));
  if (const Value* base = member(*serverFna, "baseRecord")) {
    // lastFnaSequence follows the server base record; a base record without "sequence" removes it.
    if (const Value* sequence = member(*base, "sequence")) {
      json["lastFnaSequence"] = *sequence;
    } else {
      json.erase("lastFnaSequence");
    }
    const auto deleted = integerOf(member(*base, "deleted"));
    // A non-zero "deleted" drops all local fna data and clears hasMobileFna; any record sets sent
    // along with it are ignored.
    if (deleted && *deleted != 0) {
      json.erase("fnaData");
      setHasMobileFna(json, false);
      return;
    }
    // A base record of another sequence starts the analysis afresh: its old record sets go.
    if (const Value* localBase = member(local, "baseRecord")) {
      // Compares the optional integers, so two missing sequences are equal; a local sequence of 3
      // against a server sequence of 4 resets local and discards its old sets.
      if (integerOf(member(*localBase, "sequence")) != integerOf(member(*base, "sequence"))) local = Value::object();
    }
    local["baseRecord"] = *base;
    setHasMobileFna(json, true);
  }
  // The sets are merged even when the server sent no base record, in which case local is kept as
  // it was.
  for (const char* set : kFnaSets) {
    if (const Value* records = member(*serverFna, set)) updateRecordSetWithRootData(local, set, *records);
  }
  json["fnaData"] = std::move(local);
}

void BackgroundSyncDataStore::updateRecordSetWithRootData(Value& fnaData, const std::string& name,
                                                          const Value& newRecords) {
  if (!fnaData.is_object()) fnaData = Value::object();
  const Value keyFields = fnaKeyComputerFields()[name];
  Value list = Value::array();
  if (const Value* existing = member(fnaData, name.c_str()); existing != nullptr && existing->is_array()) {
    list = *existing;
  }
  std::vector<std::string> keys;
  keys.reserve(list.size());
  // Keys of the existing records are computed once, and keys is kept parallel to list as records
  // are appended.
  for (const auto& record : list) keys.push_back(keyIdForRecord(record, keyFields));
  if (newRecords.is_array()) {
    for (const auto& record : newRecords) {
      const std::string key = keyIdForRecord(record, keyFields);
      auto same = std::find(keys.begin(), keys.end(), key);
      // A matching key replaces that record in its place; for individualRecords, sequence 7 and
      // individualSequence 2 give the key "7,2". When two stored records share a key, only the
      // first one found is replaced.
      if (same != keys.end()) {
        list[static_cast<std::size_t>(same - keys.begin())] = record;
      } else {
        list.push_back(record);
        keys.push_back(key);
      }
    }
  }
  fnaData[name] = std::move(list);
}

// ---- Child ids --------------------------------------------------------------------------------------

bool BackgroundSyncDataStore::syncChildIds(const Value& validChildIds) {
  auto contacts = open(kContactData);
  if (!contacts) return false;
  Value changed = Value::array();
  // Reads pages by offset; all edits are collected first and written together after the last page.
  for (std::int64_t offset = 0;; offset += kContactPageSize) {
    KovaltQueryOptions options;
    options.setLimit(kContactPageSize);
    options.setOffset(offset);
    auto page = contacts->findAllWithOptions(&options, nullptr);
    // A failed page read ends the loop, but edits from earlier pages are still written.
    if (!page || !page->is_array()) break;
    for (const auto& document : *page) {
      const Value* json = member(document, "json");
      if (json == nullptr || !json->is_object()) continue;
      Value edited = *json;
      const Value* children = member(edited, "prospectChildRecord");
      // Looked up by the prospect id's text, so prospect 42 is found under "42".
      const Value* valid = member(validChildIds, descriptionOf(member(edited, "prospectId")).c_str());
      bool edit = false;
      if (valid != nullptr && children != nullptr && children->is_array()) {
        // Gives "|a|b|c|", so a child matches only a whole id: "|12|" is not found in "|123|"; a
        // valid entry that is not an array gives "||", which matches no child with a non-empty id
        // text.
        std::string validText = "|";
        if (valid->is_array()) {
          for (std::size_t i = 0; i < valid->size(); ++i) validText += (i ? "|" : "") + describe((*valid)[i]);
        }
        validText += "|";
        Value kept = Value::array();
        for (const auto& child : *children) {
          if (validText.find("|" + descriptionOf(member(child, "prospectChildId")) + "|") != std::string::npos) {
            kept.push_back(child);
          }
        }
        // Written only when at least one child was dropped.
        if (kept.size() < children->size()) {
          edited["prospectChildRecord"] = std::move(kept);
          edit = true;
        }
      } else if (valid == nullptr && children != nullptr && !children->empty()) {
        edited.erase("prospectChildRecord");
        edit = true;
      }
      if (edit) changed.push_back(Value{{"_id", document.value("_id", Value())}, {"json", std::move(edited)}});
    }
    // A short page ends the loop; a page that is exactly full leads to one more read, which may
    // come back empty.
    if (static_cast<std::int64_t>(page->size()) < kContactPageSize) break;
  }
  // The result of the replace is not checked, so the answer is true even when the write failed.
  if (!changed.empty()) contacts->replaceDocuments(changed, true, nullptr);
  return !changed.empty();
}

// ---- Appointments and notes -------------------------------------------------------------------------

bool BackgroundSyncDataStore::syncApptDataWithMappings(const SyncIdMapping& mappings, const Value& validIds,
                                                       SyncRecordsById newRecords) {
  return syncDataInCollection(kAppointments, "apptNbr", mappings, validIds, std::move(newRecords));
}

bool BackgroundSyncDataStore::syncNoteDataWithMappings(const SyncIdMapping& mappings, const Value& validIds,
                                                       SyncRecordsById newRecords) {
  return syncDataInCollection(kNotes, "noteNbr", mappings, validIds, std::move(newRecords));
}

bool BackgroundSyncDataStore::syncDataInCollection(const std::string& collectionName, const std::string& searchField,
                                                   const SyncIdMapping& mappings, const Value& validIds,
                                                   SyncRecordsById newRecords) {
  auto collection = open(collectionName);
  // A collection that is not open answers true, so the caller does not roll back for it.
  if (!collection) return true;
  // No valid ids clears the whole collection, and the answer is the result of the clear.
  if (!validIds.is_array() || validIds.empty()) return collection->clearCollectionWithError(nullptr);

  KovaltQueryOptions options;
  options.filterSearchField("_id");
  options.filterSearchField(searchField);
  auto rows = collection->findAllWithOptions(&options, nullptr);
  if (!rows || !rows->is_array()) return false;

  const std::string column = lowerCase(searchField);
  Value toReplace = Value::array();
  Value toRemove = Value::array();
  for (const auto& row : *rows) {
    // The number is read from the lower-cased column name.
    auto number = integerOf(member(row, column.c_str()));
    auto documentId = integerOf(member(row, "_id"));
    if (!number || !documentId) continue;
    // Moves the server record out of newRecords, so each record is used at most once and only the
    // records left over are added below.
    auto takeRecord = [&](std::int64_t recordNumber) {
      auto record = newRecords.find(recordNumber);
      if (record == newRecords.end()) return false;
      toReplace.push_back(Value{{"_id", *documentId}, {"json", std::move(record->second)}});
      newRecords.erase(record);
      return true;
    };
    // A renumbered record takes the server record of its new number; when none was sent, the row
    // is left as it is and is not checked against validIds.
    if (auto renumbered = mappings.find(*number); renumbered != mappings.end()) {
      takeRecord(renumbered->second);
    } else if (!containsInteger(validIds, *number)) {
      toRemove.push_back(*documentId);
    } else {
      // A valid number without a server record is left unchanged.
      takeRecord(*number);
    }
  }

  // Adds run first, one call per record, so a failure leaves the earlier adds written until the
  // caller rolls back.
  for (auto& [number, record] : newRecords) {
    Error error;
    if (collection->addData(Value::array({std::move(record)}), true, nullptr, &error) <= 0 || failedWrite(error)) {
      return false;
    }
  }
  if (!toReplace.empty()) {
    Error error;
    auto replaced = collection->replaceDocuments(toReplace, true, &error);
    // Only an empty result or an error fails the replace; the count itself is not compared.
    if (!replaced || failedWrite(error)) return false;
  }
  if (!toRemove.empty()) {
    Error error;
    // The removal count is ignored; only an error fails this step.
    collection->removeWithIds(toRemove, true, &error);
    if (failedWrite(error)) return false;
  }
  return true;
}

// ---- Teams ------------------------------------------------------------------------------------------

bool BackgroundSyncDataStore::replaceTeamData(const Value* rows) {
  // Null rows mean nothing to change, and teams is left as it is.
  if (rows == nullptr) return true;
  auto teams = open(kTeams);
  if (!teams) return false;
  // Rows are added only after a successful clear; a failed clear or a failed add still answers
  // true, and an empty rows array leaves teams empty.
  if (teams->clearCollectionWithError(nullptr) && rows->is_array() && !rows->empty()) {
    teams->addData(*rows, true, nullptr, nullptr);
  }
  return true;
}

}  // namespace qv
