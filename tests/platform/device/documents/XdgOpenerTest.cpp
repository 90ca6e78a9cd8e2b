// The real desktop opener: how the program is run (no shell, the path as one argument, output away
// from ours) and how its exit becomes an outcome. The opener program is a small script of the test.

#include "platform/device/documents/DesktopOpener.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

class XdgOpenerTest : public ::testing::Test {
 protected:
  // An opener program that writes its argument count, its arguments and what its standard output is
  // into "<folder>/record", then ends with `ending` (a shell command such as "exit 3").
  std::filesystem::path script(const std::string& ending) {
    std::filesystem::path program = folder / "opener.sh";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "out=$(readlink /proc/$$/fd/1)\n"
                           << "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; echo \"$out\"; } > '"
                           << (folder / "record").string() << "'\n"
                           << ending << "\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
  }

  // Runs the opener; the device-log lines it wrote are in `logged` afterwards.
  std::optional<OpenOutcome> open(const std::string& program, const std::filesystem::path& file) {
    logged.clear();
    auto previous = DeviceLog::setSink([this](const std::string& line) { logged.push_back(line); });
    XdgOpener opener(XdgOpener::Options{program, nullptr, 0.01});
    std::optional<OpenOutcome> outcome;
    opener.open(file, [&](OpenOutcome o) { outcome = o; });
    EXPECT_FALSE(outcome) << "answered inside open()";
    MainLoop::main().runUntil([&] { return outcome.has_value(); }, 10);
    DeviceLog::setSink(previous);
    return outcome;
  }

  std::string record() const {
    std::ifstream in(folder / "record");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TemporaryFolder folder;
  std::vector<std::string> logged;
};

TEST_F(XdgOpenerTest, ThePathIsOneArgumentThatNoShellReads) {
  std::filesystem::path file = folder / "Quote 1; touch pwned $(touch pwned2) `touch pwned3`.pdf";
  std::ofstream(file) << "%PDF";
  EXPECT_EQ(open(script("exit 0").string(), file), OpenOutcome::Opened);
  EXPECT_EQ(record(), "1\n" + file.string() + "\n/dev/null\n");
  for (const char* planted : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(std::filesystem::exists(planted)) << planted;
}

// A failure, and a type no application opens, also leave one device-log line saying why, as the desktop
// shows the user nothing.
TEST_F(XdgOpenerTest, TheExitStatusGivesTheOutcome) {
  struct Case {
    const char* ending;
    OpenOutcome outcome;
    const char* why;  // the end of the device-log line; null: no line
  };
  const Case cases[] = {
      {"exit 0", OpenOutcome::Opened, nullptr},
      {"exit 3", OpenOutcome::NoApplication,
       ": no application on this desktop opens this type of file (exit status 3); install one and make it the "
       "default for the type"},
      {"exit 4", OpenOutcome::Failed, ": exit status 4"},
      {"exit 1", OpenOutcome::Failed, ": exit status 1"},
      {"kill -9 $$", OpenOutcome::Failed, ": ended by signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    const std::string program = script(c.ending).string();
    EXPECT_EQ(open(program, folder / "quote.pdf"), c.outcome);
    if (!c.why) {
      EXPECT_TRUE(logged.empty());
      continue;
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "desktop opener " + program + " did not open quote.pdf" + c.why);
  }
}

TEST_F(XdgOpenerTest, AProgramThatCannotRunFails) {
  std::filesystem::path notExecutable = folder / "plain.txt";
  std::ofstream(notExecutable) << "text";
  for (const std::string& program :
       {std::string("quorvex-no-such-opener"), (folder / "absent").string(), notExecutable.string()}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(open(program, folder / "quote.pdf"), OpenOutcome::Failed);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("desktop opener " + program + " did not open quote.pdf: ")) << logged[0];
    const bool saysWhy =
        logged[0].find("not found") != std::string::npos || logged[0].find("could not be run") != std::string::npos;
    EXPECT_TRUE(saysWhy) << logged[0];
  }
}

}  // namespace
}  // namespace qv::test
