// Wrong passcodes lock passcode entry for longer and longer, in every process that uses the keychain,
// and a lockout is never lifted by checking a passcode.

#include "KeychainDamage.h"
#include "platform/security/LocalAuthentication.h"

#include <future>
#include <mutex>

namespace qv::test {
namespace {

class PasscodeLockoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keychain = makeKeychain(folder.path(), auth, clock);
    ASSERT_EQ(keychain->setPasscode(std::nullopt, "2468"), PasscodeOutcome::Succeeded);
  }

  // One wrong passcode, given to change the passcode.
  PasscodeOutcome tryWrong() { return keychain->setPasscode(std::string("1111"), "13579"); }
  double lockedFor() { return keychain->passcodeState().lockedOutSeconds; }
  void failTimes(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(tryWrong(), PasscodeOutcome::WrongPasscode) << "failure " << i + 1;
  }

  // The keychains' clock, moved by hand.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  TemporaryFolder folder;
  std::shared_ptr<ScriptedAuthenticator> auth = std::make_shared<ScriptedAuthenticator>();
  std::shared_ptr<FileKeychain> keychain;
};

TEST_F(PasscodeLockoutTest, WrongPasscodesLockEntryForLongerEachTime) {
  struct Step {
    int failure;        // the how-manieth wrong passcode in a row
    double lockedFor;   // the lockout it starts
  };
  const std::vector<Step> steps = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 60}, {6, 300}, {7, 900}, {8, 3600}, {9, 3600}};
  for (const auto& step : steps) {
    SCOPED_TRACE("failure " + std::to_string(step.failure));
    ASSERT_EQ(tryWrong(), PasscodeOutcome::WrongPasscode);
    EXPECT_EQ(lockedFor(), step.lockedFor);
    // Another connection (as another process would have) sees the same lockout.
    EXPECT_EQ(makeKeychain(folder.path(), auth, clock)->passcodeState().lockedOutSeconds, step.lockedFor);
    if (step.lockedFor == 0) continue;
    // Locked out: no passcode is checked, not even the right one, and waiting a second short of the
    // delay is not enough.
    clock->advance(step.lockedFor - 1);
    EXPECT_EQ(lockedFor(), 1);
    EXPECT_EQ(keychain->setPasscode(std::string("2468"), "13579"), PasscodeOutcome::LockedOut);
    EXPECT_EQ(keychain->removePasscode("2468", nullptr), PasscodeOutcome::LockedOut);
    clock->advance(1);
    EXPECT_EQ(lockedFor(), 0);
  }
  // The right passcode, once it may be tried, still works and ends the lockout.
  int deleted = -1;
  EXPECT_EQ(keychain->removePasscode("2468", &deleted), PasscodeOutcome::Succeeded);
  EXPECT_EQ(deleted, 0);
}

TEST_F(PasscodeLockoutTest, TheRightPasscodeStartsTheCountAgain) {
  failTimes(4);
  auth->enter("2468");
  ASSERT_EQ(keychain->authenticateOwner("Unlock"), PasscodeOutcome::Succeeded);
  failTimes(4);
  EXPECT_EQ(lockedFor(), 0);
  ASSERT_EQ(tryWrong(), PasscodeOutcome::WrongPasscode);
  EXPECT_EQ(lockedFor(), 60);
}

TEST_F(PasscodeLockoutTest, ALockedOutPromptAsksNothingAndSaysWhenToTryAgain) {
  ASSERT_EQ(keychain->add(protectedItem("svc", "guarded", "sealed"), nullptr), errSecSuccess);
  for (const char* p : {"1", "2", "3", "4", "5", "2468"}) auth->enter(p);
  EXPECT_EQ(keychain->authenticateOwner("Unlock"), PasscodeOutcome::WrongPasscode);
  // The fifth wrong passcode, second question of this request, ends it at once.
  EXPECT_EQ(keychain->authenticateOwner("Unlock"), PasscodeOutcome::LockedOut);
  EXPECT_EQ(auth->requests().size(), 5u);
  EXPECT_EQ(auth->lockouts(), std::vector<double>({60}));

  clock->advance(20);
  const Value read = {{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "guarded"}, {kSecReturnData, true}};
  EXPECT_EQ(keychain->copyMatching(read, nullptr), errSecAuthFailed);
  std::promise<std::optional<Error>> evaluated;
  LAContext(keychain).evaluatePolicy(LAPolicy::DeviceOwnerAuthentication, "Sign In",
                                     [&](bool, const std::optional<Error>& error) { evaluated.set_value(error); });
  auto error = evaluated.get_future().get();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, LAError::AuthenticationFailed);
  EXPECT_EQ(auth->requests().size(), 5u);
  EXPECT_EQ(auth->lockouts(), std::vector<double>({60, 40, 40}));

  clock->advance(40);
  Value out;
  ASSERT_EQ(keychain->copyMatching(read, &out), errSecSuccess);
  EXPECT_EQ(keychainDataText(out), "sealed");
}

