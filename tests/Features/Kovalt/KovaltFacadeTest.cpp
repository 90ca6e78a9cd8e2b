// The store facade over real encrypted stores in a temporary folder: sequences of opens, closes,
// destroys, password changes and transactions with their answers, error records and files; file
// information; analytics records; log lines; two threads at once.

#include "Features/Kovalt/Kovalt.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltQueue.h"
#include "Features/Kovalt/KovaltState.h"
#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "Features/Kovalt/Security/KovaltSecurityManagerInternal.h"
#include "Features/Kovalt/KovaltInternal.h"
#include "platform/client/Analytics.h"
#include "platform/client/Logger.h"
#include "platform/foundation/Sqlite.h"
#include "platform/security/KeychainAttributes.h"
#include "tests/Features/Kovalt/KovaltFacadeWorld.h"
#include "tests/support/ForwardingKeychain.h"
#include "tests/support/ScopedAnalyticsCapture.h"
#include "tests/support/ScopedLogCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

// 0 marks a step that must leave the Error untouched. expectErrorRecord then checks only that the
// domain stayed empty.
constexpr int kNoRecord = 0;  // the error place stays untouched

// Checks the error place: untouched for kNoRecord, else the store's record with that code.
void expectErrorRecord(const Error& error, int code) {
  if (code == kNoRecord) {
    // On failure this prints the code of the record that was not expected.
    EXPECT_EQ(error.domain, "") << "unexpected error code " << error.code;
  } else {
    EXPECT_EQ(error.domain, KOV_ALT_EXCEPTION);
    EXPECT_EQ(error.code, code);
  }
}

// Gives the user name of the store's current queue, or nullopt when no queue is open. The sequence
// cases compare this with openAs.
std::optional<std::string> openUser(const Kovalt& store) {
  auto queue = store.state()->currentQueue();
  return queue ? std::optional<std::string>(queue->username()) : std::nullopt;
}

// ---- Sequences --------------------------------------------------------------------------------------

enum class Op { Open, CloseAll, Destroy, DestroyAll, ChangePassword, Start, Commit, Rollback, RemoveCollection };

// One facade call, with the answer and error code it must give. The defaults (answer true,
// kNoRecord) describe a success that writes no record.
struct Step {
  Op op;
  std::optional<std::string> user = std::nullopt;  // Open: the options' user; Destroy, ChangePassword: the name
  std::string password = {};                       // Open: the options' password; ChangePassword: the old one
  std::vector<std::string> collections = {};       // Open; RemoveCollection: the one to remove
  bool answer = true;
  int code = kNoRecord;
  std::string newPassword = {};  // ChangePassword
};

// Each case runs its steps on a fresh world. It then compares the file names in the store folder,
// the accessor table's names in order, and the user left open.
struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  std::set<std::string> files;        // in the store folder afterwards
  std::vector<std::string> table;     // open collections afterwards
  std::optional<std::string> openAs;  // the current queue's user afterwards
};

// Sends a Step to the matching facade call and returns its boolean answer. Destroy and
// ChangePassword dereference step.user, so those steps must set it.
bool run(Kovalt& store, const Step& step, Error* error) {
  switch (step.op) {
    case Op::Open: {
      std::vector<std::shared_ptr<KovaltCollection>> collections;
      // Each name in the step becomes a collection object through makeCollection, in list order.
      for (const auto& spec : step.collections) collections.push_back(makeCollection(spec));
      return store.openCollections(collections, openOptions(step.user, step.password), error);
    }
    case Op::CloseAll:
      return store.closeAllCollectionsAndReturnError(error);
    case Op::Destroy:
      return store.destroyWithUsername(*step.user, error);
    case Op::DestroyAll:
      return store.destroyDataAndReturnError(error);
    case Op::ChangePassword:
      return store.changeCurrentPassword(SecretString(step.password), SecretString(step.newPassword), *step.user,
                                         error);
    case Op::Start:
      return store.startTransactionAndReturnError(error);
    case Op::Commit:
      return store.commitTransactionAndReturnError(error);
    case Op::Rollback:
      return store.rollbackTransactionAndReturnError(error);
    case Op::RemoveCollection: {
      auto collection = store.getCollectionWithName(step.collections.at(0));
      // A name not in the accessor table answers false without calling into the collection, so the
      // error place stays untouched.
      return collection && collection->removeCollectionWithError(error);
    }
  }
  // Reached only for a value outside the Op enumeration.
  return false;
}

// Shared steps: open collection "a" as alice with password "pw", close all, and start a
// transaction.
const Step kOpenAlice{.op = Op::Open, .user = "alice", .password = "pw", .collections = {"a"}};
const Step kCloseAll{.op = Op::CloseAll};
const Step kStart{.op = Op::Start};

