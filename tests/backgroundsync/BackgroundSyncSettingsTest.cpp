// The background-sync settings over an app's own keychain and user defaults in a private app home,
// and the formatter of the sync's date texts under a local zone and locale other than the defaults.

#include "backgroundsync/BackgroundSyncSettings.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/FileKeychain.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainAttributes.h"
#include "tests/support/ExpectRaises.h"
#include "tests/support/ForwardingKeychain.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using Settings = BackgroundSyncSettings;

// These are the service names of the two keychain items. Each item stores the user id as its
// account and one of the two keys as its value, as stored() reads them back.
constexpr char kDK[] = "com.zelmora.backgroundsync.backgroundsyncadapter.DK";
constexpr char kEDK[] = "com.zelmora.backgroundsync.backgroundsyncadapter.EDK";

// Counts the writes that reach the keychain and refuses add/update of the items whose identifier is
// `refuse` (the wrapper sends its identifier with every add and every update query).
class WatchingKeychain final : public ForwardingKeychain {
 public:
  using ForwardingKeychain::ForwardingKeychain;

  // The write is counted before the refusal check, so a refused write still shows in `writes`.
  OSStatus add(const Value& attributes, Value* result) override {
    ++writes;
    // Refusing with errSecNotAvailable makes the save fail partway; the settings then raise
    // InternalInconsistencyException, as ASaveRefusedHalfWayLeavesTheEarlierSet expects.
    if (refused(attributes)) return errSecNotAvailable;
    return ForwardingKeychain::add(attributes, result);
  }
  OSStatus update(const Value& query, const Value& attributes) override {
    ++writes;
    if (refused(query)) return errSecNotAvailable;
    return ForwardingKeychain::update(query, attributes);
  }
  // Deletions count as writes too, so the no-write checks also catch a save that removes an item
  // and adds it again.
  OSStatus remove(const Value& query) override {
    ++writes;
    return ForwardingKeychain::remove(query);
  }

  int writes = 0;
  std::optional<std::string> refuse;

 private:
  // The match is on kSecAttrGeneric. A query that is not an object, or an unset `refuse`, is never
  // refused.
  bool refused(const Value& item) const {
    return refuse && item.is_object() && item.value(kSecAttrGeneric, std::string()) == *refuse;
  }
};

class BackgroundSyncSettingsTest : public ::testing::Test {
 protected:
  // Log lines are captured into `log` for the length of one test, and TearDown puts the earlier
  // sink back.
  void SetUp() override {
    previousSink_ = DeviceLog::setSink([this](const std::string& line) { log.push_back(line); });
  }
  void TearDown() override { DeviceLog::setSink(previousSink_); }

  // The settings on `keychain` and the app's defaults as they are now (reopenDefaults() included).
  Settings settings() const { return Settings({keychain, env.defaultsPointer()}); }

  // From now on the settings work through a keychain that watches the app's real one.
  std::shared_ptr<WatchingKeychain> watch() {
    // The watcher forwards to the environment's own keychain, so writes still land in the store
    // that stored() reads directly.
    auto watching = std::make_shared<WatchingKeychain>(env.keychainPointer());
    // Later settings() calls pick up the watcher, because each call builds a new Settings from
    // `keychain`.
    keychain = watching;
    return watching;
  }

  // Every stored item with this service: {account, value text}.
  std::vector<std::pair<std::string, std::string>> stored(const std::string& service) {
    Value items;
    // This asks for every item of the service, with both its attributes and its data.
    const Value query = {{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}, {kSecMatchLimit, kSecMatchLimitAll},
                         {kSecReturnAttributes, true}, {kSecReturnData, true}};
    std::vector<std::pair<std::string, std::string>> out;
    // No match, or any failure, gives an empty list; the checks after a clear rely on this.
    if (env.keychain().copyMatching(query, &items) != errSecSuccess) return out;
    for (const auto& item : items) {
      // Data that is not readable as text shows as "<bytes>", so a comparison fails instead of the
      // helper throwing.
      out.emplace_back(item.value(kSecAttrAccount, std::string()), keychainDataText(item[kSecValueData]).value_or("<bytes>"));
    }
    return out;
  }

