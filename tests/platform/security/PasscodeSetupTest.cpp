// The passcode commands as the binary runs them, fed from a stream instead of a terminal.

#include "platform/security/PasscodeSetup.h"

#include "SecurityTestSupport.h"

#include <sstream>

namespace qv::test {
namespace {

// Each test gets its own temporary folder and a keychain with no passcode yet. The members are
// initialised in the order they are declared, and the keychain's initialiser reads `folder`,
// `auth` and `clock`, so those three must stay declared above it.
class PasscodeSetupTest : public ::testing::Test {
 protected:
  // Feeds `input` to the setup command as if it were typed, and returns the command's exit code.
  // `messages` is emptied first so each check sees only this call's output. With `terminal` set, a
  // new passcode must be typed twice.
  int set(const std::string& input, bool terminal = false) {
    std::istringstream in(input);
    messages.str("");
    return PasscodeSetup::setPasscode(*keychain, in, messages, terminal);
  }
  int remove(const std::string& input) {
    std::istringstream in(input);
    messages.str("");
    // Unlike `set`, this always runs removal with the terminal flag off.
    return PasscodeSetup::removePasscode(*keychain, in, messages, false);
  }

  // The keychain's clock, moved by hand.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  TemporaryFolder folder;
  std::shared_ptr<ScriptedAuthenticator> auth = std::make_shared<ScriptedAuthenticator>();
  std::shared_ptr<FileKeychain> keychain = makeKeychain(folder.path(), auth, clock);
  std::ostringstream messages;
};

TEST_F(PasscodeSetupTest, SetChangeAndRemove) {
  EXPECT_EQ(set("2468\n"), 0);
  EXPECT_EQ(messages.str(), "Passcode set.\n");
  EXPECT_TRUE(keychain->hasPasscode());
  ASSERT_EQ(keychain->add(protectedItem("svc", "rep", "secret"), nullptr), errSecSuccess);

  // Once a passcode is set, the input is the current passcode and then the new one. A wrong
  // current one exits with 1 and says "not correct".
  EXPECT_EQ(set("1111\n13579\n"), 1);
  EXPECT_NE(messages.str().find("not correct"), std::string::npos);
  // CRLF line endings are accepted. The carriage return is not kept as part of the passcode, since
  // removal with "13579\n" succeeds below.
  EXPECT_EQ(set("2468\r\n13579\r\n"), 0);
  EXPECT_EQ(messages.str(), "Passcode changed.\n");

  // The old passcode no longer works after the change.
  EXPECT_EQ(remove("2468\n"), 1);
  EXPECT_TRUE(keychain->hasPasscode());
  EXPECT_EQ(remove("13579\n"), 0);
  // The protected item added earlier is deleted along with the passcode, and the count appears in
  // the message.
  EXPECT_EQ(messages.str(), "Passcode removed; 1 protected keychain item was deleted with it.\n");
  EXPECT_FALSE(keychain->hasPasscode());
  // With no passcode left, removal has nothing to check against and exits with 1.
  EXPECT_EQ(remove("13579\n"), 1);
}

TEST_F(PasscodeSetupTest, RefusalsChangeNothingAndNeverEchoThePasscode) {
  struct Case {
    const char* name;
    std::string input;
    bool terminal;
    int exit;
  };
  // Each case starts with no passcode set. The terminal cases fail because the repeat line is
  // different or absent.
  const std::vector<Case> cases = {
      {"too short", "12\n", false, 1},
      {"no input", "", false, 1},
      {"terminal: repeat differs", "2468\n2469\n", true, 1},
      {"terminal: repeat missing", "2468\n", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(set(c.input, c.terminal), c.exit);
    EXPECT_FALSE(keychain->hasPasscode());
    // The passcode text must never appear in what is printed.
    EXPECT_EQ(messages.str().find("2468"), std::string::npos);
  }
  // In terminal mode a matching repeat succeeds, and the prompt is printed, though the typed
  // passcode is not.
  EXPECT_EQ(set("2468\n2468\n", true), 0);
  EXPECT_EQ(messages.str().find("2468"), std::string::npos);
  EXPECT_NE(messages.str().find("New passcode: "), std::string::npos);
  EXPECT_EQ(set("2468\n"), 1);  // a set passcode needs the current one first, then a new one
}

TEST_F(PasscodeSetupTest, ALockoutIsReportedWithItsWaitBeforeAnythingIsRead) {
  ASSERT_EQ(set("2468\n"), 0);
  // The fifth wrong current passcode in a row starts the one-minute lockout.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(set("1111\n13579\n"), 1);
  struct Case {
    const char* name;
    double after;  // seconds since the fifth wrong passcode
    std::string message;
  };
  // The wait shown is what is left of the minute. After 30.5 s, 29.5 s remain and are shown as "30
  // seconds". After 59 s, "1 second" uses the singular.
  const std::vector<Case> cases = {
      {"at once", 0, "quorvex: too many wrong passcodes; try again in 1 minute. Nothing was changed.\n"},
      {"half a minute on", 30.5, "quorvex: too many wrong passcodes; try again in 30 seconds. Nothing was changed.\n"},
      {"a second left", 59, "quorvex: too many wrong passcodes; try again in 1 second. Nothing was changed.\n"},
  };
  double waited = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock moves by the difference from the previous case, so elapsed time builds up as 0,
    // 30.5 and 59 seconds.
    clock->advance(c.after - waited);
    waited = c.after;
    // At each moment both commands are tried: setting with the terminal flag on, removal with it
    // off.
    for (const bool removing : {false, true}) {
      std::istringstream in("2468\n13579\n");
      messages.str("");
      int exit = removing ? PasscodeSetup::removePasscode(*keychain, in, messages, false)
                          : PasscodeSetup::setPasscode(*keychain, in, messages, true);
      EXPECT_EQ(exit, 1);
      EXPECT_EQ(messages.str(), c.message);  // no prompt either: nothing was asked for
      // A read position still at 0 shows that no input line was consumed.
      EXPECT_EQ(in.tellg(), 0);
    }
  }
  // At 60 seconds the lockout is over, and the right current passcode then changes it.
  clock->advance(1);
  EXPECT_EQ(set("2468\n13579\n"), 0);
}

TEST_F(PasscodeSetupTest, AnOverlongLineIsRefusedWithoutKeepingIt) {
  // A 100,000-character line is refused with the allowed length range, and no passcode is set.
  ASSERT_EQ(set(std::string(100'000, '7') + "\n"), 1);
  EXPECT_NE(messages.str().find("4 to 128 characters"), std::string::npos);
  EXPECT_FALSE(keychain->hasPasscode());
  // 128 characters is accepted as a new passcode.
  ASSERT_EQ(set(std::string(128, '7') + "\n"), 0);
  // With that passcode now set, the input is the 128-character current passcode followed by the
  // new one.
  EXPECT_EQ(set(std::string(128, '7') + "\n1357\n"), 0);
}

}  // namespace
}  // namespace qv::test
