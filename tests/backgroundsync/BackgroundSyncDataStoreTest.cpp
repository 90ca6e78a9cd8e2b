// The sync data store on a real store: opening for the sync user, gathering what goes up, and each
// merge rule, seeded the way the web content writes.

#include "backgroundsync/BackgroundSyncDataStore.h"
#include "common/ValueConversions.h"
#include "tests/backgroundsync/SyncStoreFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::test {
namespace {

using DataStore = BackgroundSyncDataStore;

// Every test runs against the real store the fixture provides, opened for the sync user.
class BackgroundSyncDataStoreTest : public SyncStoreFixture {};

// The web content's contacts collection is opened first with its own search fields, before the
// data store opens its collections.
TEST_F(BackgroundSyncDataStoreTest, OpensTheEightCollectionsTakingOnesAlreadyOpen) {
  // The web content opened its contacts first: the data store takes that very collection.
  auto webContacts = std::make_shared<KovaltCollection>(DataStore::kContactData);
  webContacts->setSearchField("prospectId", 2);
  webContacts->setSearchField("qapsrHash", 2);
  webContacts->setSearchField("hasNewRecords", 2);
  ASSERT_TRUE(facade->openCollections({webContacts}, openOptions(kSyncUser, kSyncPassword), nullptr));

  openStore();
  std::vector<std::string> names;
  // The names come back in this order whatever the web content had opened before.
  for (const auto& open : store->collections()) names.push_back(open->collectionName());
  EXPECT_EQ(names, (std::vector<std::string>{"agentProfile", "contactData", "deltaStore", "preferences",
                                             "prospectAppointments2", "prospectNotes", "syncControl", "teams"}));
  // The open contacts collection is the very object the web content made, not a second one on the
  // same name.
  EXPECT_EQ(store->collections()[1], webContacts);
  // Search fields are compared as sets; each type is spelled as the store reports it.
  EXPECT_EQ(unordered(collection(DataStore::kAppointments)->searchFields()),
            unordered(parsed(R"({"agentId": "string", "apptDate": "string", "apptTime": "string",
                                 "prospectId": "string", "apptNbr": "string"})")));
  EXPECT_EQ(unordered(collection(DataStore::kDeltaStore)->searchFields()),
            unordered(parsed(R"({"keyID": "string", "tableID": "integer", "columnID": "integer"})")));
}

TEST_F(BackgroundSyncDataStoreTest, AFailedOpenAnswersNullAndKeepsTheDescriptions) {
  // Another user's store is open: every collection of the sync user is refused.
  ASSERT_TRUE(facade->openCollections({makeCollection("other")}, openOptions("someone else", "pw"), nullptr));
  const auto described = store->collections();
  // The failed open answers null and leaves the collection descriptions it had before.
  EXPECT_EQ(store->openWithUserId(kSyncUser, SecretString(kSyncPassword)), nullptr);
  EXPECT_EQ(store->collections(), described);
}

TEST_F(BackgroundSyncDataStoreTest, ContactsMergeRenumbersMergesAddsAndDeletes) {
  struct Case {
    const char* name;
    const char* local;  // contact jsons seeded
    SyncIdMapping mappings;
    const char* deleted;
    std::map<std::int64_t, Value> qapsr;
    const char* server;  // server contacts as a list, keyed by their prospectId
    bool answer;
    const char* expected;  // contact jsons afterwards, in _id order
  };
  // Each case resets the contacts, runs one merge and compares every contact afterwards regardless
  // of order.
  const std::vector<Case> cases = {
      {"a device contact gets its server number and the server's data, once",
       R"([{"prospectId": -100, "hasNewRecords": 1, "prospectRecord": {"name": "Zoë"}}])",
       {{-100, 5123}},
       "[]",
       {},
       R"([{"prospectId": 5123, "prospectRecord": {"name": "Zoë Durand", "sale": 1}}])",
       true,
       R"([{"prospectId": 5123, "hasNewRecords": 0, "prospectRecord": {"name": "Zoë Durand", "sale": 1},
            "qapsrHash": 100010}])"},
      {"a server contact no local one matches is added",
       R"([{"prospectId": 1, "hasNewRecords": 0}])",
       {},
       "[]",
       {},
       R"([{"prospectId": 77, "prospectRecord": {"name": "東京"}}])",
       true,
       R"([{"prospectId": 1, "hasNewRecords": 0}, {"prospectId": 77, "prospectRecord": {"name": "東京"}}])"},
      {"a deleted id removes its contact",
       R"([{"prospectId": 8, "hasNewRecords": 0}, {"prospectId": 9, "hasNewRecords": 1}])",
       {},
       "[8]",
       {},
       "[]",
       true,
       R"([{"prospectId": 9, "hasNewRecords": 1}])"},
      {"qapsr counts go into the prospect and its hash",
       R"([{"prospectId": 4, "hasNewRecords": 1, "prospectRecord": {"sale": 9, "name": "n"}, "qapsrHash": 100090}])",
       {},
       "[]",
       {{4, Value{{"qualified", 1}, {"sale", 0}}}},
       "[]",
       true,
       R"([{"prospectId": 4, "hasNewRecords": 0, "prospectRecord": {"sale": 0, "name": "n", "qualified": 1},
            "qapsrHash": 110000}])"},
      {"nothing to remove, replace or add answers NO",
       R"([{"prospectId": 4, "hasNewRecords": 1}])",
       {{-1, 2}},
       "[]",
       {},
       "[]",
       false,
       R"([{"prospectId": 4, "hasNewRecords": 1}])"},
      {"ids compare by value", R"([{"prospectId": 6, "hasNewRecords": 1}])", {}, "[6.0]", {}, "[]", true, "[]"},
  };
  openStore();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty contacts collection whose rows are then marked clean, so only
    // the merge's writes leave contacts dirty.
    ASSERT_TRUE(collection(DataStore::kContactData)->clearCollectionWithError(nullptr));
    add(DataStore::kContactData, parsed(c.local));
    markAllClean(DataStore::kContactData);
    SyncRecordsById server;
    // Server contacts are keyed by their own prospectId, as a real answer's contacts would be.
    for (const auto& contact : parsed(c.server)) server[contact["prospectId"].get<std::int64_t>()] = contact;

    EXPECT_EQ(store->syncContactDataWithMappings(c.mappings, parsed(c.deleted), c.qapsr, server), c.answer);
    EXPECT_EQ(unordered(jsons(DataStore::kContactData)), unordered(parsed(c.expected)));
    if (c.answer) {
      // A merge that answers true must leave something dirty for the web content to pick up.
      EXPECT_FALSE(collection(DataStore::kContactData)->allDirtyAndReturnError(nullptr)->empty());
    }
  }
}