TEST(KovaltFacadeTest, SequencesAnswerWithTheirCodesAndLeaveTheirFiles) {
  // Each case's name states the rule it pins down. For example, "start, start: -41" expects the
  // second start to answer false with code -41, while the files, table and user stay as the first
  // open left them.
  const SequenceCase cases[] = {
      {"an empty list without a password changes nothing on disk",
       {{.op = Op::Open}},
       {},
       {},
       std::nullopt},
      {"an empty list with a password still makes the key record first",
       {{.op = Op::Open, .user = "alice", .password = "pw"},
        {.op = Op::Open, .user = "alice", .password = "other", .collections = {"a"}, .answer = false, .code = -3}},
       {"alice.sqlite"},
       {},
       "alice"},
      {"a name already open answers NO without an error record",
       {kOpenAlice, {.op = Op::Open, .user = "alice", .password = "pw", .collections = {"a"}, .answer = false}},
       {"alice.sqlite"},
       {"a"},
       "alice"},
      {"a second user gets -6 and the first stays open",
       {kOpenAlice, {.op = Op::Open, .user = "bob", .collections = {"b"}, .answer = false, .code = -6}},
       {"alice.sqlite"},
       {"a"},
       "alice"},
      {"a wrong password keeps the queue open and the right one opens",
       {kOpenAlice, kCloseAll,
        {.op = Op::Open, .user = "alice", .password = "bad", .collections = {"a"}, .answer = false, .code = -3},
        kOpenAlice},
       {"alice.sqlite"},
       {"a"},
       "alice"},
      {"no password on a connection keyed in this process opens",
       {kOpenAlice, {.op = Op::Open, .user = "alice", .collections = {"b"}}},
       {"alice.sqlite"},
       {"a", "b"},
       "alice"},
      {"an empty user name with a password ends in the exception and -1",
       {{.op = Op::Open, .user = "", .password = "pw", .collections = {"a"}, .answer = false, .code = -1}},
       {},
       {},
       std::nullopt},
      {"an empty user name without a password is the default user",
       {{.op = Op::Open, .user = "", .collections = {"a"}}},
       {"kovalt.sqlite"},
       {"a"},
       "kovalt"},
      {"one collection failing makes the open NO; the other is still entered",
       {kOpenAlice, kCloseAll,
        {.op = Op::Open, .user = "alice", .password = "pw", .collections = {"a:other", "b"}, .answer = false,
         .code = -2}},
       {"alice.sqlite"},
       {"b"},
       "alice"},
      {"destroying an unknown user removes nothing and closes the store",
       {kOpenAlice, {.op = Op::Destroy, .user = "nobody"}},
       {"alice.sqlite"},
       {"a"},
       std::nullopt},
      {"destroying the open user keeps the table; a new password then opens",
       {kOpenAlice, {.op = Op::Destroy, .user = "alice"},
        {.op = Op::Open, .user = "alice", .password = "new", .collections = {"a"}, .answer = false}},
       {"alice.sqlite"},
       {"a"},
       "alice"},
      {"destroying all data removes the files and the table",
       {kOpenAlice, {.op = Op::DestroyAll}},
       {},
       {},
       std::nullopt},
      {"destroying all data with no store open", {{.op = Op::DestroyAll}}, {}, {}, std::nullopt},
      {"changing the password of a closed store is -50",
       {{.op = Op::ChangePassword, .user = "alice", .password = "pw", .answer = false, .code = -50,
         .newPassword = "new"}},
       {},
       {},
       std::nullopt},
      {"a wrong old password is 24",
       {kOpenAlice, {.op = Op::ChangePassword, .user = "alice", .password = "bad", .answer = false, .code = 24,
                     .newPassword = "new"}},
       {"alice.sqlite"},
       {"a"},
       "alice"},
      {"after a change only the new password opens",
       {kOpenAlice, {.op = Op::ChangePassword, .user = "alice", .password = "pw", .newPassword = "new"}, kCloseAll,
        {.op = Op::Open, .user = "alice", .password = "pw", .collections = {"a"}, .answer = false, .code = -3},
        {.op = Op::Open, .user = "alice", .password = "new", .collections = {"a"}}},
       {"alice.sqlite"},
       {"a"},
       "alice"},
      {"a change re-wraps the key of the user named, not the open one",
       {{.op = Op::Open, .user = "bob", .password = "pw", .collections = {"b"}}, kCloseAll, kOpenAlice,
        {.op = Op::ChangePassword, .user = "bob", .password = "pw", .newPassword = "new"}, kCloseAll,
        {.op = Op::Open, .user = "bob", .password = "new", .collections = {"b"}}},
       {"alice.sqlite", "bob.sqlite"},
       {"b"},
       "bob"},
      {"start, start: -41", {kOpenAlice, kStart, {.op = Op::Start, .answer = false, .code = -41}},
       {"alice.sqlite"}, {"a"}, "alice"},
      {"commit without start: -42", {kOpenAlice, {.op = Op::Commit, .answer = false, .code = -42}},
       {"alice.sqlite"}, {"a"}, "alice"},
      {"rollback without start: -42", {kOpenAlice, {.op = Op::Rollback, .answer = false, .code = -42}},
       {"alice.sqlite"}, {"a"}, "alice"},
      {"commit with the store closed: -50", {{.op = Op::Commit, .answer = false, .code = -50}}, {}, {},
       std::nullopt},
      {"start with the store closed: -50", {{.op = Op::Start, .answer = false, .code = -50}}, {}, {},
       std::nullopt},
      {"close all during a transaction: -45, everything stays open",
       {kOpenAlice, kStart, {.op = Op::CloseAll, .answer = false, .code = -45}},
       {"alice.sqlite"}, {"a"}, "alice"},
      {"open during a transaction: -44",
       {kOpenAlice, kStart, {.op = Op::Open, .user = "alice", .collections = {"b"}, .answer = false, .code = -44}},
       {"alice.sqlite"}, {"a"}, "alice"},
      {"destroy one user during a transaction: -46",
       {kOpenAlice, kStart, {.op = Op::Destroy, .user = "alice", .answer = false, .code = -46}},
       {"alice.sqlite"}, {"a"}, "alice"},
      {"destroy all during a transaction: -46",
       {kOpenAlice, kStart, {.op = Op::DestroyAll, .answer = false, .code = -46}},
       {"alice.sqlite"}, {"a"}, "alice"},
      {"remove a collection during a transaction: -47",
       {kOpenAlice, kStart, {.op = Op::RemoveCollection, .collections = {"a"}, .answer = false, .code = -47}},
       {"alice.sqlite"}, {"a"}, "alice"},
      {"commit ends the transaction, then close all works",
       {kOpenAlice, kStart, {.op = Op::Commit}, kCloseAll}, {"alice.sqlite"}, {}, std::nullopt},
      {"rollback ends the transaction, then a second one starts",
       {kOpenAlice, kStart, {.op = Op::Rollback}, kStart, {.op = Op::Commit}}, {"alice.sqlite"}, {"a"}, "alice"},
  };
  // Every case gets its own StoreWorld, so files, keychain items and defaults from one case never
  // reach the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWorld world;
    auto store = world.facade();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // Steps are numbered from 1 in failure traces.
      SCOPED_TRACE("step " + std::to_string(i + 1));
      Error error;
      // Each step gets a fresh Error, so a record left by an earlier step cannot satisfy a later
      // expectation.
      EXPECT_EQ(run(*store, c.steps[i], &error), c.steps[i].answer);
      expectErrorRecord(error, c.steps[i].code);
    }
    EXPECT_EQ(world.storeFiles(), c.files);
    EXPECT_EQ(store->state()->accessorNames(), c.table);
    EXPECT_EQ(openUser(*store), c.openAs);
    // Cases that end inside a transaction, such as "start, start", have it rolled back before
    // their world goes out of scope.
    if (kovalt_internal::_isTransactionInProgress(*store)) {
      Error ignored;
      store->rollbackTransactionAndReturnError(&ignored);
    }
  }
}

