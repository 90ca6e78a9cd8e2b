// The real desktop opener: how the program is run (no shell, the path as one argument, output away
// from ours) and how its exit becomes an outcome. The opener program is a small script of the test.

#include "platform/device/documents/DesktopOpener.h"
#include "platform/foundation/MainLoop.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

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

  std::optional<OpenOutcome> open(const std::string& program, const std::filesystem::path& file) {
    XdgOpener opener(XdgOpener::Options{program, nullptr, 0.01});
    std::optional<OpenOutcome> outcome;
    opener.open(file, [&](OpenOutcome o) { outcome = o; });
    EXPECT_FALSE(outcome) << "answered inside open()";
    MainLoop::main().runUntil([&] { return outcome.has_value(); }, 10);
    return outcome;
  }

  std::string record() const {
    std::ifstream in(folder / "record");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TemporaryFolder folder;
};

TEST_F(XdgOpenerTest, ThePathIsOneArgumentThatNoShellReads) {
  std::filesystem::path file = folder / "Quote 1; touch pwned $(touch pwned2) `touch pwned3`.pdf";
  std::ofstream(file) << "%PDF";
  EXPECT_EQ(open(script("exit 0").string(), file), OpenOutcome::Opened);
  EXPECT_EQ(record(), "1\n" + file.string() + "\n/dev/null\n");
  for (const char* planted : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(std::filesystem::exists(planted)) << planted;
}

TEST_F(XdgOpenerTest, TheExitStatusGivesTheOutcome) {
  struct Case {
    const char* ending;
    OpenOutcome outcome;
  };
  const Case cases[] = {
      {"exit 0", OpenOutcome::Opened}, {"exit 3", OpenOutcome::NoApplication}, {"exit 4", OpenOutcome::Failed},
      {"exit 1", OpenOutcome::Failed}, {"kill -9 $$", OpenOutcome::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    EXPECT_EQ(open(script(c.ending).string(), folder / "quote.pdf"), c.outcome);
  }
}

TEST_F(XdgOpenerTest, AProgramThatCannotRunFails) {
  std::filesystem::path notExecutable = folder / "plain.txt";
  std::ofstream(notExecutable) << "text";
  for (const std::string& program :
       {std::string("quorvex-no-such-opener"), (folder / "absent").string(), notExecutable.string()}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(open(program, folder / "quote.pdf"), OpenOutcome::Failed);
  }
}

}  // namespace
}  // namespace qv::test