TEST_F(BackgroundSyncDataStoreTest, ServerContactMergesItsFnaData) {
  struct Case {
    const char* name;
    const char* local;
    const char* server;
    const char* expected;
  };
  const Case cases[] = {
      {"a base record of a new sequence empties the record sets",
       R"({"prospectRecord": {"hasMobileFna": false}, "fnaData": {"baseRecord": {"sequence": 1},
           "quotesRecords": [{"sequence": 1, "quoteType": "T"}]}})",
       R"({"fnaData": {"baseRecord": {"sequence": 2}}})",
       R"({"prospectRecord": {"hasMobileFna": true}, "fnaData": {"baseRecord": {"sequence": 2}},
           "lastFnaSequence": 2})"},
      {"a deleted base record removes the fna data",
       R"({"prospectRecord": {"hasMobileFna": true}, "fnaData": {"baseRecord": {"sequence": 1}}})",
       R"({"fnaData": {"baseRecord": {"sequence": 1, "deleted": 1}, "quotesRecords": [{"sequence": 1}]}})",
       R"({"prospectRecord": {"hasMobileFna": false}, "lastFnaSequence": 1})"},
      {"records replace the record of the same key and append the others",
       R"({"fnaData": {"baseRecord": {"sequence": 3}, "quotesRecords": [{"sequence": 3, "quoteType": "T", "v": 1},
           {"sequence": 3, "quoteType": "U", "v": 1}]}})",
       R"({"fnaData": {"baseRecord": {"sequence": "3"}, "quotesRecords": [{"sequence": 3, "quoteType": "T", "v": 2},
           {"sequence": 3, "quoteType": "V", "v": 2}, {"sequence": 3, "quoteType": "V", "v": 3}]}})",
       R"({"fnaData": {"baseRecord": {"sequence": "3"}, "quotesRecords": [{"sequence": 3, "quoteType": "T", "v": 2},
           {"sequence": 3, "quoteType": "U", "v": 1}, {"sequence": 3, "quoteType": "V", "v": 3}]},
           "lastFnaSequence": "3", "prospectRecord": {"hasMobileFna": true}})"},
      {"record sets without a base record merge into the local data",
       R"({"fnaData": {"individualRecords": [{"sequence": 1, "individualSequence": 1}]}})",
       R"({"fnaData": {"individualRecords": [{"sequence": 1, "individualSequence": 2}]}})",
       R"({"fnaData": {"individualRecords": [{"sequence": 1, "individualSequence": 1},
           {"sequence": 1, "individualSequence": 2}]}})"},
      {"a prospect record replaces the local one with its hash, children replace the local ones",
       R"({"prospectRecord": {"name": "a"}, "prospectChildRecord": [{"prospectChildId": 1}]})",
       R"({"prospectRecord": {"appointment": 2}, "prospectChildRecord": []})",
       R"({"prospectRecord": {"appointment": 2}, "prospectChildRecord": [], "qapsrHash": 102000})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value json = parsed(c.local);
    // updateContactInfo writes into `json` in place; no store is involved.
    DataStore::updateContactInfo(parsed(c.server), json);
    EXPECT_EQ(unordered(json), unordered(parsed(c.expected)));
  }
}