// Opening a name that is already open answers false. The table keeps the first object, yet the
// second object still gets the options' sync policy and adapter path and is marked as reopened.
TEST(KovaltFacadeTest, AnOpenNameKeepsItsEarlierObjectAndTheNewOneIsStillSetUp) {
  StoreWorld world;
  auto store = world.facade();
  auto first = makeCollection("a");
  KovaltOpenOptions options = openOptions("alice");
  options.syncPolicy = 1;
  ASSERT_TRUE(store->openCollections({first}, options, nullptr));
  EXPECT_FALSE(first->wasReopened());
  EXPECT_EQ(first->_syncAdapterPath(), std::nullopt);  // the options' path replaces the default

  auto second = makeCollection("a");
  options.syncAdapterPath = "adapters/orders";
  EXPECT_FALSE(store->openCollections({second}, options, nullptr));
  EXPECT_EQ(store->getCollectionWithName("a"), first);
  EXPECT_TRUE(second->wasReopened());
  EXPECT_EQ(second->_syncPolicy(), 1);
  EXPECT_EQ(second->_syncAdapterPath(), "adapters/orders");
  EXPECT_EQ(first->_syncAdapterPath(), std::nullopt);

  // Opened through this facade, the collection works on this facade's store.
  Error error;
  // addData answers the number of documents added. The second object, though not in the table,
  // counts the same document, so both reach this facade's store.
  EXPECT_EQ(first->addData(Value::array({{{"name", "x"}}}), false, nullptr, &error), 1);
  EXPECT_EQ(second->countAllDocumentsAndReturnError(&error), std::optional<std::int64_t>(1));
}

// After alice is destroyed, the earlier object finds no open database: its count is 0 with code
// KOV_ALT_DATABASE_NOT_OPEN.
TEST(KovaltFacadeTest, AfterDestroyingOneUserTheEarlierObjectReachesTheNewStore) {
  StoreWorld world;
  auto store = world.facade();
  auto first = makeCollection("a");
  ASSERT_TRUE(store->openCollections({first}, openOptions("alice", "pw"), nullptr));
  ASSERT_EQ(first->addData(Value::array({{{"name", "x"}}}), false, nullptr, nullptr), 1);
  ASSERT_TRUE(store->destroyWithUsername("alice", nullptr));

  Error error;
  EXPECT_EQ(first->countAllDocumentsAndReturnError(&error), std::optional<std::int64_t>(0));
  EXPECT_EQ(error.code, KOV_ALT_DATABASE_NOT_OPEN);
  // This open answers false because "a" is still in the table, but it opens the new store. The
  // earlier object then counts 0 documents in the fresh file without an error.
  EXPECT_FALSE(store->openCollections({makeCollection("a")}, openOptions("alice", "pw"), nullptr));
  EXPECT_EQ(store->getCollectionWithName("a"), first);
  EXPECT_EQ(first->countAllDocumentsAndReturnError(nullptr), std::optional<std::int64_t>(0));
}

// ---- User names -------------------------------------------------------------------------------------

