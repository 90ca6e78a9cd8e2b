#pragma once
// The sync run's view of the document store: the eight collections the sync shares with the web
// content, opened for the sync user; the store-wide transaction around a merge; the gathering of the
// locally made records that go up to the server; and the merge of the server's answer into the
// collections (contacts with their qapsr counts, child records and fna record sets, appointments,
// notes, teams), and the sync-control document.
//
// Collections, in the order kept (search fields: integer = type 2, string = type 4):
//   agentProfile           agentID string                                       opened only
//   contactData            prospectId, qapsrHash, hasNewRecords, all integer    prospects
//   deltaStore             keyID string; tableID, columnID integer              the local change log
//   preferences            key string                                           opened only
//   prospectAppointments2  agentId, apptDate, apptTime, prospectId, apptNbr, all string
//   prospectNotes          agentId, clientId, noteType, noteNbr, all string
//   syncControl            lastProspectSyncDate string                          the sync-control document
//   teams                  agentID string                                       cleared and refilled
//
// A contact document's json, as far as the sync reads and writes it: "prospectId" (negative while
// the server has not numbered it), "prospectRecord" (with the counts "qualified", "appointment",
// "proposal", "sale", "recruit" and the flag "hasMobileFna"), "qapsrHash", "hasNewRecords" (1 while
// it holds records for upload), "prospectChildRecord" (children with "prospectChildId", negative
// while new), "fnaData" ({"baseRecord", "individualRecords", "quotePreferencesRecords",
// "quoteProductsRecords", "quotesRecords"}, records flagged "recordIsNew") and "lastFnaSequence".
//
// Every write of the sync marks its documents dirty, so the web content's own upload sees them as
// changed. Ids that come from the server reach the store only as bound query values.
//
// Failures: the store's failures are answered by each operation's result as stated; nothing here
// raises for a store failure. Local documents and server records of an unexpected shape are taken
// as far as they read (a contact whose "prospectId" is not a number is left alone); the merges raise
// only what the value library raises on an exhausted allocation.
//
// Threads: the main thread (the sync run). The data store takes no lock and calls the store
// synchronously; the store's facade is process-wide and shared with the web content's bridge, and
// its transaction is store-wide.

#include "backgroundsync/BackgroundSyncResults.h"
#include "backgroundsync/SyncControlRecord.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Kovalt;
class KovaltCollection;

class BackgroundSyncDataStore {
 public:
  static constexpr const char* kAgentProfile = "agentProfile";
  static constexpr const char* kContactData = "contactData";
  static constexpr const char* kDeltaStore = "deltaStore";
  static constexpr const char* kPreferences = "preferences";
  static constexpr const char* kAppointments = "prospectAppointments2";
  static constexpr const char* kNotes = "prospectNotes";
  static constexpr const char* kSyncControl = "syncControl";
  static constexpr const char* kTeams = "teams";
  // Contacts read per page by the child-id pass.
  static constexpr std::int64_t kContactPageSize = 2000;

  // ---- Making and opening -------------------------------------------------------------------------
  // The process's data store, made on first use over the shared facade.
  static BackgroundSyncDataStore& getInstance();
  // Makes the shared data store work on `facade` (null: the shared facade again).
  static void mockDataStoreWithKovalt(std::shared_ptr<Kovalt> facade);

  // The eight collection descriptions, not opened, over the shared facade.
  BackgroundSyncDataStore();
  // The same over `facade` (a test's store): isMock set, mockKovalt = facade.
  explicit BackgroundSyncDataStore(std::shared_ptr<Kovalt> facade);

  // mockKovalt when isMock is set and one is given, else Kovalt::sharedInstance().
  Kovalt& kovalt() const;