TEST_F(BackgroundSyncDataStoreTest, FnaRecordKeysJoinTheKeyFieldTexts) {
  const Value fields = DataStore::fnaKeyComputerFields();
  struct Case {
    const char* set;
    const char* record;
    const char* key;
  };
  const Case cases[] = {
      {"quotesRecords", R"({"sequence": 3, "quoteType": "T"})", "3,T"},
      {"quoteProductsRecords", R"({"sequence": 3, "individualSequence": 1, "quoteType": "T", "productId": "P"})",
       "3,1,T,P"},
      {"quotePreferencesRecords", R"({"sequence": 3})", "3,(null),(null)"},
      {"individualRecords", R"({"sequence": 2.5, "individualSequence": true})", "2.5,1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(DataStore::keyIdForRecord(parsed(c.record), fields[c.set]), c.key);
  }
}

TEST_F(BackgroundSyncDataStoreTest, ChildIdsKeepOnlyTheChildrenTheServerKnows) {
  openStore();
  add(DataStore::kContactData, parsed(R"([
      {"prospectId": 1, "prospectChildRecord": [{"prospectChildId": 12}, {"prospectChildId": 45},
                                                 {"prospectChildId": 123}]},
      {"prospectId": 2, "prospectChildRecord": [{"prospectChildId": 7}]},
      {"prospectId": 3, "prospectChildRecord": [{"prospectChildId": 8}]},
      {"prospectId": 4, "prospectChildRecord": []},
      {"prospectId": 5, "prospectChildRecord": [{"prospectChildId": 9}]}])"));
  markAllClean(DataStore::kContactData);

  // Contacts missing from the map lose their children, listed ones keep only the ids in their
  // list, and an empty list empties them.
  EXPECT_TRUE(store->syncChildIds(parsed(R"({"1": [12, 45], "3": [], "5": [9]})")));
  // Contact 2 loses the key altogether, while contact 3 keeps an empty list; contact 4 already had
  // none and is left as it was.
  EXPECT_EQ(jsons(DataStore::kContactData), parsed(R"([
      {"prospectId": 1, "prospectChildRecord": [{"prospectChildId": 12}, {"prospectChildId": 45}]},
      {"prospectId": 2},
      {"prospectId": 3, "prospectChildRecord": []},
      {"prospectId": 4, "prospectChildRecord": []},
      {"prospectId": 5, "prospectChildRecord": [{"prospectChildId": 9}]}])"));
  // Contacts 1, 2 and 3 are rewritten; 4 and 5 are unchanged and stay clean.
  EXPECT_EQ(dirty(DataStore::kContactData).size(), 3u) << "only the changed contacts are written";
  // The second map changes no contact, so the call answers false.
  EXPECT_FALSE(store->syncChildIds(parsed(R"({"1": [12, 45], "5": [9]})"))) << "nothing changes a second time";
}

TEST_F(BackgroundSyncDataStoreTest, ChildIdsReadEveryPageOfContacts) {
  openStore();
  Value contacts = Value::array();
  // 4500 contacts, more than the checked indices below would reach in one read of 2000.
  for (int id = 1; id <= 4500; ++id) {
    contacts.push_back(
        Value{{"prospectId", id}, {"prospectChildRecord", Value::array({Value{{"prospectChildId", 1}}})}});
  }
  add(DataStore::kContactData, contacts);

  // An empty map strips every contact's children, so any contact left with children shows it was
  // never read.
  EXPECT_TRUE(store->syncChildIds(Value::object()));
  const Value after = jsons(DataStore::kContactData);
  ASSERT_EQ(after.size(), 4500u);
  // The indices sit on both sides of 2000 and 4000 and at the ends.
  for (std::size_t i : {0u, 1999u, 2000u, 3999u, 4000u, 4499u}) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(after[i].contains("prospectChildRecord"));
  }
}