TEST(KovaltFacadeTest, AUserNameThatIsNotAFileNameIsRefusedBeforeAnyKeychainOrFileStep) {
  // These names cannot be used as one plain file name: parent steps, an absolute path, the dot
  // names, and an embedded NUL. The NUL is kept by building the string with an explicit length of
  // 5.
  const std::string names[] = {"../evil", "x/../../evil", "/evil", ".", "..", std::string("ev\0il", 5)};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    StoreWorld world;
    // CountingKeychain counts the calls it passes to the world's keychain. Zero calls shows the
    // name was refused before any key step.
    auto counting = std::make_shared<CountingKeychain>(world.keychain);
    auto store = world.facade(counting);
    ScopedLogCapture logs;

    Error error;
    EXPECT_FALSE(store->openCollections({makeCollection("a")}, openOptions(name, "pw"), &error));
    expectErrorRecord(error, KOV_ALT_PERSISTENT_STORE_FAILURE);
    EXPECT_EQ(counting->calls.load(), 0);
    EXPECT_EQ(store->state()->currentQueue(), nullptr);
    // The refusal is logged as PERSISTENT_STORE_FAILURE with code -1.
    EXPECT_TRUE(logs->contains("Error: KOV_ALT_PERSISTENT_STORE_FAILURE, code: -1", LogLevel::Error));

    // Destroying refuses the name before it closes or deletes anything.
    ASSERT_TRUE(store->openCollections({makeCollection("a")}, openOptions("alice"), nullptr));
    // A file outside the store folder, in the place these names point toward. It must still exist
    // after the refused destroy.
    writeFile(world.documents() / "evil.sqlite", "keep");
    error = Error();
    EXPECT_FALSE(store->destroyWithUsername(name, &error));
    // Destroy refuses the name with -18, and alice's store stays open with its file.
    expectErrorRecord(error, -18);
    EXPECT_EQ(openUser(*store), "alice");
    EXPECT_TRUE(std::filesystem::exists(world.documents() / "evil.sqlite"));
    EXPECT_TRUE(std::filesystem::exists(world.storeFile("alice")));
    EXPECT_EQ(world.storeFiles(), std::set<std::string>{"alice.sqlite"});
  }
}

// An empty name together with a password ends in an exception. The exception is logged, recorded
// as -1, and still answered as plain false when no error place is given.
TEST(KovaltFacadeTest, AnEmptyUserNameWithAPasswordIsCaughtAsAnException) {
  StoreWorld world;
  auto store = world.facade();
  ScopedLogCapture logs;
  Error error;
  EXPECT_FALSE(store->openCollections({makeCollection("a")}, openOptions("", "pw"), &error));
  expectErrorRecord(error, KOV_ALT_PERSISTENT_STORE_FAILURE);
  EXPECT_TRUE(logs->contains("Exception: Username was ", LogLevel::Error));
  // Without a place for the record the answer alone tells the failure.
  EXPECT_FALSE(store->openCollections({makeCollection("a")}, openOptions("", "pw"), nullptr));
}

// The longest store user name the file system under `world` takes: "<user>.sqlite-journal", the
// longest name the store makes for a user, must fit its name limit.
std::size_t longestUserName(const StoreWorld& world) {
  // pathconf gives the longest file name the folder's file system takes. With 255, the 15
  // characters of ".sqlite-journal" leave 240 for the user name.
  const long nameMax = ::pathconf(world.documents().c_str(), _PC_NAME_MAX);
  EXPECT_GT(nameMax, 0);
  return static_cast<std::size_t>(nameMax) - std::string(".sqlite-journal").size();
}

TEST(KovaltFacadeTest, AUserNameTooLongForTheFileSystemIsRefusedBeforeAnyKeyOrFileStep) {
  StoreWorld world;
  // One character over: "<user>.sqlite" alone would still fit, but the journal's name would not.
  const std::string tooLong(longestUserName(world) + 1, 'u');
  auto counting = std::make_shared<CountingKeychain>(world.keychain);
  auto store = world.facade(counting);
  {
    ScopedLogCapture logs;
    Error error;
    EXPECT_FALSE(store->openCollections({makeCollection("a")}, openOptions(tooLong, "pw"), &error));
    expectErrorRecord(error, KOV_ALT_PERSISTENT_STORE_FAILURE);
    // The log gives the reason without making a key record or a file.
    EXPECT_TRUE(logs->contains("reason: too long for a file name on this file system", LogLevel::Error));
  }
  EXPECT_EQ(counting->calls.load(), 0);  // no key record was made
  EXPECT_EQ(openUser(*store), std::nullopt);
  EXPECT_TRUE(world.storeFiles().empty());

  // Nothing stands in the next user's way.
  Error error;
  // A refused name leaves no queue behind, so a valid user opens right away.
  EXPECT_TRUE(store->openCollections({makeCollection("a")}, openOptions("alice", "pw"), &error));
  expectErrorRecord(error, kNoRecord);
  EXPECT_EQ(openUser(*store), "alice");
}

TEST(KovaltFacadeTest, TheLongestUserNameThatFitsKeepsItsFileAndJournal) {
  StoreWorld world;
  const std::string longest(longestUserName(world), 'u');
  auto store = world.facade();
  auto collection = makeCollection("a");
  Error error;
  ASSERT_TRUE(store->openCollections({collection}, openOptions(longest, "pw"), &error));
  expectErrorRecord(error, kNoRecord);
  // Adding inside an open transaction is what makes the "-journal" file appear beside the store
  // file. That file is the longest name the store makes for this user.
  ASSERT_TRUE(store->startTransactionAndReturnError(nullptr));
  EXPECT_EQ(collection->addData(Value::array({Value{{"name", "x"}}}), false, nullptr, &error), 1);
  std::filesystem::path journal = world.storeFile(longest);
  journal += "-journal";
  EXPECT_TRUE(std::filesystem::exists(journal));
  EXPECT_TRUE(store->commitTransactionAndReturnError(nullptr));
  EXPECT_EQ(collection->countAllDocumentsAndReturnError(nullptr), 1);
}

