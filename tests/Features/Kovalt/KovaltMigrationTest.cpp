// Bringing an older installation up to date: the single store file (and its journal) moves into the
// store folder, and the default user's key record is written again, each once per process and once
// per installation. The older store is made at test time by the store itself and then put back
// where, and in the form, older installations kept it.

#include "Features/Kovalt/KovaltMigrationManager.h"

#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "Features/Kovalt/Security/KovaltSecurityManagerInternal.h"
#include "platform/client/Analytics.h"
#include "platform/client/Logger.h"
#include "platform/security/KeychainAttributes.h"
#include "tests/Features/Kovalt/KovaltFacadeWorld.h"
#include "tests/support/FileText.h"
#include "tests/support/ForwardingKeychain.h"
#include "tests/support/ScopedAnalyticsCapture.h"
#include "tests/support/ScopedLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Reads a migration marker from the world's user defaults. An absent key gives nullopt, which the
// tests use to tell that a step never ran or did not finish.
std::optional<std::string> marker(const StoreWorld& world, const char* key) { return world.defaults->stringForKey(key); }

// An older installation: the default user's store as Documents/kovalt.sqlite holding two orders, its
// key record under the older keychain service only, and no migration markers.
void makeOlderInstallation(StoreWorld& world, std::string_view password) {
  {
    // The store is built by its own facade inside this block, so that facade is closed and
    // destroyed before its file is moved below.
    auto maker = world.facade();
    auto orders = makeCollection("orders");
    // A missing username opens the default user, whose file is storeFile("kovalt"), which is the
    // path the rename below expects.
    ASSERT_TRUE(maker->openCollections({orders}, openOptions(std::nullopt, password), nullptr));
    // addData answers with the number of documents added, so 2 confirms that both orders are
    // stored before the file is moved.
    ASSERT_EQ(orders->addData(Value::array({{{"name", "a"}}, {{"name", "b"}}}), false, nullptr, nullptr), 2);
    ASSERT_TRUE(maker->closeAllCollectionsAndReturnError(nullptr));
  }
  // Puts the default user's file directly in Documents, where older installations kept it. Then it
  // drops the store folder, so the file migration finds nothing already in place.
  fs::rename(world.storeFile("kovalt"), world.documents() / "kovalt.sqlite");
  fs::remove_all(world.storeFolder());

  // The key record as the current code keeps it: its service comes from the bundle-based
  // identifier and its account is "KovaltKey".
  const Value current{{kSecClass, kSecClassGenericPassword},
                      {kSecAttrService, KovaltSecurityManagerInternal::_dpkIdentifierWithBundleId()},
                      {kSecAttrAccount, "KovaltKey"}};
  // A copy of the query that also asks for the data, so the stored key bytes can be carried over
  // to the older service.
  Value lookup = current;
  lookup[kSecReturnData] = true;
  Value record;
  ASSERT_EQ(world.keychain->copyMatching(lookup, &record), errSecSuccess);
  // Only after the data is read is the current record removed. The same bytes are then added under
  // the older service "KovaltKey", so only a migration can bring the key back.
  ASSERT_EQ(world.keychain->remove(current), errSecSuccess);
  ASSERT_EQ(world.keychain->add({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "KovaltKey"},
                                 {kSecAttrAccount, "KovaltKey"}, {kSecValueData, record}},
                                nullptr),
            errSecSuccess);

  // Opening the store above may have set the markers. Removing both makes the installation look as
  // if neither migration ever ran.
  world.defaults->removeObjectForKey(KOV_ALT_VERSION_LABEL);
  world.defaults->removeObjectForKey(KOV_ALT_SECURITY_VERSION_LABEL);
}

// Counts the documents in the store's "orders" collection. It gives nullopt when the store has no
// collection of that name.
std::optional<std::int64_t> ordersIn(Kovalt& store) {
  auto orders = store.getCollectionWithName("orders");
  return orders ? orders->countAllDocumentsAndReturnError(nullptr) : std::nullopt;
}

// ---- File migration ---------------------------------------------------------------------------------