TEST_F(BackgroundSyncDataStoreTest, AppointmentsAndNotesMergeByRecordNumber) {
  struct Target {
    const char* collection;
    const char* field;
  };
  const Target targets[] = {{DataStore::kAppointments, "apptNbr"}, {DataStore::kNotes, "noteNbr"}};
  for (const auto& target : targets) {
    SCOPED_TRACE(target.collection);
    openStore();
    auto record = [&](int number, const char* text) { return Value{{target.field, number}, {"text", text}}; };
    // The local records cover a device record, one kept, one the server drops, one the server
    // edits and one mapped to a number the server sends no record for.
    add(target.collection, Value::array({record(-1, "made on the device"), record(2, "kept"), record(3, "gone"),
                                         record(4, "old text"), record(5, "renumbered without a record")}));
    markAllClean(target.collection);
    SyncRecordsById server;
    server[1001] = record(1001, "numbered by the server");
    server[4] = record(4, "nouveau texte – 東京");
    server[6] = record(6, "new from the server");
    const SyncIdMapping mappings{{-1, 1001}, {5, 1005}};

    // The valid numbers hold "3" as a string, which does not match the number 3, so record 3 is
    // removed.
    EXPECT_TRUE(store->syncDataInCollection(target.collection, target.field, mappings, parsed("[1001, 2, 4, 6, \"3\"]"),
                                            server));
    // Record -1 takes its server record as 1001, and 4 takes the server text. Record 5 stays as it
    // was, since its mapping brings no server record, and 6 is added.
    EXPECT_EQ(unordered(jsons(target.collection)),
              unordered(Value::array({record(1001, "numbered by the server"), record(2, "kept"),
                                      record(4, "nouveau texte – 東京"), record(5, "renumbered without a record"),
                                      record(6, "new from the server")})));
    // Record 1001 replaced, 4 replaced, 6 added and 3 removed: four dirty, while the untouched 2
    // and 5 stay clean.
    EXPECT_EQ(dirty(target.collection).size(), 4u) << "the replaced, added and removed documents";

    // An empty valid list with no server records removes every record.
    EXPECT_TRUE(store->syncDataInCollection(target.collection, target.field, {}, Value::array(), {}));
    EXPECT_TRUE(jsons(target.collection).empty()) << "no valid numbers clears the collection";
  }
  DataStore closed(facade);
  // A collection that is not open answers true and does nothing.
  EXPECT_TRUE(closed.syncDataInCollection("notOpen", "n", {}, Value::array({1}), {}));
}

TEST_F(BackgroundSyncDataStoreTest, TeamsAreReplacedWhenTheAnswerHoldsRows) {
  openStore();
  add(DataStore::kTeams, parsed(R"([{"agentID": "old"}])"));
  // A null row list leaves the teams as they were.
  EXPECT_TRUE(store->replaceTeamData(nullptr));
  EXPECT_EQ(jsons(DataStore::kTeams), parsed(R"([{"agentID": "old"}])"));
  const Value rows = parsed(R"([{"agentID": "a1"}, {"agentID": "a2"}])");
  EXPECT_TRUE(store->replaceTeamData(&rows));
  EXPECT_EQ(jsons(DataStore::kTeams), rows);
  const Value none = Value::array();
  // An empty list, unlike null, removes every team.
  EXPECT_TRUE(store->replaceTeamData(&none));
  EXPECT_TRUE(jsons(DataStore::kTeams).empty());
}