TEST_F(PasscodeLockoutTest, AClockSetBackDoesNotLengthenTheWait) {
  failTimes(5);
  clock->set(clock->now().addingSeconds(-24 * 60 * 60));
  EXPECT_EQ(lockedFor(), 60);
}

// The wall clock can be set by whoever sits at the machine; the time since boot cannot. Within the boot
// that counted the failures, a lockout runs by the time since boot.
TEST_F(PasscodeLockoutTest, SettingTheWallClockDoesNotMoveALockoutWithinOneBoot) {
  struct Boot {
    std::mutex mutex;
    BootTime now{"boot-1", 1000};
  };
  auto boot = std::make_shared<Boot>();
  auto withBoot = [&] {
    FileKeychain::Options options;
    options.authenticator = auth;
    options.passcodeIterations = kTestIterations;
    options.clock = clock;
    options.bootTime = [boot]() -> std::optional<BootTime> {
      std::lock_guard lock(boot->mutex);
      return boot->now;
    };
    return std::make_shared<FileKeychain>(folder.path(), options);
  };
  auto passBoot = [&](double seconds) {
    std::lock_guard lock(boot->mutex);
    boot->now.seconds += seconds;
  };
  keychain = withBoot();
  failTimes(5);
  ASSERT_EQ(lockedFor(), 60);

  struct Step {
    const char* name;
    double wall;        // the wall clock moved by
    double boot;        // the time since boot moved by
    double lockedFor;   // what is left afterwards
  };
  const std::vector<Step> steps = {
      {"the wall clock set a day forward", 24 * 60 * 60, 0, 60},
      {"ten seconds pass", 10, 10, 50},
      {"the wall clock set two days back", -2 * 24 * 60 * 60, 0, 50},
      {"the rest of the minute passes", 50, 50, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    clock->set(clock->now().addingSeconds(step.wall));
    passBoot(step.boot);
    EXPECT_EQ(lockedFor(), step.lockedFor);
    // Another process keeps the same record.
    EXPECT_EQ(withBoot()->passcodeState().lockedOutSeconds, step.lockedFor);
  }

  // After a reboot the time since boot starts again and only the wall clock is left to go by.
  ASSERT_EQ(tryWrong(), PasscodeOutcome::WrongPasscode);
  ASSERT_EQ(lockedFor(), 300);
  {
    std::lock_guard lock(boot->mutex);
    boot->now = BootTime{"boot-2", 5};
  }
  clock->advance(100);
  EXPECT_EQ(lockedFor(), 200);

  // The right passcode, once it may be tried, clears the boot's record with the count.
  clock->advance(200);
  ASSERT_EQ(keychain->setPasscode(std::string("2468"), "1357"), PasscodeOutcome::Succeeded);
  const SecretBytes key = keyIn(folder.path() / FileKeychain::kKeyFileName);
  SqliteConnection connection = openDatabase(folder.path() / FileKeychain::kDatabaseFileName, &key, SQLITE_OPEN_READONLY);
  SqliteStatement rows;
  ASSERT_TRUE(rows.prepare(connection, "SELECT count(*) FROM passcodeFailureBoot;").ok());
  ASSERT_EQ(rows.step(), SQLITE_ROW);
  EXPECT_EQ(rows.columnInt(0), 0);
}

TEST_F(PasscodeLockoutTest, ADamagedCountLocksOutRatherThanForgets) {
  failTimes(1);
  const auto db = folder.path() / FileKeychain::kDatabaseFileName;
  const SecretBytes key = keyIn(folder.path() / FileKeychain::kKeyFileName);
  for (const char* damage : {"UPDATE passcodeFailures SET failures = -3;", "UPDATE passcodeFailures SET failures = 'x';",
                             "UPDATE passcodeFailures SET failures = 1, lastFailure = 'soon';"}) {
    SCOPED_TRACE(damage);
    ASSERT_TRUE(runSQL(db, &key, damage));
    EXPECT_EQ(lockedFor(), 3600);
    EXPECT_EQ(keychain->setPasscode(std::string("2468"), "13579"), PasscodeOutcome::LockedOut);
  }
}

}  // namespace
}  // namespace qv::test
