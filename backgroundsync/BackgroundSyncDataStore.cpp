// The data store's collections, opening, transaction, change log, sync-control document and the
// record keys of the fna sets.

#include "backgroundsync/BackgroundSyncDataStore.h"

#include "backgroundsync/BackgroundSyncDataStoreSupport.h"
#include "backgroundsync/SyncRecordFields.h"
#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltCollection.h"
#include "Features/Kovalt/KovaltOpenOptions.h"

namespace qv {

using syncstore::descriptionOf;
using syncstore::member;

namespace {

// The search-field type codes handed to setSearchField, matching the header's table, where 2 is
// the integer type and 4 the string type.
constexpr int kIntegerField = 2;
constexpr int kStringField = 4;

// One collection's name and its search fields, in declaration order, each with its type code; the
// constructor turns each entry into an unopened KovaltCollection.
struct CollectionDescription {
  const char* name;
  std::vector<std::pair<const char*, int>> fields;
};

// Built once on first call and never changed afterwards; its order of eight entries is the order
// collections_ keeps.
const std::vector<CollectionDescription>& descriptions() {
  static const std::vector<CollectionDescription> table = {
      {BackgroundSyncDataStore::kAgentProfile, {{"agentID", kStringField}}},
      {BackgroundSyncDataStore::kContactData,
       {{"prospectId", kIntegerField}, {"qapsrHash", kIntegerField}, {"hasNewRecords", kIntegerField}}},
      {BackgroundSyncDataStore::kDeltaStore,
       {{"keyID", kStringField}, {"tableID", kIntegerField}, {"columnID", kIntegerField}}},
      {BackgroundSyncDataStore::kPreferences, {{"key", kStringField}}},
      {BackgroundSyncDataStore::kAppointments,
       {{"agentId", kStringField},
        {"apptDate", kStringField},
        {"apptTime", kStringField},
        {"prospectId", kStringField},
        {"apptNbr", kStringField}}},
      {BackgroundSyncDataStore::kNotes,
       {{"agentId", kStringField}, {"clientId", kStringField}, {"noteType", kStringField}, {"noteNbr", kStringField}}},
      {BackgroundSyncDataStore::kSyncControl, {{"lastProspectSyncDate", kStringField}}},
      {BackgroundSyncDataStore::kTeams, {{"agentID", kStringField}}},
  };
  return table;
}

// A call counts as succeeded only when it answered true and left the error at code 0 with an empty
// domain; a true answer with a non-empty domain still counts as a failure.
bool succeeded(bool answer, const Error& error) { return answer && error.code == 0 && error.domain.empty(); }

}  // namespace

// The default constructor leaves isMock_ false, so the instance works on the shared facade until
// mockDataStoreWithKovalt hands it one.
BackgroundSyncDataStore& BackgroundSyncDataStore::getInstance() {
  static BackgroundSyncDataStore instance;
  return instance;
}

// Passing null clears isMock and drops the held facade, so kovalt() goes back to
// Kovalt::sharedInstance().
void BackgroundSyncDataStore::mockDataStoreWithKovalt(std::shared_ptr<Kovalt> facade) {
  BackgroundSyncDataStore& shared = getInstance();
  shared.setIsMock(facade != nullptr);
  shared.setMockKovalt(std::move(facade));
}

// Only describes the collections; nothing is opened here, and openWithUserId later swaps each
// description for the open collection.
BackgroundSyncDataStore::BackgroundSyncDataStore() {
  for (const auto& description : descriptions()) {
    auto collection = std::make_shared<KovaltCollection>(description.name);
    for (const auto& [field, type] : description.fields) collection->setSearchField(field, type);
    collections_.push_back(std::move(collection));
  }
}

// Delegates first, so the eight descriptions exist before the facade is set.
BackgroundSyncDataStore::BackgroundSyncDataStore(std::shared_ptr<Kovalt> facade) : BackgroundSyncDataStore() {
  isMock_ = facade != nullptr;
  mockKovalt_ = std::move(facade);
}

// Needs both the flag and a non-null facade; isMock_ set without a facade still falls back to the
// shared facade.
Kovalt& BackgroundSyncDataStore::kovalt() const {
  return isMock_ && mockKovalt_ ? *mockKovalt_ : Kovalt::sharedInstance();
}

// Looks the name up on whichever facade kovalt() picks, so every member that goes through open
// sees a collection only once something has opened it on that facade.
std::shared_ptr<KovaltCollection> BackgroundSyncDataStore::open(const std::string& name) const {
  return kovalt().getCollectionWithName(name);
}

BackgroundSyncDataStore* BackgroundSyncDataStore::openWithUserId(const std::string& userId,
                                                                 const SecretString& password) {
  KovaltOpenOptions options;
  options.username = userId;
  options.password = password.duplicate();
  Kovalt& facade = kovalt();
  // Copies the descriptions first, because collections_ is refilled in place below and must be
  // restorable when an open fails.
  const std::vector<std::shared_ptr<KovaltCollection>> described = collections_;
  collections_.clear();
  bool failed = false;
  for (const auto& description : described) {
    // A collection already open under that name is reused as it is, without being opened again.
    std::shared_ptr<KovaltCollection> taken = facade.getCollectionWithName(description->collectionName());
    if (!taken) {
      Error error;
      // Opens one description at a time; an open that answers false or sets the error leaves taken
      // null.
      if (succeeded(facade.openCollections({description}, options, &error), error)) {
        // Reading the collection back from the facade after the open makes collections_ hold the
        // facade's own object rather than the description.
        taken = facade.getCollectionWithName(description->collectionName());
      }
      // The loop goes on after a failure, so every collection still gets its try; the description
      // is kept in place of the failed one and the failure is remembered.
      if (!taken) {
        taken = description;
        failed = true;
      }
    }
    collections_.push_back(std::move(taken));
  }
  // A single failure restores all the descriptions, even for collections that did open; those stay
  // open on the facade.
  if (failed) {
    collections_ = described;
    return nullptr;
  }
  return this;
}

void BackgroundSyncDataStore::close() { kovalt().closeAllCollectionsAndReturnError(nullptr); }

bool BackgroundSyncDataStore::hasSynced() const {
  // Answers false when the collection is not already open rather than opening it.
  auto control = open(kSyncControl);
  if (!control) return false;
  auto count = control->countAllDocumentsAndReturnError(nullptr);
  // A failed count, which gives an empty optional, reads as not synced.
  return count && *count > 0;
}

// Reads the facade's own state, so a transaction started by any other user of the same facade also
// reads as in progress.
bool BackgroundSyncDataStore::isSyncInProgress() const { return kovalt().state()->_isTransactionInProgress(); }

// The transaction belongs to the facade, not to this object: startSync, then commitSync or
// rollbackSync, all go through the same kovalt().
bool BackgroundSyncDataStore::startSync() {
  Error error;
  return succeeded(kovalt().startTransactionAndReturnError(&error), error);
}

bool BackgroundSyncDataStore::commitSync() {
  Error error;
  return succeeded(kovalt().commitTransactionAndReturnError(&error), error);
}

bool BackgroundSyncDataStore::rollbackSync() {
  Error error;
  return succeeded(kovalt().rollbackTransactionAndReturnError(&error), error);
}

// Takes each document's "json" member in the order the find returns; rows without one are skipped.
Value BackgroundSyncDataStore::getDeltaRecords() const {
  Value records = Value::array();
  auto delta = open(kDeltaStore);
  if (!delta) return records;
  auto rows = delta->findAllWithOptions(nullptr, nullptr);
  if (!rows || !rows->is_array()) return records;
  for (const auto& row : *rows) {
    if (const Value* json = member(row, "json")) records.push_back(*json);
  }
  return records;
}

bool BackgroundSyncDataStore::clearDeltaRecords() {
  auto delta = open(kDeltaStore);
  return delta && delta->clearCollectionWithError(nullptr);
}

SyncControlRecord BackgroundSyncDataStore::getSyncControlRecord() const {
  // Built first, so every early return hands back a record whose document is {"json": {}}.
  const SyncControlRecord none(Value{{"json", Value::object()}});
  auto control = open(kSyncControl);
  if (!control) return none;
  auto rows = control->findAllWithOptions(nullptr, nullptr);
  if (!rows || !rows->is_array() || rows->empty()) return none;
  // Only the first document is read; any further documents in "syncControl" are ignored.
  return SyncControlRecord((*rows)[0]);
}

void BackgroundSyncDataStore::syncControlRecord(const SyncControlRecord& record) {
  auto control = open(kSyncControl);
  if (!control) return;
  control->replaceDocuments(Value::array({record.document()}), true, nullptr);
}

// keyIdForRecord joins these fields in array order, so reordering a list changes every key of that
// set and stored records would stop matching server records in updateRecordSetWithRootData.
Value BackgroundSyncDataStore::fnaKeyComputerFields() {
  Value fields = Value::object();
  fields["individualRecords"] = Value::array({"sequence", "individualSequence"});
  fields["quotePreferencesRecords"] = Value::array({"sequence", "individualSequence", "quoteType"});
  fields["quoteProductsRecords"] = Value::array({"sequence", "individualSequence", "quoteType", "productId"});
  fields["quotesRecords"] = Value::array({"sequence", "quoteType"});
  return fields;
}

// Example: fields ["sequence", "quoteType"] and record {"sequence": 3, "quoteType": "A"} give
// "3,A".
std::string BackgroundSyncDataStore::keyIdForRecord(const Value& record, const Value& fields) {
  std::string key;
  // When fields is not an array the key is empty.
  if (!fields.is_array()) return key;
  bool first = true;
  for (const auto& field : fields) {
    // A comma goes before every field but the first, so n fields give n-1 commas.
    if (!first) key += ',';
    first = false;
    // A non-string entry in fields contributes "(null)" without reading the record.
    key += field.is_string() ? descriptionOf(member(record, field.get<std::string>().c_str())) : "(null)";
  }
  return key;
}

std::int32_t BackgroundSyncDataStore::calculateQapsrHash(const Value& prospect) { return qapsrHash(prospect); }

}  // namespace qv