TEST_F(BackgroundSyncDataStoreTest, GathersTheNewContactDataOfContactsWithNewRecords) {
  openStore();
  // Only the two contacts with new records are gathered; -9 is skipped because hasNewRecords is 0.
  add(DataStore::kContactData, parsed(R"([
      {"prospectId": -3, "hasNewRecords": 1, "prospectRecord": {"name": "Zoë"},
       "prospectChildRecord": [{"prospectChildId": -1}, {"prospectChildId": "-2"}, {"prospectChildId": 5}, {}],
       "fnaData": {"baseRecord": {"sequence": 1, "recordIsNew": true},
                   "individualRecords": [{"i": 1, "recordIsNew": true}, {"i": 2}],
                   "quotesRecords": [{"q": 1, "recordIsNew": 1}],
                   "quotePreferencesRecords": [{"p": 1, "recordIsNew": "true"}],
                   "quoteProductsRecords": [{"r": 1, "recordIsNew": false}]}},
      {"prospectId": 40, "hasNewRecords": 1, "prospectRecord": {"name": "known"},
       "fnaData": {"baseRecord": {"sequence": 2}}},
      {"prospectId": -9, "hasNewRecords": 0, "prospectRecord": {"name": "not flagged"}}])"));

  // Only the negative-numbered contact sends its prospect record. Children go only with a negative
  // id, number or string, not 5 nor the child without one. FNA records go when recordIsNew is
  // true, 1 or "true", not false or absent, so contact 40's base record stays home.
  EXPECT_EQ(store->getNewContactData(), parsed(R"({
      "prospectRecord": [{"name": "Zoë"}],
      "prospectChildRecord": [{"prospectChildId": -1}, {"prospectChildId": "-2"}],
      "mobileFNABaseRecord": [{"sequence": 1, "recordIsNew": true}],
      "mobileFNAIndividualRecord": [{"i": 1, "recordIsNew": true}],
      "mobileFNAQuotesRecord": [{"q": 1, "recordIsNew": 1}],
      "mobileFNAQuotePreferencesRecord": [{"p": 1, "recordIsNew": "true"}],
      "mobileFNAQuoteProductsRecord": []})"));
  // All three added contacts are still dirty after gathering.
  EXPECT_EQ(dirty(DataStore::kContactData).size(), 3u) << "gathering marks nothing clean";
}

TEST_F(BackgroundSyncDataStoreTest, GatheringAppointmentsAnswersTheNewOnesAndCleansOnlyWhenAsked) {
  openStore();
  add(DataStore::kAppointments, parsed(R"([{"apptNbr": -1, "recordIsNew": true}, {"apptNbr": 2}])"));
  Value rows;
  // Only the new appointment is answered, while the out parameter receives both dirty rows.
  EXPECT_EQ(store->getNewApptRecords(false, &rows), parsed(R"([{"apptNbr": -1, "recordIsNew": true}])"));
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(dirty(DataStore::kAppointments).size(), 2u);

  // With cleaning asked for, every dirty appointment is marked clean, the non-new one too.
  EXPECT_EQ(store->getNewApptRecords(true), parsed(R"([{"apptNbr": -1, "recordIsNew": true}])"));
  EXPECT_TRUE(dirty(DataStore::kAppointments).empty()) << "every dirty appointment, not only the new one";
}