  // Builds a set with the exact key spelling that loadSyncCredentials answers with, so the result
  // can be compared whole.
  static Value credentials(const std::string& user, const std::string& key, const std::string& encrypted) {
    return {{"userId", user}, {"deviceKey", key}, {"encryptedDeviceKey", encrypted}};
  }

  TestEnvironment env;
  // What the settings work on: the app's keychain, or a keychain that watches it.
  std::shared_ptr<Keychain> keychain = env.keychainPointer();
  std::vector<std::string> log;

 private:
  // Holds the sink that was installed before SetUp, so TearDown can restore it.
  DeviceLog::Sink previousSink_;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(BackgroundSyncSettingsTest, CredentialsRoundTripThroughTheKeychain) {
  // Nothing saved: no credentials, and two blank items left behind.
  EXPECT_EQ(settings().loadSyncCredentials(), std::nullopt);
  // A load with nothing saved still leaves one item under each service, with an empty account and
  // an empty value.
  EXPECT_EQ(stored(kDK), (Pairs{{"", ""}}));
  EXPECT_EQ(stored(kEDK), (Pairs{{"", ""}}));

  // Keys are looked up whatever the case of their first letter; the blank items are updated in place.
  settings().saveSyncCredentials({{"UserId", "user-1"}, {"DeviceKey", "dk-1"}, {"encryptedDeviceKey", "edk-1"}});
  // The save fills the two blank items left by the first load instead of adding a second pair.
  EXPECT_EQ(stored(kDK), (Pairs{{"user-1", "dk-1"}}));
  EXPECT_EQ(stored(kEDK), (Pairs{{"user-1", "edk-1"}}));
  EXPECT_EQ(settings().loadSyncCredentials(), credentials("user-1", "dk-1", "edk-1"));

  // They are in the keychain's file, not only in this keychain object.
  keychain = std::make_shared<FileKeychain>(env.library() / "Keychains");
  // A fresh FileKeychain over the same Keychains folder shares no memory with the first keychain
  // object, so it can only answer from the file.
  EXPECT_EQ(settings().loadSyncCredentials(), credentials("user-1", "dk-1", "edk-1"));

  // A second user takes over the same two items.
  settings().saveSyncCredentials(credentials("user-2", "dk-2", "edk-2"));
  EXPECT_EQ(stored(kDK), (Pairs{{"user-2", "dk-2"}}));
  EXPECT_EQ(stored(kEDK), (Pairs{{"user-2", "edk-2"}}));
  EXPECT_EQ(settings().loadSyncCredentials(), credentials("user-2", "dk-2", "edk-2"));

  // Saving the same set again writes nothing.
  auto watching = watch();
  // Zero writes here means the save compares the stored set with the new one before touching the
  // keychain.
  settings().saveSyncCredentials(credentials("user-2", "dk-2", "edk-2"));
  EXPECT_EQ(watching->writes, 0);

  // Each item takes its user and key in one write: a disk that fills, or a process killed, between
  // two writes must never leave one user's name beside another's key, or a blank key.
  settings().saveSyncCredentials(credentials("user-3", "dk-3", "edk-3"));
  // Worked: replacing a stored set takes two writes, one update per item, each carrying both
  // account and value.
  EXPECT_EQ(watching->writes, 2);
  settings().clearSyncCredentials();
  watching->writes = 0;
  settings().saveSyncCredentials(credentials("user-4", "dk-4", "edk-4"));
  // After a clear there is nothing to update, and it is still two writes, so each item is added
  // whole rather than added and then updated.
  EXPECT_EQ(watching->writes, 2);
  // Back to the unwatched keychain for the rest of the test.
  keychain = env.keychainPointer();

  // The lists are checked before the load below, because a load on an empty keychain leaves blank
  // items again, as at the start.
  settings().clearSyncCredentials();
  EXPECT_TRUE(stored(kDK).empty());
  EXPECT_TRUE(stored(kEDK).empty());
  EXPECT_EQ(settings().loadSyncCredentials(), std::nullopt);
}

// Each case saves a complete set in which one value is an empty text. The save goes through, but
// loading treats the set as absent.
TEST_F(BackgroundSyncSettingsTest, AnEmptyValueMeansNoCredentials) {
  const std::vector<std::pair<const char*, Value>> cases = {
      {"empty user id", credentials("", "dk", "edk")},
      {"empty device key", credentials("user", "", "edk")},
      {"empty encrypted device key", credentials("user", "dk", "")},
  };
  for (const auto& [name, saved] : cases) {
    SCOPED_TRACE(name);
    // The save must not throw, since an exception here would fail the case.
    settings().saveSyncCredentials(saved);
    EXPECT_EQ(settings().loadSyncCredentials(), std::nullopt);
  }
}

// Every refused set must raise with a reason that names the offending key, or the wrong shape of
// the whole value.
TEST_F(BackgroundSyncSettingsTest, AnIncompleteSetIsRefusedBeforeTheKeychainIsTouched) {
  const std::string marker = "SECRET-MARKER-7f3a";
  settings().saveSyncCredentials(credentials("user-1", "dk-1", "edk-1"));
  auto watching = watch();
  struct Case {
    const char* name;
    Value saved;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no user id", {{"deviceKey", marker}, {"encryptedDeviceKey", marker}}, "Sync credentials: \"userId\" is missing"},
      {"no device key", {{"userId", "user-2"}, {"encryptedDeviceKey", marker}}, "Sync credentials: \"deviceKey\" is missing"},
      {"no encrypted device key", {{"userId", "user-2"}, {"deviceKey", marker}},
       "Sync credentials: \"encryptedDeviceKey\" is missing"},
      {"a device key that is not a text", {{"userId", "user-2"}, {"deviceKey", {{"k", marker}}}, {"encryptedDeviceKey", marker}},
       "Sync credentials: \"deviceKey\" is not a text"},
      {"an encrypted key that is null", {{"userId", "user-2"}, {"deviceKey", marker}, {"encryptedDeviceKey", nullptr}},
       "Sync credentials: \"encryptedDeviceKey\" is not a text"},
      {"a number for the user id", {{"userId", 42}, {"deviceKey", marker}, {"encryptedDeviceKey", marker}},
       "Sync credentials: \"userId\" is not a text"},
      {"not a dictionary", Value::array({"user-2", marker, marker}), "Sync credentials must be a dictionary"},
      {"nothing", nullptr, "Sync credentials must be a dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the null case and the list case, the reason is about the whole value, since no key can
    // be read from either.
    expectRaisesReason<InvalidArgumentException>([&] { settings().saveSyncCredentials(c.saved); }, c.reason);
    // No add, update or remove reaches the keychain for a refused set, so validation runs entirely
    // before any write.
    EXPECT_EQ(watching->writes, 0);
  }
  // After all the refusals, the first set still loads unchanged.
  EXPECT_EQ(settings().loadSyncCredentials(), credentials("user-1", "dk-1", "edk-1"));
}

// A save where one item's write is refused must leave both items exactly as they were, on a fresh
// device as well as over a stored set.
TEST_F(BackgroundSyncSettingsTest, ASaveRefusedHalfWayLeavesTheEarlierSet) {
  struct Case {
    const char* name;
    std::optional<Value> before;
    const char* refusedItem;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"encrypted key refused over a stored set", credentials("user-1", "dk-1", "edk-1"), kEDK,
       "Couldn't update the Keychain Item."},
      {"encrypted key refused on a fresh device", std::nullopt, kEDK, "Couldn't add the Keychain Item."},
      {"device key refused over a stored set", credentials("user-1", "dk-1", "edk-1"), kDK,
       "Couldn't update the Keychain Item."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the unwatched keychain and a cleared pair, so nothing carries over
    // from the case before.
    keychain = env.keychainPointer();
    settings().clearSyncCredentials();
    if (c.before) settings().saveSyncCredentials(*c.before);
    // Snapshots of both items, taken before the failing save, to compare against afterwards.
    const Pairs dkBefore = stored(kDK);
    const Pairs edkBefore = stored(kEDK);

    auto watching = watch();
    // The expected reason tells update from add: over a stored set the item already exists, while
    // on a fresh device it must be added.
    watching->refuse = c.refusedItem;
    expectRaisesReason<InternalInconsistencyException>(
        [&] {
          settings().saveSyncCredentials(
              {{"userId", "user-2"}, {"deviceKey", "dk-2"}, {"encryptedDeviceKey", "edk-2"}});
        },
        c.reason);
    watching->refuse.reset();
    // Neither item differs from its snapshot, whichever of the two was refused.
    EXPECT_EQ(stored(kDK), dkBefore);
    EXPECT_EQ(stored(kEDK), edkBefore);
    // On the fresh device `before` is nullopt, so nothing may load after the failed save.
    EXPECT_EQ(settings().loadSyncCredentials(), c.before);
  }
}

// The two marker texts stand in for key values; they must appear in no exception text and no
// captured log line, on success, on refusal or on a keychain failure.
TEST_F(BackgroundSyncSettingsTest, DeviceKeysReachNoLogLineAndNoErrorText) {
  const std::string dkMarker = "DK-MARKER-91c2";
  const std::string edkMarker = "EDK-MARKER-4be0";
  std::vector<std::string> texts;
  // Collects what() from any std::exception; a call that succeeds adds nothing to `texts`.
  const auto attempt = [&](auto&& call) {
    try {
      call();
    } catch (const std::exception& e) {
      texts.push_back(e.what());
    }
  };
  attempt([&] { settings().saveSyncCredentials(credentials("user-1", dkMarker, edkMarker)); });
  attempt([&] { (void)settings().loadSyncCredentials(); });
  attempt([&] { settings().saveSyncCredentials({{"deviceKey", dkMarker}, {"encryptedDeviceKey", edkMarker}}); });
  attempt([&] {
    settings().saveSyncCredentials({{"userId", "u"}, {"deviceKey", 7}, {"encryptedDeviceKey", edkMarker}});
  });
  auto watching = watch();
  watching->refuse = kEDK;
  attempt([&] { settings().saveSyncCredentials(credentials("user-2", dkMarker + "2", edkMarker + "2")); });
  // At least three calls must have thrown: the set without a user id, the set with a number for a
  // key, and the save whose write is refused.
  ASSERT_GE(texts.size(), 3u);
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // Searching for the shared word "MARKER" also catches the suffixed variants used in the last
    // save.
    EXPECT_EQ(text.find("MARKER"), std::string::npos);
  }
  for (const auto& line : log) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("MARKER"), std::string::npos);
  }
}

