// `quorvex --set-passcode` and `--remove-passcode` run as a user would, with the passcode on
// standard input, against an app home in a temporary folder.

#include "KeychainDamage.h"

#include <cstdio>

namespace qv::test {
namespace {

struct ProgramRun {
  int exit = -1;
  std::string output;
};

ProgramRun runProgram(const std::filesystem::path& home, const std::string& input, const std::string& flag) {
  std::string command = "printf '" + input + "' | QUORVEX_HOME='" + home.string() + "' '" QUORVEX_PROGRAM "' " + flag + " 2>&1";
  ProgramRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  int status = ::pclose(pipe);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(PasscodeCommandsTest, SetChangeAndRemoveThroughTheProgram) {
  TemporaryFolder home;
  const auto keychainFolder = home.path() / "Library" / "Keychains";

  ProgramRun setRun = runProgram(home.path(), "2468\\n", "--set-passcode");
  EXPECT_EQ(setRun.exit, 0) << setRun.output;
  EXPECT_EQ(setRun.output, "Passcode set.\n");
  {
    FileKeychain keychain(keychainFolder);
    EXPECT_TRUE(keychain.hasPasscode());
  }

  ProgramRun wrong = runProgram(home.path(), "1111\\n13579\\n", "--set-passcode");
  EXPECT_EQ(wrong.exit, 1);
  EXPECT_EQ(wrong.output.find("1111"), std::string::npos);

  ProgramRun change = runProgram(home.path(), "2468\\n13579\\n", "--set-passcode");
  EXPECT_EQ(change.exit, 0) << change.output;

  ProgramRun removeRun = runProgram(home.path(), "13579\\n", "--remove-passcode");
  EXPECT_EQ(removeRun.exit, 0) << removeRun.output;
  FileKeychain keychain(keychainFolder);
  EXPECT_FALSE(keychain.hasPasscode());

  EXPECT_EQ(runProgram(home.path(), "", "--remove-passcode").exit, 1);
  EXPECT_EQ(runProgram(home.path(), "", "--set-passcode --headless").exit, 2);
}

// The program never closes its keychain; its write-ahead log is folded in at exit, so that the key file
// and keychain.db alone, copied away as a backup would copy them, hold every item and the passcode set.
TEST(PasscodeCommandsTest, AfterACommandTheDatabaseFileAloneHoldsTheKeychain) {
  struct Case {
    const char* name;
    bool filled;        // the keychain holds items and the passcode 2468 before the command
    const char* input;  // to the command
    const char* passcode;
  };
  const Case cases[] = {
      {"a passcode set in a new keychain", false, "2468\n", "2468"},
      {"a passcode changed in a keychain with items", true, "2468\n13579\n", "13579"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder home, backup;
    const auto keychainFolder = home.path() / "Library" / "Keychains";
    if (c.filled) fillKeychain(keychainFolder);
    ProgramRun run = runProgram(home.path(), c.input, "--set-passcode");
    ASSERT_EQ(run.exit, 0) << run.output;
    copyKeychainFiles(keychainFolder, backup.path());
    auto auth = std::make_shared<ScriptedAuthenticator>();
    auth->enter(c.passcode);
    auto restored = makeKeychain(backup.path(), auth);
    ASSERT_TRUE(restored->isOpen());
    EXPECT_TRUE(restored->hasPasscode());
    if (c.filled) {
      EXPECT_EQ(valueOf(*restored, "acct"), "plain-value-marker");
      EXPECT_EQ(valueOf(*restored, "guarded"), "sealed-value-marker");
    }
  }
}

// A keychain that cannot be read ends both commands with a clear message and exit 2, whatever is wrong
// with it, and leaves its files as they were.
TEST(PasscodeCommandsTest, ADamagedKeychainEndsBothCommandsWithExitTwo) {
  for (const auto& damage : keychainDamages()) {
    SCOPED_TRACE(damage.name);
    TemporaryFolder home;
    const auto keychainFolder = home.path() / "Library" / "Keychains";
    fillKeychain(keychainFolder);
    damage.apply(keychainFolder);
    const auto before = folderContents(keychainFolder);
    for (const char* flag : {"--set-passcode", "--remove-passcode"}) {
      SCOPED_TRACE(flag);
      ProgramRun run = runProgram(home.path(), "2468\\n1357\\n", flag);
      EXPECT_EQ(run.exit, 2) << run.output;
      EXPECT_NE(run.output.find("quorvex: the keychain cannot be opened or written; nothing was changed.\n"),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("the keychain stays closed"), std::string::npos) << run.output;
    }
    EXPECT_EQ(folderContents(keychainFolder), before);
  }
}

TEST(PasscodeCommandsTest, WrongPasscodesLockTheCommandsOutAcrossRuns) {
  TemporaryFolder home;
  ASSERT_EQ(runProgram(home.path(), "2468\\n", "--set-passcode").exit, 0);
  for (int i = 0; i < 5; ++i) {
    ProgramRun wrong = runProgram(home.path(), "1111\\n13579\\n", "--set-passcode");
    ASSERT_EQ(wrong.exit, 1) << wrong.output;
    EXPECT_EQ(wrong.output, "quorvex: the current passcode is not correct; nothing was changed.\n");
  }
  for (const char* flag : {"--set-passcode", "--remove-passcode"}) {
    SCOPED_TRACE(flag);
    ProgramRun locked = runProgram(home.path(), "2468\\n13579\\n", flag);
    EXPECT_EQ(locked.exit, 1);
    // The program runs on the real clock: the wait is a minute, or a few seconds less on a slow machine.
    EXPECT_TRUE(locked.output.starts_with("quorvex: too many wrong passcodes; try again in ")) << locked.output;
    EXPECT_TRUE(locked.output.ends_with(" Nothing was changed.\n")) << locked.output;
  }
}

}  // namespace
}  // namespace qv::test