TEST_F(BackgroundSyncDataStoreTest, MarksCleanOnlyTheGatheredRowsStillAsTheyWereSent) {
  openStore();
  add(DataStore::kNotes, parsed(R"([{"noteNbr": -1, "recordIsNew": true}, {"noteNbr": -2, "recordIsNew": true}])"));
  Value gathered;
  // Gathers both notes without cleaning, keeping the rows as they were sent.
  store->getNewNoteRecords(false, &gathered);
  // Edited after the request was built, and a third note made meanwhile.
  Error error;
  ASSERT_TRUE(collection(DataStore::kNotes)
                  ->replaceDocuments(
                      Value::array({Value{{"_id", idOf(DataStore::kNotes, "noteNbr", -2)},
                                          {"json", {{"noteNbr", -2}, {"recordIsNew", true}, {"text", "edited"}}}}}),
                      true, &error));
  add(DataStore::kNotes, parsed(R"([{"noteNbr": -3, "recordIsNew": true}])"));

  // Note -1 is unchanged since gathering and is cleaned. Note -2 was edited and -3 was never
  // gathered, so both stay dirty.
  EXPECT_TRUE(store->markGatheredClean(DataStore::kNotes, gathered));
  EXPECT_EQ(
      dirty(DataStore::kNotes),
      parsed(R"([{"noteNbr": -2, "recordIsNew": true, "text": "edited"}, {"noteNbr": -3, "recordIsNew": true}])"));
}

TEST_F(BackgroundSyncDataStoreTest, QapsrDataMapsEachProspectToItsHash) {
  openStore();
  // An empty store answers an empty object, not an empty result.
  EXPECT_EQ(store->getQapsrData(), Value::object());
  add(DataStore::kContactData,
      parsed(
          R"([{"prospectId": 5, "qapsrHash": 112013}, {"prospectId": -7, "qapsrHash": 100000}, {"prospectId": 8}])"));
  const auto hashes = store->getQapsrData();
  ASSERT_TRUE(hashes);
  ASSERT_EQ(hashes->size(), 2u) << hashes->dump();
  // Keys are the prospect ids as strings, negative device ids included.
  EXPECT_EQ(integerValueOf((*hashes)["5"]), 112013);
  EXPECT_EQ(integerValueOf((*hashes)["-7"]), 100000);
}

TEST_F(BackgroundSyncDataStoreTest, ChangeLogAndSyncControlDocument) {
  openStore();
  // With no control document the record is an empty document with an empty json.
  EXPECT_EQ(store->getSyncControlRecord().document(), parsed(R"({"json": {}})"));
  // No control document means the store has not synced; adding one below changes that.
  EXPECT_FALSE(store->hasSynced());
  add(DataStore::kDeltaStore, parsed(R"([{"keyID": "k1", "tableID": 1}, {"keyID": "k2", "tableID": 2}])"));
  add(DataStore::kSyncControl, parsed(R"([{"lastProspectSyncDate": "2026-01-01T00:00:00.000000"}])"));
  EXPECT_TRUE(store->hasSynced());

  EXPECT_EQ(store->getDeltaRecords(), parsed(R"([{"keyID": "k1", "tableID": 1}, {"keyID": "k2", "tableID": 2}])"));
  // Clearing the change log answers true when the collection is open.
  EXPECT_TRUE(store->clearDeltaRecords());
  EXPECT_TRUE(store->getDeltaRecords().empty());

  SyncControlRecord record = store->getSyncControlRecord();
  record.controlRecord()["lastProspectSyncDate"] = "2026-12-14T08:00:00.000001";
  // Writing the record back replaces the one control document rather than adding a second.
  store->syncControlRecord(record);
  EXPECT_EQ(jsons(DataStore::kSyncControl), parsed(R"([{"lastProspectSyncDate": "2026-12-14T08:00:00.000001"}])"));
}

TEST_F(BackgroundSyncDataStoreTest, WithoutOpenCollectionsEveryStepAnswersItsFailureValue) {
  // Without opened collections the merge and write steps answer false, the reads answer empty, the
  // appointment merge answers true, and no sync can start.
  EXPECT_FALSE(store->syncContactDataWithMappings({}, Value::array({1}), {}, {}));
  EXPECT_FALSE(store->syncChildIds(Value::object()));
  EXPECT_TRUE(store->syncApptDataWithMappings({}, Value::array(), {}));
  const Value rows = Value::array();
  EXPECT_FALSE(store->replaceTeamData(&rows));
  EXPECT_FALSE(store->clearDeltaRecords());
  EXPECT_TRUE(store->getDeltaRecords().empty());
  EXPECT_EQ(store->getQapsrData(), Value::object());
  EXPECT_TRUE(store->getNewApptRecords(true).empty());
  EXPECT_FALSE(store->startSync());
  EXPECT_FALSE(store->isSyncInProgress());
}

}  // namespace
}  // namespace qv::test