  // Opens the eight collections for `userId` with `password` (empty: an unencrypted store). A
  // collection of that name already open on the facade (the web content's) is taken as it is. On
  // success answers this data store with `collections` holding the open collections; when any open
  // failed, answers null and `collections` holds the descriptions again.
  BackgroundSyncDataStore* openWithUserId(const std::string& userId, const SecretString& password);
  // Closes every collection of the store; a failure is not reported.
  void close();
  // True when "syncControl" holds at least one document; false when it is not open or the count fails.
  bool hasSynced() const;
  // The facade's store-wide transaction flag.
  bool isSyncInProgress() const;

  // ---- The store-wide transaction -----------------------------------------------------------------
  // True when the facade's call answered YES without an error.
  bool startSync();
  bool commitSync();
  bool rollbackSync();

  // ---- Merging --------------------------------------------------------------------------------------
  // Contacts: the deleted ids soft-delete their contacts; every other found contact (found by the
  // deleted ids, the qapsr update ids and the server contacts' ids, a new id read back to its old
  // one) gets "hasNewRecords" 0, its new id when it had a negative one the mapping renumbers, its
  // qapsr counts and its server contact merged; server contacts no local one matched are added.
  // True when at least one of removing, replacing and adding wrote something; false when
  // "contactData" is not open or all three lists were empty or failed.
  bool syncContactDataWithMappings(const SyncIdMapping& mappings, const Value& deletedRecords,
                                   const std::map<std::int64_t, Value>& qapsrRecords,
                                   const SyncRecordsById& newRecords);
  // Child ids: a contact listed in `validChildIds` (prospect id text -> the child ids the server
  // still knows) keeps only those children (ids compared by their text between bars, so 12 never
  // matches 123); a contact not listed loses all its children. Contacts are read in pages of
  // kContactPageSize. True when at least one contact changed; a failed write is not reported.
  // False when "contactData" is not open.
  bool syncChildIds(const Value& validChildIds);
  // Appointments and notes by record number: an old number the mapping renumbers is replaced by the
  // server record of its new number (when sent); a number not among `validIds` is removed (soft);
  // a number with a server record is replaced by it; server records left over are added. No valid
  // numbers at all clears the collection. True when every store call succeeded or the collection is
  // not open; false at the first failed call (the caller rolls the transaction back).
  bool syncApptDataWithMappings(const SyncIdMapping& mappings, const Value& validIds, SyncRecordsById newRecords);
  bool syncNoteDataWithMappings(const SyncIdMapping& mappings, const Value& validIds, SyncRecordsById newRecords);
  bool syncDataInCollection(const std::string& collectionName, const std::string& searchField,
                            const SyncIdMapping& mappings, const Value& validIds, SyncRecordsById newRecords);
  // Teams: null rows: true, nothing done. Otherwise clears "teams" and adds the rows (a failed add is
  // not reported). False only when "teams" is not open.
  bool replaceTeamData(const Value* rows);

  // ---- The change log -------------------------------------------------------------------------------
  // The json of every "deltaStore" document; empty when the find fails.
  Value getDeltaRecords() const;
  bool clearDeltaRecords();

  // ---- The sync-control document ------------------------------------------------------------------
  // The first "syncControl" document; a record of {"json": {}} when there is none or it cannot be read.
  SyncControlRecord getSyncControlRecord() const;
  // Replaces the record's document in "syncControl" (marked dirty); the result is not checked, so a
  // record without "_id" stores nothing.
  void syncControlRecord(const SyncControlRecord& record);