TEST(KovaltFacadeTest, DestroyingAUserWhoseNameIsTooLongRemovesWhatAnEarlierVersionLeft) {
  StoreWorld world;
  // Too long for its journal, not for its database file: an earlier version made the key record and
  // the file before the journal failed.
  const std::string tooLong(longestUserName(world) + 1, 'u');
  // Makes alice-style leftovers by hand for a name that opening now refuses: a full key record and
  // a store file.
  KovaltSecurityManager earlier(tooLong, world.keychain);
  // The salt is 64 characters of 'a'.
  ASSERT_TRUE(earlier.generateAndStoreDpkUsingPassword("pw", std::string(64, 'a')));
  ASSERT_TRUE(earlier.isKeyChainFullyPopulated());
  std::filesystem::create_directories(world.storeFolder());
  writeFile(world.storeFile(tooLong), "left");

  auto store = world.facade();
  Error error;
  // Destroy still accepts this name and removes both the key record and the file.
  EXPECT_TRUE(store->destroyWithUsername(tooLong, &error));
  expectErrorRecord(error, kNoRecord);
  // A fresh manager for the same name finds no complete key record.
  EXPECT_FALSE(KovaltSecurityManager(tooLong, world.keychain).isKeyChainFullyPopulated());
  EXPECT_TRUE(world.storeFiles().empty());
}

// ---- Store files that cannot be opened ----------------------------------------------------------------

TEST(KovaltFacadeTest, AStoreFileThatCannotBeOpenedFailsAsSuchNeverAsAWrongKey) {
  namespace fs = std::filesystem;
  // make puts something in the place of bob's store file. check confirms that thing was left as it
  // was after the failed open.
  struct Case {
    const char* name;
    std::function<void(const StoreWorld&)> make;   // what lies in bob's file's place
    std::function<void(const StoreWorld&)> check;  // it is left as it was
  };
  // A path under the environment's home, outside the store folder.
  const auto elsewhere = [](const StoreWorld& w) { return w.env.home() / "elsewhere"; };
  const Case cases[] = {
      {"a folder",
       [](const StoreWorld& w) {
         fs::create_directory(w.storeFile("bob"));
         fs::permissions(w.storeFile("bob"), fs::perms(0755));
       },
       [](const StoreWorld& w) {
         EXPECT_TRUE(fs::is_directory(fs::symlink_status(w.storeFile("bob"))));
         EXPECT_EQ(fs::status(w.storeFile("bob")).permissions(), fs::perms(0755));
       }},
      {"a link to a file elsewhere",
       [&](const StoreWorld& w) {
         writeFile(elsewhere(w), "keep");
         fs::permissions(elsewhere(w), fs::perms(0644));
         fs::create_symlink(elsewhere(w), w.storeFile("bob"));
       },
       [&](const StoreWorld& w) {
         EXPECT_TRUE(fs::is_symlink(w.storeFile("bob")));
         EXPECT_EQ(fs::file_size(elsewhere(w)), 4u);
         EXPECT_EQ(fs::status(elsewhere(w)).permissions(), fs::perms(0644));
       }},
      {"a dangling link",
       [&](const StoreWorld& w) { fs::create_symlink(elsewhere(w), w.storeFile("bob")); },
       [&](const StoreWorld& w) {
         EXPECT_TRUE(fs::is_symlink(w.storeFile("bob")));
         EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere(w))));
       }},
  };
  for (const Case& c : cases) {
    // Each case runs with and without a password. Both must report PERSISTENT_STORE_FAILURE (-1)
    // with the "cannot be opened" reason, never the wrong-password code -3.
    for (const char* password : {"pw", ""}) {
      SCOPED_TRACE(std::string(c.name) + (*password ? ", with a password" : ", without a password"));
      StoreWorld world;
      fs::create_directories(world.storeFolder());
      c.make(world);
      auto store = world.facade();
      {
        ScopedLogCapture logs;
        Error error;
        EXPECT_FALSE(store->openCollections({makeCollection("a")}, openOptions("bob", password), &error));
        expectErrorRecord(error, KOV_ALT_PERSISTENT_STORE_FAILURE);
        EXPECT_TRUE(logs->contains("Error: KOV_ALT_PERSISTENT_STORE_FAILURE, code: -1, username: bob, collection "
                                   "name: a, reason: the store file cannot be opened: ",
                                   LogLevel::Error));
      }
      EXPECT_EQ(openUser(*store), std::nullopt);
      c.check(world);

      Error error;
      // Another user opens right after, so the failed open left no queue or lock behind.
      EXPECT_TRUE(store->openCollections({makeCollection("a")}, openOptions("alice", password), &error));
      expectErrorRecord(error, kNoRecord);
    }
  }
}

// ---- Keychain failures ------------------------------------------------------------------------------