// Each value has a documented default on a fresh install and survives a reopen of the defaults
// file.
TEST_F(BackgroundSyncSettingsTest, UserDefaultsAnswerTheirDefaultsAndPersist) {
  // Fresh install.
  EXPECT_EQ(settings().loadSyncStartTime().sinceReference(), 0.0);
  EXPECT_FALSE(settings().loadSyncRunningFlag());
  EXPECT_EQ(env.defaults().objectForKey(Settings::kFetchStatusKey), std::nullopt);
  // Loading the absent fetch status answers "pending" and also stores it, as the next check shows.
  EXPECT_EQ(settings().loadBackroundFetchStatus(), "pending");
  EXPECT_EQ(env.defaults().stringForKey(Settings::kFetchStatusKey), "pending");

  // The quarter second checks that the fraction survives being written to and read from the file.
  const Date start = Date::fromUnix(1'717'171'717.25);
  settings().saveSyncStartTime(start);
  settings().saveSyncRunningFlag(true);
  settings().saveBackroundFetchStatus("running");
  // Read back from the file, as the next launch would.
  env.reopenDefaults();
  EXPECT_EQ(settings().loadSyncStartTime(), start);
  EXPECT_TRUE(settings().loadSyncRunningFlag());
  EXPECT_EQ(settings().loadBackroundFetchStatus(), "running");

  settings().clearSyncStartTime();
  settings().clearSyncRunningFlag();
  env.reopenDefaults();
  // Clearing removes the keys rather than storing default values, as the checks below confirm.
  EXPECT_EQ(settings().loadSyncStartTime(), Date::reference());
  EXPECT_FALSE(settings().loadSyncRunningFlag());
  EXPECT_EQ(env.defaults().objectForKey(Settings::kSyncStartTimeKey), std::nullopt);
  EXPECT_EQ(env.defaults().objectForKey(Settings::kRunningFlagKey), std::nullopt);
}

// Only a stored date object counts. A text in the sync date pattern, a number or bytes all read as
// the reference date.
TEST_F(BackgroundSyncSettingsTest, AStartTimeThatIsNotADateReadsAsTheReferenceDate) {
  const std::vector<std::pair<const char*, DefaultsObject>> cases = {
      {"text", Value("2024-05-01T10:00:00.000000")},
      {"number", Value(7200.0)},
      {"bytes", Bytes({1, 2, 3})},
  };
  for (const auto& [name, object] : cases) {
    SCOPED_TRACE(name);
    // The store must succeed, or the case would only be testing an absent key.
    ASSERT_TRUE(env.defaults().setObject(Settings::kSyncStartTimeKey, object));
    EXPECT_EQ(settings().loadSyncStartTime(), Date::reference());
  }
}

TEST_F(BackgroundSyncSettingsTest, TheFetchStatusIsPendingUnlessATextIsStored) {
  struct Case {
    const char* name;
    std::optional<DefaultsObject> stored;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "pending"},
      {"running", Value("running"), "running"},
      {"an empty text", Value(""), ""},
      {"a date", Date::fromUnix(0), "pending"},
      {"a dictionary", Value{{"status", "running"}}, "pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with the key absent, so nothing is left over from the case before.
    env.defaults().removeObjectForKey(Settings::kFetchStatusKey);
    if (c.stored) {
      ASSERT_TRUE(env.defaults().setObject(Settings::kFetchStatusKey, *c.stored));
    }
    // Worked: any text is answered as stored, even an empty one, while a date or a dictionary
    // answers "pending".
    EXPECT_EQ(settings().loadBackroundFetchStatus(), c.answer);
    // What was answered is what is stored, in the file too.
    env.reopenDefaults();
    // A non-text value is overwritten by "pending" in the file too, since the answer survives the
    // reopen.
    EXPECT_EQ(env.defaults().stringForKey(Settings::kFetchStatusKey), c.answer);
  }
}

TEST_F(BackgroundSyncSettingsTest, AWriteTheDefaultsCouldNotSaveIsLoggedByItsKey) {
  // The first save makes sure the defaults file exists before the folder is placed beside it.
  settings().saveSyncRunningFlag(false);
  // A folder where the defaults write their next file makes every later write fail, even for root.
  const auto file = env.defaultsFile();
  ASSERT_TRUE(std::filesystem::exists(file));
  std::filesystem::create_directory(file.string() + ".tmp");
  log.clear();
  settings().saveSyncRunningFlag(true);
  EXPECT_TRUE(settings().loadSyncRunningFlag());  // kept in memory for this launch
  // The logged line names the key and not the value.
  EXPECT_NE(std::find(log.begin(), log.end(), "Background sync: could not save the user default BackgroundSyncAdapter.backgroundSync"),
            log.end());
  // Removed so that the environment's own cleanup is not disturbed by the extra folder.
  std::filesystem::remove(file.string() + ".tmp");
}

// Two apps in one process: each settings object keeps to its own keychain and defaults.
TEST_F(BackgroundSyncSettingsTest, TwoAppsSideBySideKeepTheirSettingsApart) {
  // A second environment with its own keychain and defaults, living in the same process as the
  // first.
  TestEnvironment otherApp;
  const Settings other({otherApp.keychainPointer(), otherApp.defaultsPointer()});
  settings().saveSyncCredentials(credentials("user-1", "dk-1", "edk-1"));
  settings().saveSyncStartTime(Date::fromReference(10));
  settings().saveSyncRunningFlag(true);
  settings().saveBackroundFetchStatus("running");

  // Nothing the first app saved shows through in the second app.
  EXPECT_EQ(other.loadSyncCredentials(), std::nullopt);
  EXPECT_EQ(other.loadSyncStartTime(), Date::reference());
  EXPECT_FALSE(other.loadSyncRunningFlag());
  EXPECT_EQ(other.loadBackroundFetchStatus(), "pending");

  other.saveSyncCredentials(credentials("user-2", "dk-2", "edk-2"));
  other.clearSyncStartTime();
  other.saveSyncRunningFlag(false);
  EXPECT_EQ(settings().loadSyncCredentials(), credentials("user-1", "dk-1", "edk-1"));
  EXPECT_EQ(other.loadSyncCredentials(), credentials("user-2", "dk-2", "edk-2"));
  // Reopening the first app's file shows that the second app's clear and false flag never reached
  // it.
  env.reopenDefaults();
  EXPECT_EQ(settings().loadSyncStartTime(), Date::fromReference(10));
  EXPECT_TRUE(settings().loadSyncRunningFlag());
  EXPECT_EQ(settings().loadBackroundFetchStatus(), "running");
}

TEST(BackgroundSyncSettingsOptionsTest, AMissingKeychainOrDefaultsIsRefusedByName) {
  TestEnvironment env;
  const std::string noKeychain = "Background sync settings: Options.keychain is required";
  const std::string noDefaults = "Background sync settings: Options.userDefaults is required";
  struct Case {
    const char* name;
    Settings::Options options;
    std::string reason;
  };
  // With both missing, the keychain's reason is the one reported, so the keychain is checked
  // first.
  const std::vector<Case> cases = {
      {"no keychain", {nullptr, env.defaultsPointer()}, noKeychain},
      {"no user defaults", {env.keychainPointer(), nullptr}, noDefaults},
      {"neither", {}, noKeychain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Constructing the settings alone must raise; no call on them is needed.
    expectRaisesReason<InvalidArgumentException>([&] { Settings settings(c.options); }, c.reason);
  }
}

// ---- Error texts ---------------------------------------------------------------------------------

TEST(KovaltErrorTextTest, CodesAnswerTheirLabelAndSentence) {
  struct Case {
    std::int64_t code;
    std::string text;
  };
  // Known codes answer their label followed by a sentence, with a colon after the label for some
  // codes. Unknown codes, including neighbours of known ones, answer one sentence with the code in
  // decimal. The int64 minimum must be printed in full, sign included.
  const std::vector<Case> cases = {
      {-41, "TRANSACTION_IN_POGRESS Cannot start a new transaction while another transaction is in progress."},
      {32, "BAD_PARAMETER_WRONG_SEARCH_CRITERIA: Validation error."},
      {-24, "KOV_ALT_FILE_INFO_ERROR Problem getting the file information from the file system."},
      {-50, "PERSISTENT_STORE_NOT_OPEN Kovalt is closed. Try calling the open method in the Kovalt class class first to "
            "enable access to the store."},
      {-6, "USERNAME_MISMATCH_DETECTED To log out, a Kovalt user must call the closeAll method first. There can be only one "
           "user at a time."},
      {0, "SUCCESS In some cases, Kovalt native code returns 0 to indicate success."},
      {22, "INVALID_SEARCH_FIELD One of your search fields is invalid. Verify that none of the search fields that are passed "
           "in are _id,json,_deleted, or _operation."},
      {-49, "Unknown Kovalt error code -49."},
      {33, "Unknown Kovalt error code 33."},
      {-101, "Unknown Kovalt error code -101."},
      {std::numeric_limits<std::int64_t>::min(), "Unknown Kovalt error code -9223372036854775808."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Settings::KovaltErrorForErrorCode(c.code), c.text);
  }
}

// For every listed code, the text must start with the label, then exactly one blank, then a
// character that is not a blank.
TEST(KovaltErrorTextTest, EveryKnownCodeStartsWithItsLabelAndOneBlank) {
  const std::vector<std::pair<std::int64_t, std::string>> labels = {
      {-100, "UNKNOWN_FAILURE"}, {-75, "OS_SECURITY_FAILURE"}, {-48, "TRANSACTION_FAILURE_DURING_ROLLBACK"},
      {-47, "TRANSACTION_FAILURE_DURING_REMOVE_COLLECTION"}, {-43, "TRANSACTION_FAILURE"}, {-40, "FIPS_ENABLEMENT_FAILURE"},
      {-23, "KOV_ALT_REPLACE_DOCUMENTS_FAILURE"}, {-20, "KOV_ALT_INVALID_JSON_STRUCTURE"}, {-12, "INVALID_SEARCH_FIELD_TYPES"},
      {-1, "PERSISTENT_STORE_FAILURE"}, {1, "BAD_PARAMETER_EXPECTED_INT"},
      {11, "INVALID_PASSWORD_EXPECTED_ALPHANUMERIC_STRING_WITH_LENGTH_GREATER_THAN_ZERO"}, {12, "ADAPTER_FAILURE"},
      {16, "COULD_NOT_GET_SECURE_KEY"}, {17, "FAILED_TO_LOAD_INITIAL_DATA_FROM_ADAPTER"},
      {18, "FAILED_TO_LOAD_INITIAL_DATA_FROM_ADAPTER_INVALID_LOAD_OBJ"}, {31, "BAD_PARAMETER_EXPECTED_ARRAY_OF_CLEAN_DOCUMENTS"},
  };
  for (const auto& [code, label] : labels) {
    SCOPED_TRACE(code);
    const std::string text = Settings::KovaltErrorForErrorCode(code);
    // This check also guards the substr and the index below, which need at least one character
    // after the blank.
    ASSERT_GT(text.size(), label.size() + 1);
    EXPECT_EQ(text.substr(0, label.size() + 1), label + " ");
    // A second blank here would mean an empty or double-spaced sentence after the label.
    EXPECT_NE(text[label.size() + 1], ' ');
  }
}

// ---- Date texts ----------------------------------------------------------------------------------

// Sets environment variables for its lifetime and puts back what was there; the C library's locale
// is taken from them too, so a formatter that leaned on it would show.
using Variables = std::vector<std::pair<std::string, std::string>>;
// Changes environment variables and the C locale for one scope, restoring both in its destructor.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(Variables values) {
    for (auto& [name, value] : values) {
      // The old value is copied into the saved list before setenv runs, because setenv may
      // overwrite the text that getenv pointed to.
      const char* old = std::getenv(name.c_str());
      // A variable that was unset is saved as nullopt, so the destructor unsets it instead of
      // leaving it set to an empty text.
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    // The locale name is copied into a std::string, because the next setlocale call may overwrite
    // the text it points to.
    previousLocale_ = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "");  // may fail when the locale is not installed; the variables still hold
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      // Each saved variable goes back to its earlier value, or is unset if it had none.
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    // The locale is restored after the variables, by its saved name.
    std::setlocale(LC_ALL, previousLocale_.c_str());
  }
  // Copying is deleted so that no two objects restore the same saved state twice.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // Holds each changed variable with its value from before, or nullopt if it was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string previousLocale_;
};

