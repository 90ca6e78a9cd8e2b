// The store's shared state and its operation queue, on real encrypted stores in temporary folders.

#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "KovaltStoreFixture.h"
#include "tests/Features/Kovalt/Storage/KovaltTestSupport.h"
#include "SharedStoreEnvironment.h"
#include "tests/support/ExpectRaises.h"
#include "tests/support/ForwardingKeychain.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

using KovaltQueueTest = KovaltStoreFixture;

// Schema for the "people" collection: each indexed field with its type, passed to provision and
// provisionCollection.
const Value kPeople = {{"name", "string"}, {"age", "integer"}};

// ---- State -----------------------------------------------------------------------------------------

SharedStoreEnvironment* const sharedStore = SharedStoreEnvironment::registerOnce();

// sharedStore is obtained during namespace-scope initialisation, and its failureBeforeSetUp holds
// the message a use before set-up gave; the test then checks that every path to the process's
// state yields one object.
TEST(KovaltSharedStoreTest, IsSetUpOnceOnTheAppsEnvironmentAndIsOneObjectForEveryThread) {
  // Before its set-up the process's store falls back on nothing process-wide.
  EXPECT_EQ(sharedStore->failureBeforeSetUp,
            "The process's document store is not set up: main() must call Kovalt::setUpShared with the app's "
            "environment before the store is used.");
  ASSERT_TRUE(sharedStore->setUp);

  // Identity is compared by shared_ptr, so each check below proves one object, not equal copies.
  const auto first = KovaltState::shared();
  EXPECT_EQ(Kovalt::sharedInstance().state(), first);
  EXPECT_EQ(first->environment().keychain, sharedStore->app->keychainPointer());
  EXPECT_EQ(first->environment().userDefaults, sharedStore->app->defaultsPointer());
  // The store folder is the app's documents folder joined with "hrkovalt".
  EXPECT_EQ(first->environment().storeFolder(), sharedStore->app->documents() / "hrkovalt");

  // A second set-up is refused and changes nothing.
  TestEnvironment other;
  EXPECT_FALSE(Kovalt::setUpShared(other.kovalt()));
  EXPECT_EQ(KovaltState::shared(), first);
  EXPECT_EQ(first->environment().keychain, sharedStore->app->keychainPointer());

  std::shared_ptr<KovaltState> seen[4];
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and every thread is joined before the slots are read.
  for (auto& s : seen) threads.emplace_back([&s] { s = KovaltState::shared(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, first);
  EXPECT_EQ(first->currentQueue(), nullptr);  // before any open

  // A collection made without a state works on the process's store.
  EXPECT_EQ(KovaltCollection("people").state(), first);
}

// The keychain and the user defaults have no process-wide stand-in: a store made without one fails
// at once, naming it. The members with defaults may stay empty.
TEST(KovaltStateTest, AnEnvironmentWithoutItsKeychainOrUserDefaultsIsRefused) {
  TestEnvironment env;
  struct Case {
    const char* name;
    std::function<void(KovaltEnvironment&)> drop;
    std::string reason;
  };
  const Case cases[] = {
      {"keychain", [](KovaltEnvironment& e) { e.keychain = nullptr; },
       "The store's environment has no keychain (KovaltEnvironment::keychain is required)."},
      {"user defaults", [](KovaltEnvironment& e) { e.userDefaults = nullptr; },
       "The store's environment has no user defaults (KovaltEnvironment::userDefaults is required)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KovaltEnvironment environment = env.kovalt();
    c.drop(environment);
    // Both the state's and the facade's constructors check the environment, so each must throw
    // with the same reason.
    expectRaisesReason<InvalidArgumentException>([&] { KovaltState state(environment); }, c.reason);
    expectRaisesReason<InvalidArgumentException>([&] { Kovalt facade(environment); }, c.reason);
  }

  // Only the two required members are set; everything else keeps its default.
  KovaltEnvironment required;
  required.keychain = env.keychainPointer();
  required.userDefaults = env.defaultsPointer();
  EXPECT_NO_THROW(Kovalt{required});
}

TEST(KovaltStateTest, TableOfOpenCollections) {
  TestEnvironment env;
  KovaltState state(env.kovalt());
  EXPECT_FALSE(state.hasAccessors());
  EXPECT_EQ(state.getCollectionWithName("people"), nullptr);  // before any open
  state._removeAccessor("people");                            // not open: nothing happens
  EXPECT_FALSE(state.hasAccessors());

  auto people = std::make_shared<KovaltCollection>("people");
  // addAccessor answers false for a name already present and keeps the first collection, so the
  // lookup below still returns people.
  EXPECT_TRUE(state.addAccessor(people));
  EXPECT_FALSE(state.addAccessor(std::make_shared<KovaltCollection>("people")));  // the first one stays
  EXPECT_TRUE(state.addAccessor(std::make_shared<KovaltCollection>("orders")));
  EXPECT_EQ(state.getCollectionWithName("people"), people);
  // Names come back in the order the accessors were added.
  EXPECT_EQ(state.accessorNames(), (std::vector<std::string>{"people", "orders"}));

  state._removeAccessor("nobody");
  EXPECT_EQ(state.accessorNames().size(), 2u);
  state._removeAccessor("people");
  EXPECT_EQ(state.getCollectionWithName("people"), nullptr);
  // With one of the two removed, the table is still not empty.
  EXPECT_TRUE(state.hasAccessors());

  state.clearAccessors();
  EXPECT_FALSE(state.hasAccessors());
  EXPECT_TRUE(state.accessorNames().empty());
}

TEST_F(KovaltQueueTest, OneUserAtATimeAndANewQueueAfterClose) {
  auto alice = open("alice");
  provision("people", kPeople);
  // While one user is open, queueForUser answers that queue only for the exact user name and null
  // for any other.
  EXPECT_EQ(state->queueForUser("bob"), nullptr);
  EXPECT_EQ(state->queueForUser("Alice"), nullptr);  // names compare exactly
  EXPECT_EQ(state->currentQueue(), alice);
  EXPECT_EQ(state->queueForUser("alice"), alice);

  // close answers true once; a second close on the same queue answers false.
  EXPECT_TRUE(alice->close());
  EXPECT_EQ(state->currentQueue(), nullptr);
  EXPECT_FALSE(alice->close());  // closed already

  // A new queue knows no schema: a store indexes nothing until the collection is provisioned again.
  auto again = open("alice");
  ASSERT_NE(again, alice);
  Error error;
  // The store succeeds, but the new queue has no schema, so the name column is left empty and
  // reading [name] gives an empty object for Ann.
  ASSERT_EQ(again->store(Value::array({{{"name", "Ann"}}}), "people", false, nullptr, &error).size(), 1u);
  EXPECT_EQ(sql()->findWithQueryParts({}, "people", nullptr, std::string("[name]"))->at(0), Value::object());
  // Provisioning an existing table answers KOV_ALT_PROVISION_TABLE_EXISTS yet still gives the
  // queue the schema, so Bob, the second row, has his name indexed.
  ASSERT_EQ(again->provisionCollection("people", kPeople, Value::object(), 2), KOV_ALT_PROVISION_TABLE_EXISTS);
  ASSERT_EQ(again->store(Value::array({{{"name", "Bob"}}}), "people", false, nullptr, &error).size(), 1u);
  EXPECT_EQ(sql()->findWithQueryParts({}, "people", nullptr, std::string("[name]"))->at(1), Value({{"name", "Bob"}}));
}

// ---- Batch store and replace -----------------------------------------------------------------------

// Five documents whose third fails, with and without a store-wide transaction. A document the
// indexer refuses fails the batch as -20 instead of being counted as stored under id 0.
TEST_F(KovaltQueueTest, BatchStoreStopsAtTheFirstFailure) {
  open();
  provision("people", kPeople);
  struct Case {
    const char* name;
    Value third;
    bool storeWide;
    std::int64_t code;
    std::int64_t rowsAfter;
  };
  // The third document fails either because it carries _remote_id and _remote_rev, which this
  // collection's insert refuses, or because it is not an object. rowsAfter is 0 when the batch
  // rolls back on its own and 2 when the caller's transaction keeps a and b.
  const Case cases[] = {
      {"insert fails",
       {{"name", "x"}, {"_remote_id", "r"}, {"_remote_rev", "1"}},
       false,
       KOV_ALT_PERSISTENT_STORE_FAILURE,
       0},
      {"insert fails, store-wide",
       {{"name", "x"}, {"_remote_id", "r"}, {"_remote_rev", "1"}},
       true,
       KOV_ALT_PERSISTENT_STORE_FAILURE,
       2},
      {"not a document", 42, false, KOV_ALT_INVALID_JSON_STRUCTURE, 0},
      {"not a document, store-wide", "text", true, KOV_ALT_INVALID_JSON_STRUCTURE, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty table and an empty log, so the row and log counts belong to
    // that case alone.
    ASSERT_TRUE(queue->clearTable("people"));
    logs->clear();
    Value documents = Value::array({{{"name", "a"}}, {{"name", "b"}}, c.third, {{"name", "d"}}, {{"name", "e"}}});
    if (c.storeWide) {
      ASSERT_EQ(queue->startStoreWideTransaction(), 0);
    }
    Error error;
    // rolledBack starts true so that the store-wide cases prove the call sets it to false.
    bool rolledBack = true;
    const Value ids = queue->store(documents, "people", true, nullptr, &error, &rolledBack);
    // Only the ids of a and b come back: the two documents stored before the failure.
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.domain, KOV_ALT_EXCEPTION);
    // Inside the caller's store-wide transaction the rows stored before the failure stay.
    EXPECT_EQ(rolledBack, !c.storeWide);
    EXPECT_EQ(rows("people"), c.rowsAfter);
    if (c.storeWide) {
      // Rolling back the caller's transaction removes the two rows the batch left.
      ASSERT_EQ(queue->rollbackStoreWideTransaction(), 0);
      EXPECT_EQ(rows("people"), 0);
    }
    // Exactly one failure line names this code and collection. It counts two documents done and
    // gives the failing position counted from 1, as 3 of 5, without logging the document's
    // content.
    const auto lines = logs->matching(", code: " + std::to_string(c.code) + ", collection name: people");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("numWorked: 2"), std::string::npos) << lines[0].message;
    EXPECT_TRUE(logs->contains("object to store: position 3 of 5"));
    EXPECT_TRUE(logsFreeOf("\"x\""));
  }
}

TEST_F(KovaltQueueTest, EmptyBatchesAndBatchesInsideAStoreWideTransaction) {
  open();
  provision("people", kPeople);
  Error error;
  // An empty batch stores nothing and sets no error code, and an empty replace batch replaces zero
  // documents.
  EXPECT_TRUE(queue->store(Value::array(), "people", true, nullptr, &error).empty());
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(queue->replaceDocument(Value::array(), "people", nullptr, true), 0);

  // The batches issue no BEGIN of their own inside the caller's transaction (a nested BEGIN fails).
  ASSERT_EQ(queue->startStoreWideTransaction(), 0);
  // Inside the caller's transaction both batches succeed, which they could not if either issued
  // its own BEGIN.
  const Value ids = queue->store(Value::array({{{"name", "a"}}, {{"name", "b"}}}), "people", true, nullptr, &error);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(
      queue->replaceDocument(Value::array({{{"_id", ids[0]}, {"json", {{"name", "c"}}}}}), "people", nullptr, true), 1);
  // The rollback undoes both the stored rows and the replacement, leaving the table empty.
  ASSERT_EQ(queue->rollbackStoreWideTransaction(), 0);
  EXPECT_EQ(rows("people"), 0);
}

TEST_F(KovaltQueueTest, StoreWideTransactionCodes) {
  open();
  provision("people", kPeople);
  // Commit or rollback with no transaction started answer KOV_ALT_NO_TRANSACTION_IN_PROGRESS.
  EXPECT_EQ(queue->commitStoreWideTransaction(), KOV_ALT_NO_TRANSACTION_IN_PROGRESS);
  EXPECT_EQ(queue->rollbackStoreWideTransaction(), KOV_ALT_NO_TRANSACTION_IN_PROGRESS);
  ASSERT_EQ(queue->startStoreWideTransaction(), 0);
  EXPECT_TRUE(state->_isTransactionInProgress());
  // A second start while one is open is refused with KOV_ALT_TRANSACTION_IN_PROGRESS and leaves
  // the first one open.
  EXPECT_EQ(queue->startStoreWideTransaction(), KOV_ALT_TRANSACTION_IN_PROGRESS);
  queue->store(Value::array({{{"name", "a"}}}), "people", true, nullptr, nullptr);
  // Committing keeps the row and clears the flag.
  ASSERT_EQ(queue->commitStoreWideTransaction(), 0);
  EXPECT_FALSE(state->_isTransactionInProgress());
  EXPECT_EQ(rows("people"), 1);

  // BEGIN refused by the engine (a transaction the flag knows nothing of): -43 and the flag clear.
  ASSERT_TRUE(sql()->startTransaction());
  EXPECT_EQ(queue->startStoreWideTransaction(), KOV_ALT_TRANSACTION_FAILURE);
  EXPECT_FALSE(state->_isTransactionInProgress());
  // The direct transaction is rolled back so the connection is left without one.
  ASSERT_TRUE(sql()->rollbackTransaction());
}

TEST_F(KovaltQueueTest, ABatchWhoseBeginFailsWritesNothing) {
  open();
  provision("people", kPeople);
  Error error;
  // One committed row, a, to check against after the failed batches.
  const Value ids = queue->store(Value::array({{{"name", "a"}}}), "people", true, nullptr, &error);
  ASSERT_EQ(ids.size(), 1u);

  // A transaction on the connection that the flag does not know of makes the batch's BEGIN fail.
  ASSERT_TRUE(sql()->startTransaction());
  // The failed BEGIN answers no ids and KOV_ALT_PERSISTENT_STORE_FAILURE, and writes no row.
  EXPECT_TRUE(queue->store(Value::array({{{"name", "b"}}}), "people", true, nullptr, &error).empty());
  EXPECT_EQ(error.code, KOV_ALT_PERSISTENT_STORE_FAILURE);
  EXPECT_EQ(rows("people"), 1);
  Value failures = Value::array();
  // A replace batch fails the same way with -1, and the failures list stays empty because no
  // single document was at fault.
  EXPECT_EQ(
      queue->replaceDocument(Value::array({{{"_id", ids[0]}, {"json", {{"name", "z"}}}}}), "people", &failures, false),
      -1);
  EXPECT_TRUE(failures.empty());
  ASSERT_TRUE(sql()->rollbackTransaction());
  // After the outside transaction is rolled back, one row still holds a, so neither batch wrote
  // anything.
  EXPECT_EQ(rows("people"), 1);
  EXPECT_EQ(sql()->findWithQueryParts({}, "people", nullptr, std::string("[name]"))->at(0), Value({{"name", "a"}}));
}

// A reader on a second connection holds its lock past the busy timeout, so the batch's COMMIT fails:
// the batch is rolled back and fails instead of answering ids of rows that were never committed.
TEST_F(KovaltQueueTest, ABatchWhoseCommitFailsIsRolledBack) {
  // A 1 ms busy timeout makes the commit give up quickly while the reader holds its lock.
  open("alice", std::chrono::milliseconds(1));
  provision("people", kPeople);
  Error error;
  const Value stored = queue->store(Value::array({{{"name", "a"}}}), "people", true, nullptr, &error);
  ASSERT_EQ(stored.size(), 1u);

  // The reader opens the same file and keys it with the store's data-protection key as hex text.
  auto dpk = KovaltSecurityManager("alice", keychain).getDPK(kPassword);
  ASSERT_TRUE(dpk);
  SqliteConnection reader;
  ASSERT_TRUE(reader.open((testEnvironment.documents() / "hrkovalt" / "alice.sqlite").string()).ok());
  ASSERT_TRUE(reader.keyWithHex(SecretString(*dpk)).ok());
  ASSERT_TRUE(reader.exec("BEGIN").ok());
  ASSERT_TRUE(reader.exec("SELECT count(*) FROM 'people'").ok());  // holds a shared lock until COMMIT

  // rolledBack starts false so the check below proves the call set it.
  bool rolledBack = false;
  queue->store(Value::array({{{"name", "b"}}, {{"name", "c"}}}), "people", true, nullptr, &error, &rolledBack);
  EXPECT_EQ(error.code, KOV_ALT_PERSISTENT_STORE_FAILURE);
  EXPECT_TRUE(rolledBack);
  // The replace batch meets the same commit failure and answers -1 with nothing listed.
  Value failures = Value::array();
  EXPECT_EQ(queue->replaceDocument(Value::array({{{"_id", stored[0]}, {"json", {{"name", "z"}}}}}), "people", &failures,
                                   false),
            -1);
  EXPECT_TRUE(failures.empty());

  // Once the reader commits, only the first row, a, is in the table: b, c and z were all rolled
  // back.
  ASSERT_TRUE(reader.exec("COMMIT").ok());
  EXPECT_EQ(rows("people"), 1);
  EXPECT_EQ(sql()->findWithQueryParts({}, "people", nullptr, std::string("[name]"))->at(0), Value({{"name", "a"}}));
  // The connection was left without a transaction: the next batch commits.
  error = Error();
  EXPECT_EQ(queue->store(Value::array({{{"name", "d"}}}), "people", true, nullptr, &error).size(), 1u);
  EXPECT_EQ(error.code, 0);
}

TEST_F(KovaltQueueTest, BatchReplaceStopsAtTheFirstFailure) {
  open();
  provision("people", kPeople);
  // Documents a and b are stored first. Every case replaces a with z and then fails on its second
  // entry.
  const Value ids = queue->store(Value::array({{{"name", "a"}}, {{"name", "b"}}}), "people", false, nullptr, nullptr);
  ASSERT_EQ(ids.size(), 2u);
  struct Case {
    const char* name;
    Value second;
    bool storeWide;
    bool failureListed;
    const char* firstAfter;
  };
  // A missing _id is listed in failures, and an entry whose json is not an object fails without
  // being listed. firstAfter is the first row's name after the call: a when the batch rolled back,
  // z when the caller's transaction keeps the replacement.
  const Case cases[] = {
      {"missing document", {{"_id", 999}, {"json", {{"name", "m"}}}}, false, true, "a"},
      {"missing document, store-wide", {{"_id", 999}, {"json", {{"name", "m"}}}}, true, true, "z"},
      {"indexer refuses", {{"_id", ids[1]}, {"json", 7}}, false, false, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.storeWide) {
      ASSERT_EQ(queue->startStoreWideTransaction(), 0);
    }
    Value failures = Value::array();
    const Value batch = Value::array({{{"_id", ids[0]}, {"json", {{"name", "z"}}}}, c.second});
    EXPECT_EQ(queue->replaceDocument(batch, "people", &failures, false), -1);
    EXPECT_EQ(failures, c.failureListed ? Value::array({c.second}) : Value::array());
    EXPECT_EQ(sql()->findWithQueryParts({}, "people", nullptr, std::string("[name]"))->at(0),
              Value({{"name", c.firstAfter}}));
    if (c.storeWide) {
      // This rollback undoes z, so the next case again starts from a.
      ASSERT_EQ(queue->rollbackStoreWideTransaction(), 0);
    }
  }
}

// Values given with an add join the document's own in one set, under the rule the indexer keeps:
// a text never equals a number, so "5" joins 5 while 5 does not.
TEST_F(KovaltQueueTest, AdditionalIndexValuesJoinTheDocumentsSet) {
  open();
  provision("codes", {{"code", "string"}}, 0, {{"tag", "string"}});
  struct Case {
    const char* name;
    Value additional;
    const char* codeColumn;
    const char* tagColumn;
  };
  // codeColumn is the indexed text for code. It is the document's 5 alone when the added value
  // equals it, and both values joined by -@- as "5-@-5" when the text "5" is added. An empty
  // tagColumn means no tag value is expected.
  const Case cases[] = {
      {"same number", {{"code", 5}}, "5", ""},
      {"text of the number", {{"code", "5"}}, "5-@-5", ""},
      {"another field", {{"tag", "t"}}, "5", "t"},
      {"none", nullptr, "5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case stores a new document with code 5 and passes the case's values as the additional
    // ones.
    const Value ids = queue->store(Value::array({{{"code", 5}}}), "codes", false, c.additional, nullptr);
    ASSERT_EQ(ids.size(), 1u);
    KovaltQueryPart part;
    // A part holding only the new id selects just that document.
    part.idsList().push_back(ids[0]);
    auto found = queue->searchCollection("codes", {part}, nullptr, 0);
    ASSERT_TRUE(found && found->size() == 1);
    EXPECT_EQ((*found)[0].value("code", Value()), c.codeColumn);
    // An empty tagColumn becomes an absent value, so the check expects no tag.
    EXPECT_EQ((*found)[0].value("tag", Value()), *c.tagColumn ? Value(c.tagColumn) : Value());
  }
}

TEST_F(KovaltQueueTest, FindsWithEveryColumnAnswerRevisionsAsText) {
  open();
  // Unlike people, this collection is provisioned with 1 and accepts _remote_id and _remote_rev in
  // a stored document.
  provision("synced", {{"name", "string"}}, 1);
  const Value ids =
      queue->store(Value::array({{{"name", "a"}, {"_remote_id", "r-1"}, {"_remote_rev", "3"}}, {{"name", "b"}}}),
                   "synced", true, nullptr, nullptr);
  ASSERT_EQ(ids.size(), 2u);
  auto rows = queue->searchCollection("synced", {}, nullptr, 1);
  ASSERT_TRUE(rows && rows->size() == 2);
  // The revision given as "3" comes back as text, and the document without remote fields answers
  // empty strings for both.
  EXPECT_EQ((*rows)[0]["_remote_id"], "r-1");
  EXPECT_EQ((*rows)[0]["_remote_rev"], "3");
  EXPECT_EQ((*rows)[1]["_remote_id"], "");
  EXPECT_EQ((*rows)[1]["_remote_rev"], "");

  KovaltQueryOptions countOnly;
  countOnly.set_count(true);
  // With count set, the find answers an array holding the row count as text, "2".
  EXPECT_EQ(queue->searchCollection("synced", {}, &countOnly, 1), Value::array({"2"}));
}

// ---- Keys and passwords ----------------------------------------------------------------------------

TEST_F(KovaltQueueTest, WrongPasswordLeavesTheConnectionAlone) {
  open();
  provision("people", kPeople);
  queue->store(Value::array({{{"name", "a"}}}), "people", false, nullptr, nullptr);
  ASSERT_TRUE(queue->close());

  // The reopened queue is not keyed yet, so setDatabaseKey is the first call to touch the file.
  auto reopened = state->queueForUser("alice");
  logs->clear();
  EXPECT_FALSE(reopened->setDatabaseKey(SecretString("wrong horse")));
  EXPECT_FALSE(reopened->sqlLayer()->dbHasBeenKeyed());
  // The log gives the password's length, 11 for "wrong horse", and both user names, but never the
  // password text.
  EXPECT_TRUE(logs->contains("Invalid password, pwd length: 11, security manager username: alice, username: alice"));
  EXPECT_TRUE(logsFreeOf("wrong horse"));

  // After the failed try the connection still takes the right key, and the table provisioned
  // before the close is found.
  EXPECT_TRUE(reopened->setDatabaseKey(SecretString(kPassword)));
  EXPECT_EQ(reopened->provisionCollection("people", kPeople, Value::object(), 2), KOV_ALT_PROVISION_TABLE_EXISTS);
}

TEST_F(KovaltQueueTest, ChangedPasswordOpensTheSameFile) {
  open();
  provision("people", kPeople);
  queue->store(Value::array({{{"name", "a"}}}), "people", false, nullptr, nullptr);
  // A wrong old password refuses the change.
  EXPECT_FALSE(queue->changePassword(SecretString("wrong horse"), SecretString("new horse"), "alice"));
  ASSERT_TRUE(queue->changePassword(SecretString(kPassword), SecretString("new horse"), "alice"));
  ASSERT_TRUE(queue->close());

  auto reopened = state->queueForUser("alice");
  // After the change the old password is refused, and the new one opens the same file, which still
  // holds its one row.
  EXPECT_FALSE(reopened->setDatabaseKey(SecretString(kPassword)));
  ASSERT_TRUE(reopened->setDatabaseKey(SecretString("new horse")));
  EXPECT_EQ(reopened->count("people"), 1);
  // No password text, wrong or new, reaches the log.
  EXPECT_TRUE(logsFreeOf("horse"));
}

// A keychain whose delete fails, or that calls back into the queue from the work running on it.
class ScriptedKeychain : public ForwardingKeychain {
 public:
  using ForwardingKeychain::ForwardingKeychain;
  // With removeStatus set, every remove answers it without reaching the wrapped keychain;
  // otherwise the call is forwarded.
  OSStatus remove(const Value& query) override { return removeStatus ? *removeStatus : inner().remove(query); }
  // onRead runs before each read is forwarded, which lets a test run code while the queue is
  // inside its own work.
  OSStatus copyMatching(const Value& query, Value* result) override {
    if (onRead) onRead();
    return inner().copyMatching(query, result);
  }
  std::optional<OSStatus> removeStatus;
  std::function<void()> onRead;
};

TEST_F(KovaltQueueTest, DestroyRemovesKeysThenTheFolder) {
  auto scripted = std::make_shared<ScriptedKeychain>(keychain);
  keychain = nullptr;
  KovaltEnvironment env = environment();
  env.keychain = scripted;
  state = std::make_shared<KovaltState>(env);
  queue = state->queueForUser("alice");  // no key record: a plain store
  provision("people", kPeople);
  const auto storeFolder = testEnvironment.documents() / "hrkovalt";

  scripted->removeStatus = errSecNotAvailable;
  // A failing keychain delete stops destroy before the folder is removed.
  EXPECT_EQ(queue->destroy(), KOV_ALT_DESTROY_REMOVE_KEYS_FAILED);
  EXPECT_TRUE(std::filesystem::exists(storeFolder));

  scripted->removeStatus.reset();  // nothing to delete is no failure
  // With deletes forwarded again, destroy answers KOV_ALT_RC_OK and removes the store folder.
  EXPECT_EQ(queue->destroy(), KOV_ALT_RC_OK);
  EXPECT_FALSE(std::filesystem::exists(storeFolder));
}

// ---- The operation queue ---------------------------------------------------------------------------

// Work on the queue that calls the queue again would wait for itself; it throws instead, and the
// queue goes on serving.
TEST_F(KovaltQueueTest, ReentrantCallThrowsInsteadOfDeadlocking) {
  auto scripted = std::make_shared<ScriptedKeychain>(keychain);
  KovaltEnvironment env = environment();
  env.keychain = scripted;
  state = std::make_shared<KovaltState>(env);
  // The key record is made through the unwrapped keychain, so the hook plays no part in it.
  KovaltSecurityManager("alice", keychain).generateAndStoreDpkUsingPassword(kPassword, kSalt);
  queue = state->queueForUser("alice");

  // The hook calls back into the queue from work already running on it: the keychain read inside
  // setDatabaseKey.
  scripted->onRead = [this] { queue->isOpen(); };
  // The nested call throws InternalInconsistencyException, which reaches the outer caller.
  EXPECT_THROW(queue->setDatabaseKey(SecretString(kPassword)), InternalInconsistencyException);
  scripted->onRead = nullptr;
  // With the hook cleared, the queue still answers and keying succeeds.
  EXPECT_TRUE(queue->isOpen());
  EXPECT_TRUE(queue->setDatabaseKey(SecretString(kPassword)));
}

// A holder of the queue across its close gets failure values, and nothing freed is touched (the
// sanitizer build watches).
TEST_F(KovaltQueueTest, OperationsThroughAClosedQueueAnswerFailure) {
  auto held = open();
  provision("people", kPeople);
  const Value ids = held->store(Value::array({{{"name", "a"}}}), "people", true, nullptr, nullptr);
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(held->close());
  // Close drops the SQL layer, so the held queue has no connection.
  EXPECT_EQ(held->sqlLayer(), nullptr);

  const Value doc = {{"_id", ids[0]}, {"json", {{"name", "b"}}}};
  Error error;
  // A store through the closed queue answers no ids and KOV_ALT_DATABASE_NOT_OPEN.
  EXPECT_TRUE(held->store(Value::array({{{"name", "b"}}}), "people", true, nullptr, &error).empty());
  EXPECT_EQ(error.code, KOV_ALT_DATABASE_NOT_OPEN);
  struct Case {
    const char* name;
    std::function<bool()> answersFailure;
  };
  // Each case answers true when the operation gives its own failure value: false, null, -1, a
  // negative code, an empty list, NoRow, NotBegun or KOV_ALT_DATABASE_NOT_OPEN.
  const Case cases[] = {
      {"isOpen", [&] { return !held->isOpen(); }},
      {"isStoreEncrypted", [&] { return !held->isStoreEncrypted(); }},
      {"provision", [&] { return held->provisionCollection("people", kPeople, nullptr, 2) < 0; }},
      {"replace", [&] { return held->replaceDocument(Value::array({doc}), "people", nullptr, false) == -1; }},
      {"remove",
       [&] {
         return held->removeFromCollection("people", {{"_id", ids[0]}}, KovaltMatch::Exact, true) == -1;
       }},
      {"find", [&] { return !held->searchCollection("people", {}, nullptr); }},
      {"find every column", [&] { return !held->searchCollection("people", {}, nullptr, 0); }},
      {"count", [&] { return held->count("people") == -1; }},
      {"dirty count", [&] { return held->dirtyCount("people") == -1; }},
      {"is dirty", [&] { return !held->isDirty(ids[0].get<std::int32_t>(), "people"); }},
      {"all dirty", [&] { return held->allDirtyInCollection("people").empty(); }},
      {"mark clean",
       [&] { return held->markClean(ids[0].get<std::int32_t>(), "people", "add") == KovaltRowWrite::NoRow; }},
      {"one unit", [&] { return held->runAsOneUnit([] { return true; }) == KovaltQueue::Unit::NotBegun; }},
      {"drop", [&] { return !held->dropTable("people"); }},
      {"clear", [&] { return !held->clearTable("people"); }},
      {"set key", [&] { return !held->setDatabaseKey(SecretString(kPassword)); }},
      {"change password", [&] { return !held->changePassword(SecretString(kPassword), SecretString("x"), "alice"); }},
      {"start", [&] { return held->startStoreWideTransaction() == KOV_ALT_DATABASE_NOT_OPEN; }},
      {"commit", [&] { return held->commitStoreWideTransaction() == KOV_ALT_DATABASE_NOT_OPEN; }},
      {"rollback", [&] { return held->rollbackStoreWideTransaction() == KOV_ALT_DATABASE_NOT_OPEN; }},
      {"destroy", [&] { return held->destroy() == KOV_ALT_DATABASE_NOT_OPEN; }},
      {"close", [&] { return !held->close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.answersFailure());
  }
  // Nothing was destroyed, and the row written before the close is still there.
  EXPECT_TRUE(KovaltSecurityManager("alice", keychain).isKeyChainFullyPopulated());
  // A fresh open finds the row stored before the close.
  open();
  EXPECT_EQ(queue->count("people"), 1);
}

// One thread stores batches while another finds: every find sees whole batches only, since each
// batch is one piece of work on the queue.
TEST_F(KovaltQueueTest, TwoThreadsShareOneQueue) {
  open();
  provision("people", kPeople);
  constexpr int kBatches = 20;
  constexpr int kBatchSize = 5;
  // The latch holds both threads until each has arrived, so the stores and the finds overlap.
  std::latch start(2);
  // seen is written only by the reader thread and read only after both joins.
  std::vector<std::int64_t> seen;
  std::thread writer([&] {
    start.arrive_and_wait();
    for (int b = 0; b < kBatches; ++b) {
      Value batch = Value::array();
      // Each batch holds kBatchSize documents, named p0 to p19 by batch, with ages 0 to 4.
      for (int i = 0; i < kBatchSize; ++i) batch.push_back({{"name", "p" + std::to_string(b)}, {"age", i}});
      EXPECT_EQ(queue->store(batch, "people", true, nullptr, nullptr).size(), static_cast<std::size_t>(kBatchSize));
    }
  });
  std::thread reader([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kBatches; ++i) {
      // A failing ASSERT here ends only the reader's lambda, not the test.
      auto rows = queue->searchCollection("people", {}, nullptr);
      ASSERT_TRUE(rows);
      seen.push_back(static_cast<std::int64_t>(rows->size()));
    }
  });
  writer.join();
  reader.join();
  // Every count a find saw is a multiple of 5, from 0 through 100, so no find saw part of a batch.
  for (const auto n : seen) EXPECT_EQ(n % kBatchSize, 0) << n;
  // 20 batches of 5 leave 100 rows.
  EXPECT_EQ(queue->count("people"), kBatches * kBatchSize);
}

}  // namespace
}  // namespace qv::test