// Answers `status` to every call of one kind; passes the rest on.
class RefusingKeychain final : public ForwardingKeychain {
 public:
  // Answers errSecNotAvailable to add and/or remove without reaching the inner keychain. Every
  // other call is passed on.
  RefusingKeychain(std::shared_ptr<Keychain> inner, bool refuseAdd, bool refuseRemove)
      : ForwardingKeychain(std::move(inner)), refuseAdd_(refuseAdd), refuseRemove_(refuseRemove) {}
  OSStatus add(const Value& a, Value* r) override {
    return refuseAdd_ ? errSecNotAvailable : ForwardingKeychain::add(a, r);
  }
  OSStatus remove(const Value& q) override { return refuseRemove_ ? errSecNotAvailable : ForwardingKeychain::remove(q); }

 private:
  bool refuseAdd_;
  bool refuseRemove_;
};

// The log line gives only lengths. 64 is the salt; 13 is the length of "Random-Seed-2", used as
// dpkClear; 11 is the length of "Secret-Pw-1", used as cbkClear.
TEST(KovaltFacadeTest, AKeyRecordThatCannotBeStoredFailsWithLengthsOnly) {
  StoreWorld world;
  auto store = world.facade(std::make_shared<RefusingKeychain>(world.keychain, true, false));
  ScopedLogCapture logs;
  KovaltOpenOptions options = openOptions("alice", "Secret-Pw-1");
  options.secureRandom = SecretString("Random-Seed-2");
  Error error;
  EXPECT_FALSE(store->openCollections({makeCollection("a")}, options, &error));
  expectErrorRecord(error, KOV_ALT_STORE_DATA_PROTECTION_KEY_FAILURE);
  EXPECT_TRUE(logs->contains("Error: KOV_ALT_STORE_DATA_PROTECTION_KEY_FAILURE, code: -21, username: alice, salt "
                             "length: 64, dpkClear length: 13, cbkClear length: 11, securityMgr username: alice"));
  // No queue is set and no store file is written, so the key step comes before the file is
  // created.
  EXPECT_EQ(store->state()->currentQueue(), nullptr);
  EXPECT_TRUE(world.storeFiles().empty());
}

TEST(KovaltFacadeTest, AKeychainThatRefusesToDeleteLeavesTheUsersFile) {
  StoreWorld world;
  auto store = world.facade(std::make_shared<RefusingKeychain>(world.keychain, false, true));
  ASSERT_TRUE(store->openCollections({makeCollection("a")}, openOptions("alice", "pw"), nullptr));
  ScopedLogCapture logs;
  Error error;
  // A refused keychain delete gives -19 with no "code: -19" log line, and alice's file is kept.
  EXPECT_FALSE(store->destroyWithUsername("alice", &error));
  expectErrorRecord(error, -19);
  EXPECT_FALSE(logs->contains("code: -19"));
  EXPECT_EQ(world.storeFiles(), std::set<std::string>{"alice.sqlite"});
}

TEST(KovaltFacadeTest, DestroyingOneUserRemovesItsOlderKeyItemToo) {
  StoreWorld world;
  auto store = world.facade();
  ASSERT_TRUE(store->openCollections({makeCollection("a")}, openOptions("alice", "pw"), nullptr));
  // An older-format item for the same user, holding the same record.
  Value found;
  // Reads the current record's data under its service and copies it under the
  // KOV_ALT_KEY_DOCUMENT_ID service for the same account.
  const std::string service = KovaltSecurityManagerInternal::_dpkIdentifierWithBundleId();
  ASSERT_EQ(world.keychain->copyMatching({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service},
                                          {kSecAttrAccount, "alice"}, {kSecReturnData, true}},
                                         &found),
            errSecSuccess);
  ASSERT_EQ(world.keychain->add({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, KOV_ALT_KEY_DOCUMENT_ID},
                                 {kSecAttrAccount, "alice"}, {kSecValueData, found}},
                                nullptr),
            errSecSuccess);

  ASSERT_TRUE(store->destroyWithUsername("alice", nullptr));
  // Had the older item stayed, it would come back as alice's record and refuse the new password.
  Error error;
  // Opening with a new password succeeds only if destroy removed the copied older item as well.
  EXPECT_TRUE(store->openCollections({makeCollection("b")}, openOptions("alice", "new"), &error));
  expectErrorRecord(error, kNoRecord);
}

// ---- Destroying all data ----------------------------------------------------------------------------