struct FileCase {
  const char* name;
  // Set-up flags: whether Documents holds the older file and its journal, whether the store folder
  // already holds a same-named file, and whether the version marker already records the move as
  // done.
  bool oldFile, oldJournal, fileInFolder, markerDone;
  // Afterwards:
  const char* fileAtOld;      // content at Documents/kovalt.sqlite, or nullptr for none
  const char* journalAtOld;   // content at Documents/kovalt.sqlite-journal
  const char* fileInStore;    // content at hrkovalt/kovalt.sqlite
  const char* journalInStore; // content at hrkovalt/kovalt.sqlite-journal
  // A Trace line the migration must log. nullptr means no line is checked.
  const char* line;           // a trace line written
};

// Folds existence and content into one value, so a single EXPECT_EQ checks both that the file is
// there and what it holds.
std::optional<std::string> content(const fs::path& path) {
  return fs::exists(path) ? std::optional<std::string>(fileText(path)) : std::nullopt;
}
// Maps a nullptr table entry to nullopt, meaning "no file at this path".
std::optional<std::string> text(const char* expected) {
  return expected ? std::optional<std::string>(expected) : std::nullopt;
}

TEST(KovaltMigrationTest, TheOlderFileMovesIntoTheStoreFolderOnce) {
  const FileCase cases[] = {
      {"a fresh installation only gets the folder", false, false, false, false, nullptr, nullptr, nullptr, nullptr,
       "Database file does not exist, path: "},
      {"the older file moves", true, false, false, false, nullptr, nullptr, "old", nullptr,
       "Migration Kovalt files to new location, old path: "},
      {"its journal moves with it", true, true, false, false, nullptr, nullptr, "old", "journal",
       "Migration Kovalt files to new location, old path: "},
      {"a file of that name in the folder stops the move", true, false, true, false, "old", nullptr, "kept",
       nullptr, "Unable to migrate existing Kovalt: "},
      {"the journal then stays beside the older file", true, true, true, false, "old", "journal", "kept", nullptr,
       "Unable to migrate existing Kovalt: "},
      {"a done marker leaves the older file alone", true, true, false, true, "old", "journal", nullptr, nullptr,
       nullptr},
  };
  // Each case gets a fresh world, so files and markers from one case never reach the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWorld world;
    if (c.oldFile) writeFile(world.documents() / "kovalt.sqlite", "old");
    if (c.oldJournal) writeFile(world.documents() / "kovalt.sqlite-journal", "journal");
    if (c.fileInFolder) {
      fs::create_directories(world.storeFolder());
      writeFile(world.storeFile("kovalt"), "kept");
    }
    // With "2.0" already stored, the manager must treat the move as finished and touch no files.
    if (c.markerDone) world.defaults->setString(KOV_ALT_VERSION_LABEL, "2.0");
    auto store = world.facade();
    ScopedLogCapture logs;

    store->migrationManager().checkForUpgrade();

    EXPECT_TRUE(store->migrationManager().checkedForUpgrade());
    // The marker is "2.0" afterwards in every case, even when the move was refused or there was
    // nothing to move.
    EXPECT_EQ(marker(world, KOV_ALT_VERSION_LABEL), "2.0");
    EXPECT_EQ(content(world.documents() / "kovalt.sqlite"), text(c.fileAtOld));
    EXPECT_EQ(content(world.documents() / "kovalt.sqlite-journal"), text(c.journalAtOld));
    EXPECT_EQ(content(world.storeFile("kovalt")), text(c.fileInStore));
    EXPECT_EQ(content(world.storeFolder() / "kovalt.sqlite-journal"), text(c.journalInStore));
    // The folder exists unless the done marker skipped the work. For example, the last row
    // (markerDone true, fileInFolder false) expects no folder. The rows with fileInFolder set made
    // the folder themselves.
    EXPECT_EQ(fs::is_directory(world.storeFolder()), !c.markerDone || c.fileInFolder);
    if (c.line) {
      EXPECT_TRUE(logs->contains(c.line, LogLevel::Trace));
    }
    // The folder's permissions are checked only where the migration created it: owner read, write
    // and search, and nothing for group or others.
    if (!c.markerDone && !c.fileInFolder) {
      EXPECT_EQ(fs::status(world.storeFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
    }

    // Not again in this process, and not in a later one once the marker is set.
    writeFile(world.documents() / "kovalt.sqlite", "newer");
    fs::remove(world.storeFile("kovalt"));
    world.defaults->removeObjectForKey(KOV_ALT_VERSION_LABEL);
    store->migrationManager().checkForUpgrade();
    EXPECT_FALSE(fs::exists(world.storeFile("kovalt")));
    EXPECT_EQ(marker(world, KOV_ALT_VERSION_LABEL), std::nullopt);
  }
}

TEST(KovaltMigrationTest, TwoThreadsAskingAtOnceMoveTheFileOnce) {
  StoreWorld world;
  writeFile(world.documents() / "kovalt.sqlite", "old");
  auto store = world.facade();
  ScopedLogCapture logs;
  // The latch releases both threads together, so the two calls overlap as closely as the test can
  // arrange.
  std::latch go(2);
  auto ask = [&] {
    go.arrive_and_wait();
    store->migrationManager().checkForUpgrade();
  };
  std::thread first(ask), second(ask);
  first.join();
  second.join();
  // Exactly one move is logged and no failure, so the second caller neither repeated the move nor
  // ran into the file already moved.
  EXPECT_EQ(logs->matching("Migration Kovalt files to new location").size(), 1u);
  EXPECT_EQ(logs->matching("Unable to").size(), 0u);
  EXPECT_EQ(content(world.storeFile("kovalt")), "old");
}

// ---- Opening an older installation ------------------------------------------------------------------

TEST(KovaltMigrationTest, AnOlderStoreOpensInItsNewPlaceWithItsDocuments) {
  StoreWorld world;
  makeOlderInstallation(world, "pw");
  auto store = world.facade();
  ScopedAnalyticsCapture analytics;
  auto orders = makeCollection("orders");
  KovaltOpenOptions options = openOptions(std::nullopt, "pw");
  // With analytics on, the file migration reports each store file to the captured analytics.
  options.analytics = true;

  Error error;
  EXPECT_TRUE(store->openCollections({orders}, options, &error));
  // An empty domain means openCollections left the error untouched.
  EXPECT_EQ(error.domain, "");
  EXPECT_TRUE(orders->wasReopened());
  EXPECT_EQ(ordersIn(*store), 2);
  EXPECT_FALSE(fs::exists(world.documents() / "kovalt.sqlite"));
  // Only the default user's file ends up in the folder. Nothing is left behind in Documents
  // (checked just above).
  EXPECT_EQ(world.storeFiles(), std::set<std::string>{"kovalt.sqlite"});
  EXPECT_EQ(marker(world, KOV_ALT_VERSION_LABEL), "2.0");
  EXPECT_EQ(marker(world, KOV_ALT_SECURITY_VERSION_LABEL), "2.0");

  // With analytics on, the first file migration of the process reports each store file.
  std::vector<Value> fileRecords;
  // Only file reports carry "$js.encryption", so this filter keeps them apart from other analytics
  // records.
  for (const auto& record : analytics->records())
    if (record.metadata.contains("$js.encryption")) fileRecords.push_back(record.metadata);
  ASSERT_EQ(fileRecords.size(), 1u);
  EXPECT_EQ(fileRecords[0]["$src"], Logger::kSourceLanguage);
  EXPECT_EQ(fileRecords[0]["$js.user"], "kovalt");
  EXPECT_GT(fileRecords[0]["$js.size"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(fileRecords[0]["$js.encryption"], true);
  // Exactly four keys, $src, user, size and encryption, so nothing else is sent with the report.
  EXPECT_EQ(fileRecords[0].size(), 4u);
}

TEST(KovaltMigrationTest, AWrongPasswordLeavesTheKeyRecordForALaterProcess) {
  StoreWorld world;
  makeOlderInstallation(world, "pw");
  {
    auto store = world.facade();
    ScopedLogCapture logs;
    Error error;
    // The security migration cannot read the key with the wrong password, and the open fails with
    // the key-provisioning code.
    EXPECT_FALSE(store->openCollections({makeCollection("orders")}, openOptions(std::nullopt, "bad"), &error));
    EXPECT_EQ(error.code, KOV_ALT_PROVISION_KEY_FAILURE);
    EXPECT_EQ(store->state()->currentQueue(), nullptr);  // a failed upgrade closes the queue
    EXPECT_EQ(marker(world, KOV_ALT_SECURITY_VERSION_LABEL), std::nullopt);
    // The file migration runs before the key step, so the file has moved even though the open
    // failed.
    EXPECT_EQ(world.storeFiles(), std::set<std::string>{"kovalt.sqlite"});  // the file moved all the same
    EXPECT_TRUE(logs->contains("Error: KOV_ALT_EXCEPTION, code: -3, username: kovalt, accessor username: kovalt, "
                               "collection name: orders"));

    // The upgrade is not tried again in this process; the right password opens the store.
    EXPECT_TRUE(store->openCollections({makeCollection("orders")}, openOptions(std::nullopt, "pw"), &error));
    EXPECT_EQ(ordersIn(*store), 2);
    EXPECT_EQ(marker(world, KOV_ALT_SECURITY_VERSION_LABEL), std::nullopt);
    EXPECT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  }
  // A new facade on the same world stands for a later process. It has no in-memory flag, so it
  // retries the upgrade and this time sets the marker.
  auto later = world.facade();
  Error error;
  EXPECT_TRUE(later->openCollections({makeCollection("orders")}, openOptions(std::nullopt, "pw"), &error));
  EXPECT_EQ(error.domain, "");
  EXPECT_EQ(marker(world, KOV_ALT_SECURITY_VERSION_LABEL), "2.0");
  EXPECT_EQ(ordersIn(*later), 2);
}

// ---- Security migration -----------------------------------------------------------------------------

TEST(KovaltMigrationTest, TheSecurityMigrationTouchesOnlyTheDefaultUsersRecord) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    // The value checkForSecurityUpgrade returns. -3 is the code that appears in the wrong-password
    // log line above.
    int answer;
    bool keychainUsed;
    std::optional<std::string> markerAfter;
  };
  const Case cases[] = {
      {"another user needs no migration", "alice", "pw", 0, false, "2.0"},
      {"the default user with the right password", "kovalt", "pw", 0, true, "2.0"},
      {"the default user with a wrong password", "kovalt", "bad", -3, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWorld world;
    makeOlderInstallation(world, "pw");
    // An open copies the older record to the current service before the migration reads it.
    ASSERT_TRUE(KovaltSecurityManager(std::string("kovalt"), world.keychain).isKeyChainFullyPopulated());
    // Forwards to the world's keychain, so the same records are seen, while every call is counted.
    auto counting = std::make_shared<CountingKeychain>(world.keychain);
    auto store = world.facade(counting);

    EXPECT_EQ(store->migrationManager().checkForSecurityUpgrade(c.user, SecretString(c.password)), c.answer);
    // For "alice" no keychain call is made at all, because only the default user's record is
    // migrated.
    EXPECT_EQ(counting->calls.load() > 0, c.keychainUsed);
    EXPECT_EQ(marker(world, KOV_ALT_SECURITY_VERSION_LABEL), c.markerAfter);
    // The manager records that it checked even when the upgrade failed.
    EXPECT_TRUE(store->migrationManager().checkedForSecurityUpgrade());

    // Once per process: a second call answers 0 and reads nothing.
    const int callsBefore = counting->calls.load();
    // Even with a wrong password, the once-per-process flag answers 0 before any keychain read.
    EXPECT_EQ(store->migrationManager().checkForSecurityUpgrade("kovalt", SecretString("bad")), 0);
    EXPECT_EQ(counting->calls.load(), callsBefore);
  }
}

}  // namespace
}  // namespace qv::test
