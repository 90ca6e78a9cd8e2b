/*
 * Reads the server's sync answer, held as one dictionary, and decodes it into typed sections. Each
 * reader looks up its section through section(), checks its kind, and raises MalformedSyncAnswer
 * when the section is present but wrong. Record sets go through decompressDataWithRootObject,
 * which checks the whole set and then runs applySchema on each row, recursing into nested schemas.
 * getRecordsWithRecordSet then keys those rows by integer id. readAll first bounds the tree's
 * depth, then calls every reader in a fixed order, so the first bad section in that order is the
 * one reported.
 */
#include "backgroundsync/BackgroundSyncResults.h"

#include "common/DictionaryHelpers.h"
#include "common/ValueConversions.h"

#include <cmath>
#include <limits>

namespace qv {

namespace {

// The reason holds only the section name and a fixed phrase, such as 'The sync answer's
// "prospectApptIDs" is not a list'. No value from the answer ever goes into it.
[[noreturn]] void malformed(const std::string& section, const std::string& what) {
  throw MalformedSyncAnswer("The sync answer's \"" + section + "\" " + what);
}

// A present id: a number, by its integer value.
std::int64_t idValue(const Value& id, const std::string& section) {
  // Only true numbers pass. A text such as "12" raises here even though it looks like an id.
  if (!id.is_number()) malformed(section, "holds an id that is not a number");
  // A NaN or infinite double has no integer to cut toward, so it is refused before integerValueOf
  // sees it.
  if (id.is_number_float() && !std::isfinite(id.get<double>())) malformed(section, "holds an id that is not finite");
  return integerValueOf(id);
}

// A decimal integer text, as the qapsr updates key their prospects.
std::optional<std::int64_t> decimalKey(const std::string& text) {
  // Worked cases: "-42" gives -42; "" gives nullopt; "-" gives nullopt because start equals the
  // size; "1.5" and "+5" give nullopt at their first non-digit.
  if (text.empty()) return std::nullopt;
  std::size_t start = text[0] == '-' ? 1 : 0;
  // At most 18 digits are allowed. Even "999999999999999999" stays below the int64 maximum, so the
  // stoll call below never overflows.
  if (start == text.size() || text.size() - start > 18) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  return std::stoll(text);
}

// A schema/data set: checked whole, so a bad row is found before any row is used.
void checkRecordSet(const Value& set, const std::string& name) {
  // Only the shape is checked here. What a row holds is left to applySchema, which tolerates any
  // content.
  if (!set.is_object()) malformed(name, "is not a schema/data set");
  auto schema = set.find("schema");
  auto data = set.find("data");
  if (schema == set.end() || !schema->is_array()) malformed(name, "has no schema list");
  if (data == set.end() || !data->is_array()) malformed(name, "has no data list");
  for (const auto& row : *data) {
    if (!row.is_array()) malformed(name, "holds a row that is not an array");
  }
}

}  // namespace

BackgroundSyncResults::BackgroundSyncResults(Value results) { setSyncResults(std::move(results)); }

void BackgroundSyncResults::setSyncResults(Value results) {
  // Null or an array becomes an empty dictionary. Every section then reads as absent, and
  // section() can always call find on an object.
  syncResults_ = results.is_object() ? std::move(results) : Value::object();
}

const Value* BackgroundSyncResults::section(const std::string& name) const {
  auto it = syncResults_.find(name);
  return it == syncResults_.end() ? nullptr : &*it;
}

SyncAnswer BackgroundSyncResults::readAll() const {
  // Decoding recurses along nested schemas, so the tree's depth is bounded first.
  if (!isWithinDepthLimit(syncResults_)) throw MalformedSyncAnswer("The sync answer is nested too deeply");
  SyncAnswer answer;
  // The flag is set only when the section is present. That keeps nullopt (absent) apart from a
  // present false.
  if (section("isSuccessful") != nullptr) answer.isSuccessful = isSuccessful();
  // errorInfo is only checked here and not copied into the answer. Callers read it through
  // errorObject.
  if (const Value* error = section("errorInfo"); error != nullptr && !error->is_object()) {
    malformed("errorInfo", "is not a dictionary");
  }
  answer.contactMappings = getOldToNewContactMappings();
  answer.deletedContacts = getDeletedContacts();
  answer.qapsrUpdates = getQapsrUpdates();
  answer.contacts = getContactData();
  if (const Value* children = getValidChildIds()) answer.validChildIds = *children;
  answer.apptMappings = getOldToNewApptMappings();
  answer.validApptIds = getValidApptIds();
  answer.appts = getApptRecords();
  answer.noteMappings = getOldToNewNoteMappings();
  answer.validNoteIds = getValidNoteIds();
  answer.notes = getNoteRecords();
  answer.teams = getTeamData();
  if (const Value* control = getSyncControl()) answer.syncControl = *control;
  // hasQapsrCache is kept separately because a present cache may itself be null. For example,
  // "cache": null leaves qapsrCache null but sets hasQapsrCache to true.
  if (const Value* cache = getQapsrCache()) {
    answer.qapsrCache = *cache;
    answer.hasQapsrCache = true;
  }
  return answer;
}

bool BackgroundSyncResults::isSuccessful() const {
  const Value* flag = section("isSuccessful");
  if (flag == nullptr) return false;
  // A null flag raises here. Any boolean, number or text is passed on to boolValueOf to decide.
  if (!flag->is_boolean() && !flag->is_number() && !flag->is_string()) malformed("isSuccessful", "is not a flag");
  return boolValueOf(*flag);
}

const Value* BackgroundSyncResults::errorObject() const { return section("errorInfo"); }

const Value* BackgroundSyncResults::getClientErrorMessage() const {
  const Value* error = errorObject();
  // This accessor never raises. A non-dictionary errorInfo simply reads as no message, and readAll
  // is what reports it.
  if (error == nullptr || !error->is_object()) return nullptr;
  auto it = error->find("clientErrorDisplayMessage");
  return it == error->end() ? nullptr : &*it;
}

bool BackgroundSyncResults::isEmptyErrorObject() const {
  const Value* error = errorObject();
  if (error == nullptr || !error->is_object()) return false;
  auto emptyOrAbsent = [&](const char* key) {
    auto it = error->find(key);
    // A key counts as empty when it is absent, null or "". So {"errorID": "", "errorTimestamp":
    // "0001-01-01T00:00:00"} with no errorMessage is empty, while a missing timestamp or one of
    // another kind is not.
    return it == error->end() || it->is_null() || (it->is_string() && it->get<std::string>().empty());
  };
  auto stamp = error->find("errorTimestamp");
  return emptyOrAbsent("errorID") && emptyOrAbsent("errorMessage") && stamp != error->end() &&
         *stamp == Value("0001-01-01T00:00:00");
}

const Value* BackgroundSyncResults::getSyncTimes() const { return section("syncTimes"); }

const Value* BackgroundSyncResults::getSyncControl() const {
  const Value* control = section("syncControlRecord");
  if (control == nullptr) return nullptr;
  if (!control->is_object()) malformed("syncControlRecord", "is not a dictionary");
  // Each value must be text. The keys are not compared against any list of expected names.
  for (const auto& [key, value] : control->items()) {
    if (!value.is_string()) malformed("syncControlRecord", "holds a date that is not a text");
  }
  return control;
}

Value BackgroundSyncResults::decompressDataWithRootObject(const Value& root, const std::string& name) {
  Value rows = Value::array();
  // A root that is not a dictionary, or a missing set, gives an empty list without raising.
  if (!root.is_object()) return rows;
  auto set = root.find(name);
  if (set == root.end()) return rows;
  // The whole set is checked before the first row is decoded. A bad last row therefore raises
  // before any rows are produced.
  checkRecordSet(*set, name);
  const Value& schema = (*set)["schema"];
  for (const auto& row : (*set)["data"]) rows.push_back(applySchema(schema, row));
  return rows;
}

Value BackgroundSyncResults::applySchema(const Value& schema, const Value& row) {
  Value record = Value::object();
  if (!schema.is_array() || !row.is_array()) return record;
  // Worked case: the schema ["a","b","c"] with the row [1,2] gives {"a":1,"b":2}. Row values
  // beyond the schema are dropped the same way.
  const std::size_t positions = std::min(schema.size(), row.size());
  for (std::size_t i = 0; i < positions; ++i) {
    const Value& entry = schema[i];
    const Value& value = row[i];
    if (entry.is_string()) {
      record[entry.get<std::string>()] = value;
    } else if (entry.is_object() && value.is_array() && !value.empty()) {
      for (const auto& [key, nested] : entry.items()) {
        if (!key.empty() && key[0] == '_') {
          Value list = Value::array();
          for (const auto& element : value) list.push_back(applySchema(nested, element));
          record[key.substr(1)] = std::move(list);
        } else {
          record[key] = applySchema(nested, value);
        }
      }
    }
  }
  return record;
}

SyncRecordsById BackgroundSyncResults::getRecordsWithRecordSet(const std::string& name,
                                                               const std::string& recordId) const {
  SyncRecordsById records;
  // Each decoded row is moved out of the temporary list into the map, so it is not copied.
  for (auto& row : decompressDataWithRootObject(syncResults_, name)) {
    auto id = row.find(recordId);
    // A row with no id field is skipped silently. A present id that is not a number raises inside
    // idValue.
    if (id == row.end()) continue;
    const std::int64_t key = idValue(*id, name);
    // When two rows share an id, the later row replaces the earlier one.
    records.insert_or_assign(key, std::move(row));
  }
  return records;
}

SyncIdMapping BackgroundSyncResults::getOldToNewMappingsWithSet(const std::string& name, const std::string& oldKey,
                                                                const std::string& newKey) const {
  SyncIdMapping mapping;
  const Value* list = section(name);
  // An absent list gives an empty mapping. An element missing either key is skipped, and when two
  // elements map the same old id, the later one wins.
  if (list == nullptr) return mapping;
  if (!list->is_array()) malformed(name, "is not a list");
  for (const auto& element : *list) {
    if (!element.is_object()) malformed(name, "holds an element that is not a dictionary");
    auto from = element.find(oldKey);
    auto to = element.find(newKey);
    if (from == element.end() || to == element.end()) continue;
    mapping.insert_or_assign(idValue(*from, name), idValue(*to, name));
  }
  return mapping;
}

SyncRecordsById BackgroundSyncResults::getContactData() const {
  return getRecordsWithRecordSet("contactData", "prospectId");
}
SyncRecordsById BackgroundSyncResults::getApptRecords() const {
  return getRecordsWithRecordSet("prospectApptRecord", "apptNbr");
}
SyncRecordsById BackgroundSyncResults::getNoteRecords() const {
  return getRecordsWithRecordSet("prospectNotesRecord", "noteNbr");
}
Value BackgroundSyncResults::getTeamData() const {
  return decompressDataWithRootObject(syncResults_, "teamTabAgentInfoRecord");
}

SyncIdMapping BackgroundSyncResults::getOldToNewContactMappings() const {
  return getOldToNewMappingsWithSet("prospectIDOldToNew", "oldProspectID", "newProspectID");
}
SyncIdMapping BackgroundSyncResults::getOldToNewApptMappings() const {
  return getOldToNewMappingsWithSet("prospectApptIDOldToNew", "oldProspectApptID", "newProspectApptID");
}
SyncIdMapping BackgroundSyncResults::getOldToNewNoteMappings() const {
  return getOldToNewMappingsWithSet("prospectNotesIDOldToNew", "oldNoteNbr", "newNoteNbr");
}

std::map<std::int64_t, Value> BackgroundSyncResults::getQapsrUpdates() const {
  std::map<std::int64_t, Value> updates;
  const Value* qapsr = section("prospectQapsrRecord");
  if (qapsr == nullptr) return updates;
  if (!qapsr->is_object()) malformed("prospectQapsrRecord", "is not a dictionary");
  auto list = qapsr->find("updates");
  if (list == qapsr->end()) return updates;
  if (!list->is_object()) malformed("prospectQapsrRecord", "has updates that are not a dictionary");
  for (const auto& [key, counts] : list->items()) {
    auto id = decimalKey(key);
    // Each key must be decimal text such as "1024", which becomes the map key 1024.
    if (!id) malformed("prospectQapsrRecord", "has an update key that is not a prospect id");
    if (!counts.is_object()) malformed("prospectQapsrRecord", "has counts that are not a dictionary");
    updates.insert_or_assign(*id, counts);
  }
  return updates;
}

Value BackgroundSyncResults::getDeletedContacts() const {
  const Value* qapsr = section("prospectQapsrRecord");
  if (qapsr == nullptr) return Value::array();
  if (!qapsr->is_object()) malformed("prospectQapsrRecord", "is not a dictionary");
  auto deletes = qapsr->find("deletes");
  if (deletes == qapsr->end()) return Value::array();
  if (!deletes->is_array()) malformed("prospectQapsrRecord", "has deletes that are not a list");
  // Every element is run through idValue only for its check. The list is returned as sent, so a
  // number with a fraction keeps that fraction.
  for (const auto& id : *deletes) idValue(id, "prospectQapsrRecord");
  return *deletes;
}

const Value* BackgroundSyncResults::getQapsrCache() const {
  const Value* qapsr = section("prospectQapsrRecord");
  // No raise here. Inside readAll, getQapsrUpdates runs earlier and has already raised for a
  // record that is not a dictionary.
  if (qapsr == nullptr || !qapsr->is_object()) return nullptr;
  auto cache = qapsr->find("cache");
  return cache == qapsr->end() ? nullptr : &*cache;
}

Value BackgroundSyncResults::getValidApptIds() const {
  Value ids = Value::array();
  const Value* list = section("prospectApptIDs");
  if (list == nullptr) return ids;
  if (!list->is_array()) malformed("prospectApptIDs", "is not a list");
  for (const auto& element : *list) {
    if (!element.is_object()) malformed("prospectApptIDs", "holds an element that is not a dictionary");
    // integerForKey's InvalidArgumentException is raised again as MalformedSyncAnswer, with a
    // reason naming the section instead of the value.
    try {
      ids.push_back(integerForKey(element, "apptNbr"));
    } catch (const InvalidArgumentException&) {
      malformed("prospectApptIDs", "holds an apptNbr that is not a number");
    }
  }
  return ids;
}

Value BackgroundSyncResults::getValidNoteIds() const {
  const Value* list = section("prospectNotesIDs");
  if (list == nullptr) return Value::array();
  if (!list->is_array()) malformed("prospectNotesIDs", "is not a list");
  // The list's elements are not inspected; it is returned as sent.
  return *list;
}

const Value* BackgroundSyncResults::getValidChildIds() const {
  const Value* children = section("prospectChildValidIds");
  if (children == nullptr) return nullptr;
  if (!children->is_object()) malformed("prospectChildValidIds", "is not a dictionary");
  for (const auto& [key, ids] : children->items()) {
    // Each value must be an array. The keys and the elements of those arrays are not checked.
    if (!ids.is_array()) malformed("prospectChildValidIds", "holds a child-id list that is not a list");
  }
  return children;
}

}  // namespace qv