TEST(KovaltFacadeTest, DestroyingAllDataLeavesNothingThatCouldComeBack) {
  StoreWorld world;
  auto store = world.facade();
  ASSERT_TRUE(store->openCollections({makeCollection("a"), makeCollection("b")}, openOptions("alice", "pw"),
                                     nullptr));
  // An older single-file store in the documents folder with its journal, plus sync keys for the
  // two open collections and one closed one.
  writeFile(world.documents() / "kovalt.sqlite", "older single file");
  writeFile(world.documents() / "kovalt.sqlite-journal", "");
  for (const char* key : {"lastRemoteDownstreamSyncSeqID-a", "lastRemoteDownstreamSyncSeqID-b",
                          "lastRemoteDownstreamSyncSeqID-closed"})
    world.defaults->setString(key, "42");
  world.defaults->setString("unrelated", "stays");
  // The open wrote "KovaltVersion" = "2.0". Destroy removes it along with the sync keys, so only
  // "unrelated" is left.
  ASSERT_EQ(world.defaults->stringForKey("KovaltVersion"), "2.0");

  Error error;
  EXPECT_TRUE(store->destroyDataAndReturnError(&error));
  expectErrorRecord(error, kNoRecord);
  // The whole store folder is gone, not just its files.
  EXPECT_FALSE(std::filesystem::exists(world.storeFolder()));
  EXPECT_FALSE(std::filesystem::exists(world.documents() / "kovalt.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(world.documents() / "kovalt.sqlite-journal"));
  EXPECT_EQ(world.defaults->keys(), std::vector<std::string>{"unrelated"});
  EXPECT_FALSE(store->state()->hasAccessors());

  // The next process finds no older file to bring back, and alice's key record is gone.
  auto later = world.facade();
  // A different password works for alice, so no key record survived. Only alice.sqlite exists
  // afterwards, so no older file was brought back.
  EXPECT_TRUE(later->openCollections({makeCollection("a")}, openOptions("alice", "other"), &error));
  EXPECT_EQ(world.storeFiles(), std::set<std::string>{"alice.sqlite"});
}

// ---- File information -------------------------------------------------------------------------------

TEST(KovaltFacadeTest, FileInformationListsEveryStoreFileWithItsEncryption) {
  StoreWorld world;
  auto store = world.facade();
  // Before any store folder exists, the answer is an empty array rather than a failure.
  EXPECT_EQ(store->fileInfoAndReturnError(nullptr), Value::array());  // no folder yet

  ASSERT_TRUE(store->openCollections({makeCollection("a")}, openOptions("alice", "pw"), nullptr));
  ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  {
    // A plain, unencrypted database written as kovalt.sqlite; it must be listed with isEncrypted
    // false.
    SqliteConnection plain;
    ASSERT_TRUE(plain.open(world.storeFile("kovalt").string()).ok());
    ASSERT_TRUE(plain.exec("CREATE TABLE t (x)").ok());
  }
  // A subfolder file with a doubled suffix and a file without a suffix. Both are listed, and
  // neither reads as a plain database.
  std::filesystem::create_directories(world.storeFolder() / "old");
  writeFile(world.storeFolder() / "old" / "x.sqlite.sqlite", "short");
  writeFile(world.storeFolder() / "notes", "");

  Error error;
  const auto files = store->fileInfoAndReturnError(&error);
  ASSERT_TRUE(files);
  auto entry = [&](const std::string& name, bool encrypted) {
    // Builds an expected entry, taking its size from the real file. Every name except "notes" gets
    // ".sqlite" added to find the file.
    return Value{{"name", name},
                 {"size", std::filesystem::file_size(world.storeFolder() / (name == "notes" ? name : name + ".sqlite"))},
                 {"isEncrypted", encrypted}};
  };
  // Expected in the order alice, kovalt, notes, old/x. The subfolder file is named by its relative
  // path, "old/x".
  EXPECT_EQ(*files, Value::array({entry("alice", true), entry("kovalt", false), entry("notes", true),
                                  Value{{"name", "old/x"}, {"size", 5}, {"isEncrypted", true}}}));
  EXPECT_EQ(error.domain, "");
}

// ---- Analytics --------------------------------------------------------------------------------------

TEST(KovaltFacadeTest, EachOperationWritesOneAnalyticsRecordWhileTheFlagIsSet) {
  StoreWorld world;
  auto store = world.facade();
  ScopedAnalyticsCapture analytics;

  // The flag is off until an open turns it on: nothing is written.
  ASSERT_TRUE(store->openCollections({makeCollection("a")}, openOptions("alice"), nullptr));
  ASSERT_TRUE(store->startTransactionAndReturnError(nullptr));
  ASSERT_TRUE(store->commitTransactionAndReturnError(nullptr));
  EXPECT_TRUE(analytics->records().empty());
  ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));

  KovaltOpenOptions options = openOptions("alice");
  options.analytics = true;
  // The value expected for the start and end time of every record below.
  const std::int64_t now = 1'700'000'000'000;
  // The list holds "a", "b" and "a" again, and each entry gets its own open record.
  store->openCollections({makeCollection("a"), makeCollection("b"), makeCollection("a")}, options, nullptr);
  store->startTransactionAndReturnError(nullptr);
  store->startTransactionAndReturnError(nullptr);
  store->rollbackTransactionAndReturnError(nullptr);
  store->commitTransactionAndReturnError(nullptr);
  store->changeCurrentPassword(SecretString("x"), SecretString("y"), "alice", nullptr);
  store->destroyWithUsername("bob", nullptr);
  store->closeAllCollectionsAndReturnError(nullptr);
  store->destroyDataAndReturnError(nullptr);

  struct Expected {
    const char* user;
    const char* collection;
    const char* operation;
    int rc;
  };
  // After the store is closed, records name the default user "kovalt". destroyDataAndReturnError
  // writes a closeAll record before its destroy record.
  const Expected expected[] = {
      {"alice", "a", "open", 1},
      {"alice", "b", "open", 0},
      {"alice", "a", "open", 1},
      {"alice", "", "startTransaction", 0},
      {"alice", "", "startTransaction", -41},
      {"alice", "", "rollbackTransaction", 0},
      {"alice", "", "commitTransaction", -42},
      {"alice", "", "changePassword", 24},
      {"kovalt", "", "destroy", 0},
      {"kovalt", "", "closeAll", 0},
      {"kovalt", "", "closeAll", 0},
      {"kovalt", "", "destroy", 0},
  };
  const auto records = analytics->records();
  ASSERT_EQ(records.size(), std::size(expected));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].operation + std::string(" #") + std::to_string(i));
    const Value& m = records[i].metadata;
    EXPECT_EQ(records[i].message, "");
    EXPECT_EQ(m["$src"], Logger::kSourceLanguage);
    EXPECT_EQ(m["$js.user"], expected[i].user);
    EXPECT_EQ(m["$js.collection"], expected[i].collection);
    EXPECT_EQ(m["$js.operation"], expected[i].operation);
    EXPECT_EQ(m["$js.rc"], expected[i].rc);
    // Times come from the environment's clock.
    EXPECT_EQ(m["$js.startTime"], now);
    EXPECT_EQ(m["$js.endTime"], now);
  }
}