// India's zone (UTC+05:30 all year, no daylight saving) in the POSIX form, which needs no zone files.
constexpr char kIndia[] = "IST-5:30";
// Central Europe with its daylight-saving rules: the clocks skip 02:00-03:00 on the last Sunday of March.
constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// Worked in a zone 5:30 ahead: Unix 0 reads 05:30:00 local, and -0.25 reads 05:29:59.750000 in the
// second before. An instant 0.9999996 past a whole second rounds to the nearest microsecond and
// carries into the next second, giving 21.000000.
TEST(SyncDateFormatterTest, FormatsTheLocalWallClockToTheMicrosecond) {
  // The locales use other calendars and digits, so the output must still be a Gregorian date
  // written in ASCII digits.
  ScopedEnvironment environment(Variables{{"TZ", kIndia}, {"LANG", "th_TH.UTF-8@calendar=buddhist"}, {"LC_ALL", "ar_SA.UTF-8"}});
  const SyncDateFormatter& formatter = Settings::syncDataFormatter();
  struct Case {
    double unixSeconds;
    const char* text;
  };
  // The case built from Date::kReferenceToUnix places the reference date at 05:30 local time.
  const std::vector<Case> cases = {
      {0.0, "1970-01-01T05:30:00.000000"},
      {-0.25, "1970-01-01T05:29:59.750000"},
      {1'700'000'000.123456, "2023-11-15T03:43:20.123456"},
      {1'700'000'000.9999996, "2023-11-15T03:43:21.000000"},
      {Date::kReferenceToUnix, "2001-01-01T05:30:00.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatter.stringFromDate(Date::fromUnix(c.unixSeconds)), c.text);
  }
}

TEST(SyncDateFormatterTest, TextsRoundTripUnderAnotherZoneAndLocale) {
  // Under each zone, any valid text must parse and format back to exactly the same characters.
  for (const char* zone : {kIndia, kCentralEurope}) {
    SCOPED_TRACE(zone);
    ScopedEnvironment environment(Variables{{"TZ", zone}, {"LANG", "th_TH.UTF-8@calendar=buddhist"}, {"LC_ALL", "ar_EG.UTF-8"}});
    const SyncDateFormatter& formatter = Settings::syncDataFormatter();
    // The texts cover the first and last four-digit years, a leap day, a single microsecond and a
    // time before 1970. They also include 02:30 on the night the Central European clocks go back,
    // which occurs twice and must still format back to the same text.
    for (const char* text : {"0001-01-01T00:00:00.000000", "2024-02-29T23:59:59.999999", "2024-05-01T10:00:00.123456",
                             "2024-05-01T10:00:00.000001", "1969-12-31T23:59:59.500000", "2024-10-27T02:30:00.000000",
                             "9999-12-31T23:59:59.000000"}) {
      SCOPED_TRACE(text);
      const auto date = formatter.dateFromString(text);
      ASSERT_TRUE(date.has_value());
      EXPECT_EQ(formatter.stringFromDate(*date), text);
    }
    // Going the other way, an instant formatted and parsed back must come within half a
    // microsecond of the start, the most that rounding to six digits can move it.
    for (double unixSeconds : {1'717'171'717.654321, -86'400.000001, 0.0}) {
      SCOPED_TRACE(unixSeconds);
      const Date date = Date::fromUnix(unixSeconds);
      const auto back = formatter.dateFromString(formatter.stringFromDate(date));
      ASSERT_TRUE(back.has_value());
      EXPECT_NEAR(back->sinceUnix(), unixSeconds, 0.5e-6);
    }
  }
}

// Parsing accepts only the exact pattern: a four-digit year from 0001, two-digit fields, six
// fraction digits, ASCII digits only, a real calendar date and a wall-clock time that exists in
// the local zone.
TEST(SyncDateFormatterTest, ParsingIsStrictOnThePattern) {
  // Only TZ is changed here; the locale stays as it was.
  ScopedEnvironment environment(Variables{{"TZ", kCentralEurope}});
  const SyncDateFormatter& formatter = Settings::syncDataFormatter();
  // The NUL case is built with an explicit length, so the NUL stands where the sixth fraction
  // digit belongs instead of ending the string early.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"no fraction", "2024-05-01T10:00:00"},
      {"milliseconds", "2024-05-01T10:00:00.123"},
      {"seven fraction digits", "2024-05-01T10:00:00.1234567"},
      {"a zone after it", "2024-05-01T10:00:00.000000Z"},
      {"an offset after it", "2024-05-01T10:00:00.000000+02:00"},
      {"a blank for the T", "2024-05-01 10:00:00.000000"},
      {"slashes", "2024/05/01T10:00:00.000000"},
      {"a comma for the point", "2024-05-01T10:00:00,000000"},
      {"a padded field", "2024-5-01T10:00:00.0000000"},
      {"a blank in a field", "2024-05-01T 9:00:00.000000"},
      {"a sign in a field", "2024-05-01T10:+0:00.000000"},
      {"a two-digit year", "24-05-01T10:00:00.00000000"},
      {"a negative year", "-024-05-01T10:00:00.000000"},
      {"year zero", "0000-05-01T10:00:00.000000"},
      {"month zero", "2024-00-01T10:00:00.000000"},
      {"month 13", "2024-13-01T10:00:00.000000"},
      {"day zero", "2024-05-00T10:00:00.000000"},
      {"day 32", "2024-05-32T10:00:00.000000"},
      {"31 April", "2024-04-31T10:00:00.000000"},
      {"29 February of a common year", "2023-02-29T10:00:00.000000"},
      {"29 February 1900", "1900-02-29T10:00:00.000000"},
      {"hour 24", "2024-05-01T24:00:00.000000"},
      {"minute 60", "2024-05-01T10:60:00.000000"},
      {"second 60", "2024-05-01T10:00:60.000000"},
      {"an Arabic-Indic digit", "2024-05-01T10:00:00.0000\xD9\xA5"},
      {"full-width digits", "2024-05-01T10:00:00.\xEF\xBC\x91\xEF\xBC\x92"},
      {"a skipped wall-clock time", "2024-03-31T02:30:00.000000"},
      {"a NUL inside", std::string("2024-05-01T10:00:00.00000\0", 26)},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // Every malformed text answers nullopt rather than a nearby or adjusted date.
    EXPECT_EQ(formatter.dateFromString(text), std::nullopt);
  }
  // Its neighbours exist: the day before and 03:30 the same night.
  EXPECT_TRUE(formatter.dateFromString("2024-03-30T02:30:00.000000").has_value());
  // The day before and the time after the gap both parse, so the refusal above comes from the
  // skipped hour, not from the date.
  EXPECT_TRUE(formatter.dateFromString("2024-03-31T03:30:00.000000").has_value());
}

}  // namespace
}  // namespace qv::test