  // ---- Gathering for upload -----------------------------------------------------------------------
  // {"prospectRecord", "prospectChildRecord", "mobileFNABaseRecord", "mobileFNAIndividualRecord",
  // "mobileFNAQuotesRecord", "mobileFNAQuotePreferencesRecord", "mobileFNAQuoteProductsRecord"}, all
  // present, from the contacts with "hasNewRecords" 1: the prospect record of a contact with a
  // negative id, children with a negative id, and the fna records flagged new. Marks nothing clean.
  Value getNewContactData() const;
  // The json of each dirty document flagged new, in the store's dirty order. With `thenClean`, every
  // dirty document read (not only the new ones) is marked clean; when that fails the answer is
  // empty. `dirtyRows`, when given, receives the dirty rows read ({"_id", "json", "_operation",
  // "_dirty"}), for markGatheredClean later. Empty when the collection is not open or the read fails.
  Value getNewRecordsInCollection(const std::string& collectionName, bool thenClean, Value* dirtyRows = nullptr);
  Value getNewApptRecords(bool thenClean, Value* dirtyRows = nullptr);
  Value getNewNoteRecords(bool thenClean, Value* dirtyRows = nullptr);
  // Marks clean those of `gatheredRows` (rows from getNewRecordsInCollection) that are still dirty
  // with the same operation and content; a row changed since it was gathered stays dirty. True when
  // every one of those was marked (or there were none); false when the collection is not open or
  // the store failed.
  bool markGatheredClean(const std::string& collectionName, const Value& gatheredRows);
  // Appends copies of the records of the set `name` of `fnaData` flagged new to `newRecords`.
  static void copyNewFnaRecordsWithName(const std::string& name, const Value& fnaData, Value& newRecords);
  // Prospect id text -> the stored qapsr hash of each contact (a contact without one is left out);
  // empty when "contactData" is not open; nullopt when the find fails.
  std::optional<Value> getQapsrData() const;

  // ---- Members of the contacts merge --------------------------------------------------------------
  static std::vector<std::int64_t> getSyncContactCandidatesWithMappings(
      const SyncIdMapping& mappings, const Value& deletedRecords, const std::map<std::int64_t, Value>& qapsrRecords,
      const SyncRecordsById& newRecords);
  // The contact rows ({"_id", "json"}) whose prospectId is among the candidates; empty on failure.
  Value findRecordsForSyncContactCandidates(const std::vector<std::int64_t>& candidates) const;
  // Each answers false without a store call for an empty list, false when the store call fails or
  // writes nothing, else true.
  bool addContactRecords(const Value& jsons);
  bool replaceContactRecords(const Value& documents);
  bool removeContactRecords(const Value& ids);
  // Puts the counts into the json's "prospectRecord" and sets "qapsrHash" from it.
  static void updateQAPSR(const Value& counts, Value& json);
  // Merges the server contact into the local json: prospect record (and hash), children, fna data.
  static void updateContactInfo(const Value& serverContact, Value& json);
  // Merges the server records of the set `name` into `fnaData`'s set by record key.
  static void updateRecordSetWithRootData(Value& fnaData, const std::string& name, const Value& newRecords);

  // ---- Record keys of the fna record sets ---------------------------------------------------------
  // {set name: [key fields in order]} for the four record sets.
  static Value fnaKeyComputerFields();
  // The "%@" texts of the record's key fields joined by ","; a missing field gives "(null)".
  static std::string keyIdForRecord(const Value& record, const Value& fields);
  // The qapsr hash of a prospect record (SyncRecordFields.h).
  static std::int32_t calculateQapsrHash(const Value& prospect);

  // ---- Accessors ----------------------------------------------------------------------------------
  const std::vector<std::shared_ptr<KovaltCollection>>& collections() const { return collections_; }
  void setCollections(std::vector<std::shared_ptr<KovaltCollection>> collections) {
    collections_ = std::move(collections);
  }
  const std::shared_ptr<Kovalt>& mockKovalt() const { return mockKovalt_; }
  void setMockKovalt(std::shared_ptr<Kovalt> facade) { mockKovalt_ = std::move(facade); }
  bool isMock() const { return isMock_; }
  void setIsMock(bool isMock) { isMock_ = isMock; }

 private:
  // The open collection of that name on the facade, or null.
  std::shared_ptr<KovaltCollection> open(const std::string& name) const;

  bool isMock_ = false;
  std::shared_ptr<Kovalt> mockKovalt_;
  std::vector<std::shared_ptr<KovaltCollection>> collections_;
};

}  // namespace qv