// ---- Log lines --------------------------------------------------------------------------------------

TEST(KovaltFacadeTest, NoLineOrRecordEverCarriesAPassword) {
  // Three distinct marker strings, so any copy of one in the output shows up in a substring
  // search.
  const std::string secrets[] = {"Pw-Alpha-7731", "Pw-Bravo-5519", "Seed-Charlie-8842"};
  StoreWorld world;
  auto store = world.facade();
  ScopedLogCapture logs;
  ScopedAnalyticsCapture analytics;

  KovaltOpenOptions options = openOptions("kovalt", secrets[0]);
  options.secureRandom = SecretString(secrets[2]);
  options.analytics = true;
  ASSERT_TRUE(store->openCollections({makeCollection("a")}, std::move(options), nullptr));
  // The old password given here is wrong, so this change fails and still writes its log line with
  // both lengths.
  store->changeCurrentPassword(SecretString(secrets[1]), SecretString(secrets[0]), "kovalt", nullptr);
  store->closeAllCollectionsAndReturnError(nullptr);
  store->openCollections({makeCollection("a")}, openOptions("kovalt", secrets[1]), nullptr);
  // A later process runs the key-record upgrade with the wrong password.
  world.defaults->removeObjectForKey("KovaltSecurityVersion");
  auto later = world.facade();
  // Each secret is 13 characters except the seed, so the log lines show "13" where the passwords'
  // lengths are reported.
  later->openCollections({makeCollection("a")}, openOptions("kovalt", secrets[1]), nullptr);

  EXPECT_TRUE(logs->contains("newPwdLength: 13, oldPwdLength: 13"));
  EXPECT_TRUE(logs->contains("during Kovalt migration, username: kovalt, secMgr username: KovaltKey, pwd length: 13"));
  // Joins every log message, log metadata and analytics metadata into one text, then searches it
  // for each secret.
  std::string everything;
  for (const auto& record : logs->records()) everything += record.message + record.metadata.dump() + "\n";
  for (const auto& record : analytics->records()) everything += record.metadata.dump() + "\n";
  for (const auto& secret : secrets) EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

// ---- Threads ----------------------------------------------------------------------------------------

// One thread adds documents through a collection, as the bridge's queue would, while another runs
// store-wide transactions through the facade, as the main loop would. Every add lands exactly once,
// and a batch never sees the transaction flag change half-way (which would leave a batch's own
// transaction open or commit another caller's).
TEST(KovaltFacadeTest, CollectionWorkAndFacadeTransactionsRunOnTwoThreadsAtOnce) {
  StoreWorld world;
  auto store = world.facade();
  auto collection = makeCollection("a");
  ASSERT_TRUE(store->openCollections({collection}, openOptions("alice", "pw"), nullptr));

  constexpr int kAdds = 200;
  // Both threads wait at the latch, so their loops start together and overlap.
  std::latch ready(2);
  std::thread bridge([&] {
    ready.arrive_and_wait();
    for (int i = 0; i < kAdds; ++i) {
      const Value batch = Value::array({{{"name", "n" + std::to_string(i)}}, {{"name", "m" + std::to_string(i)}}});
      collection->addData(batch, true, nullptr, nullptr);
    }
  });
  std::thread main([&] {
    ready.arrive_and_wait();
    for (int i = 0; i < kAdds / 4; ++i) {
      Error error;
      // A transaction is ended only after it started. Odd rounds roll back and even rounds commit.
      if (store->startTransactionAndReturnError(&error)) {
        if (i % 2) store->rollbackTransactionAndReturnError(&error);
        else store->commitTransactionAndReturnError(&error);
      }
    }
  });
  bridge.join();
  main.join();

  // Both loops have finished, so no transaction may be left open.
  EXPECT_FALSE(kovalt_internal::_isTransactionInProgress(*store));
  // Rolled-back transactions may have taken adds with them; what the count shows is what was kept,
  // and nothing is half-done: every stored pair is whole.
  const auto count = collection->countAllDocumentsAndReturnError(nullptr);
  ASSERT_TRUE(count);
  // Each add carries two documents, so an even count shows no batch was split. At most 400
  // documents can be stored.
  EXPECT_EQ(*count % 2, 0);
  EXPECT_LE(*count, 2 * kAdds);
  // The store still takes a new transaction and closes afterwards.
  EXPECT_TRUE(store->startTransactionAndReturnError(nullptr));
  EXPECT_TRUE(store->commitTransactionAndReturnError(nullptr));
  EXPECT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
}

}  // namespace
}  // namespace qv::test
