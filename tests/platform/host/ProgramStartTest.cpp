// What the program loads when it starts, and where it sends the window modes. `quorvex` is the program
// without a window: the headless host and the passcode commands run in it and load no window library.
// The window modes (no option, links, --self-test) are handed over to the window program beside it,
// `quorvex-window`, found in the program's own folder only; without one the program answers as a build
// without the window does.

#include "tests/support/RunProgram.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// The file a line of /proc/<pid>/maps maps, when it is a library of the window (GTK, GDK, the web view
// and its script engine); else "".
std::string windowLibrary(const std::string& mapsLine) {
  const std::size_t path = mapsLine.find('/');
  if (path == std::string::npos) return "";
  const std::string file = mapsLine.substr(path);
  const std::string name = fs::path(file).filename().string();
  for (const char* prefix : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore"}) {
    if (name.rfind(prefix, 0) == 0) return file;
  }
  return "";
}

// A started program's standard input stays open, so it keeps running until the test lets it end.
TEST(ProgramStart, TheHeadlessHostLoadsNoWindowLibrary) {
  TemporaryFolder home;
  int input[2], output[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  const std::string homeVariable = "QUORVEX_HOME=" + home.path().string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDERR_FILENO);
    ::putenv(const_cast<char*>(homeVariable.c_str()));
    ::execl(QUORVEX_PROGRAM, "quorvex", "--headless", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  // Once the page has loaded, every library the start needs is in.
  std::string events;
  char buffer[4096];
  ssize_t n = 0;
  while (events.find("\"type\":\"load\"") == std::string::npos &&
         (n = ::read(output[0], buffer, sizeof buffer)) > 0) {
    events.append(buffer, static_cast<std::size_t>(n));
  }
  std::ifstream maps("/proc/" + std::to_string(child) + "/maps");
  std::string line, mapped;
  std::set<std::string> windowLibraries;
  while (std::getline(maps, line)) {
    mapped += line + "\n";
    if (std::string library = windowLibrary(line); !library.empty()) windowLibraries.insert(library);
  }
  ::close(input[1]);
  while (::read(output[0], buffer, sizeof buffer) > 0) {
  }
  ::close(output[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_NE(events.find("\"type\":\"load\""), std::string::npos) << events;
  // The maps read are the program's own.
  ASSERT_NE(mapped.find(fs::canonical(QUORVEX_PROGRAM).string()), std::string::npos) << mapped;
  EXPECT_EQ(windowLibraries, std::set<std::string>{});
}

class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& folder : {programFolder, decoyFolder, workingFolder}) fs::create_directories(folder);
    place(QUORVEX_PROGRAM, program);
    // Places a window program where the program must never look for one.
    place(QUORVEX_FAKE_WINDOW_PROGRAM, decoyFolder / "quorvex-window");
    place(QUORVEX_FAKE_WINDOW_PROGRAM, workingFolder / "quorvex-window");
    // A user who asked for core files; the program must still start its window program without.
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
    ::setrlimit(RLIMIT_CORE, &core);
  }

  // A link to the built file (the same file system), else a copy.
  static void place(const fs::path& from, const fs::path& to) {
    std::error_code linkError;
    fs::create_hard_link(from, to, linkError);
    if (linkError) fs::copy_file(from, to);
  }

  void addWindowProgram() { place(QUORVEX_FAKE_WINDOW_PROGRAM, programFolder / "quorvex-window"); }

  ProgramRun run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv,
                      {"QUORVEX_HOME=" + (dir / "home").string(), "QUORVEX_BUNDLE=" + std::string(std::getenv("QUORVEX_BUNDLE")),
                       "PATH=" + decoyFolder.string() + ":/usr/bin:/bin"},
                      workingFolder.string());
  }

  TemporaryFolder dir;
  fs::path programFolder = dir / "bin";
  fs::path program = programFolder / "quorvex";
  fs::path decoyFolder = dir / "decoys";
  fs::path workingFolder = dir / "work";
};

constexpr const char* kFakeWindowMark = "window program:";

// The usage the program gives when no window can open, after its refusal of a window mode.
constexpr const char* kUsageWithoutWindow =
    "usage: quorvex --headless [--transcript]\n"
    "       quorvex --set-passcode | --remove-passcode\n"
    "  --headless    run the app with the web content played over JSON lines on stdin/stdout\n"
    "  --transcript  write a readable transcript (\"-> request\", \"<- event\") instead of JSON lines\n"
    "  --set-passcode     set or change the app passcode that guards protected keychain items\n"
    "  --remove-passcode  remove the app passcode (its protected keychain items are deleted)\n";

// Without the window program beside it, the program refuses the window modes, never running a window
// program from the working folder or the PATH. A build without the window says it has none (webkit2gtk
// missing); a build that made the window program says that this copy lacks it, and where it looked.
TEST_F(HandOverTest, WithoutTheWindowProgramTheWindowModesAreRefused) {
  const std::string refusal =
      QUORVEX_HAVE_DESKTOP
          ? "quorvex: the window program is missing: no executable quorvex-window in " + programFolder.string() +
                " (it is looked for only beside quorvex); put it back there, or run it with --headless\n"
          : "quorvex: this build has no desktop host (webkit2gtk-4.1 was not found); run it with --headless\n";
  const std::vector<std::string> windowModes[] = {{}, {"--self-test"}, {"quorvex://notification?destination=x"}};
  for (const std::vector<std::string>& args : windowModes) {
    SCOPED_TRACE(args.empty() ? "(no option)" : args[0]);
    const ProgramRun ran = run(args);
    EXPECT_EQ(ran.status, 2) << ran.output;
    EXPECT_EQ(ran.output, refusal + kUsageWithoutWindow);
  }
  const ProgramRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.find("--self-test"), std::string::npos) << help.output;
  EXPECT_EQ(help.output.find(kFakeWindowMark), std::string::npos) << help.output;
}

// A window program beside it that cannot run: one without execute permission counts as none; one that
// is not a program is reported, never taken for a window that opened.
TEST_F(HandOverTest, AWindowProgramThatCannotRun) {
  const fs::path beside = programFolder / "quorvex-window";
  std::ofstream(beside) << "not a program\n";
  fs::permissions(beside, fs::perms::owner_read | fs::perms::owner_write);
  ProgramRun ran = run({});
  EXPECT_EQ(ran.status, 2) << ran.output;
  EXPECT_EQ(ran.output.rfind(QUORVEX_HAVE_DESKTOP ? "quorvex: the window program is missing: no executable "
                                                  : "quorvex: this build has no desktop host",
                             0),
            0u)
      << ran.output;

  fs::permissions(beside, fs::perms::owner_all);
  ran = run({});
  EXPECT_EQ(ran.status, 1) << ran.output;
  EXPECT_EQ(ran.output, "quorvex: the window program " + beside.string() + " did not start: Exec format error\n");
}

// The window program replaces the program (the same process: its parent is the test), with the
// command line as it was given and core files still off.
TEST_F(HandOverTest, TheWindowModesGoToTheWindowProgramBesideIt) {
  addWindowProgram();
  const std::vector<std::string> windowModes[] = {
      {}, {"--self-test"}, {"quorvex://notification?destination=x"}, {"quorvex://a", "quorvex://b c"}};
  for (const std::vector<std::string>& args : windowModes) {
    SCOPED_TRACE(args.empty() ? "(no option)" : args[0]);
    const ProgramRun ran = run(args);
    std::string expected = std::string(kFakeWindowMark) + " parent " + std::to_string(::getpid()) +
                           ", core limit 0, argv [" + program.string() + "]";
    for (const std::string& arg : args) expected += " [" + arg + "]";
    EXPECT_EQ(ran.output, expected + "\n");
    EXPECT_EQ(ran.status, 7);
  }
}

// What is not a window mode stays in the program; its usage names the window modes once they can open.
TEST_F(HandOverTest, OtherModesStayInTheProgram) {
  addWindowProgram();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"--help"}, 0, "quorvex --self-test\n"},
      {{"--headless", "--self-test"}, 2, "--headless and --transcript go together"},
      {{"--transcript"}, 2, "--headless and --transcript go together"},
      {{"--bogus"}, 2, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ProgramRun ran = run(c.args);
    EXPECT_EQ(ran.status, c.status) << ran.output;
    EXPECT_NE(ran.output.find(c.says), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find(kFakeWindowMark), std::string::npos) << ran.output;
  }
}

// --help tells what the program reads from its surroundings and where its files are; --version names
// it. Both answer on standard output and exit 0, with or without the window program beside.
TEST_F(HandOverTest, HelpNamesTheEnvironmentAndTheFilesAndVersionTheProgram) {
  // Named in the help whatever is beside the program; named only when the window can open.
  const std::vector<std::string> always = {"QUORVEX_HOME",
                                           "QUORVEX_BUNDLE",
                                           "QUORVEX_SERVER_URL",
                                           "EMAIL",
                                           "QUORVEX_PRINT_SPOOL",
                                           "QUORVEX_DESKTOP_OPENER",
                                           "QUORVEX_LOG_TRACE",
                                           "--version",
                                           "Documents/hrkovalt/",
                                           "Contacts/",
                                           "Library/Keychains/",
                                           "Library/Preferences/",
                                           "Library/ClientConfiguration.json",
                                           "Library/Mail/Drafts/",
                                           "Library/Calendars/default/",
                                           "standard error"};
  const std::vector<std::string> ofTheWindow = {"QUORVEX_SELF_TEST_SECONDS", "XDG_CACHE_HOME", "Library/WebKit/",
                                                "--self-test"};
  for (const bool windowBeside : {false, true}) {
    SCOPED_TRACE(windowBeside ? "window program beside" : "no window program");
    if (windowBeside) addWindowProgram();
    const ProgramRun help = run({"--help"});
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.find(kFakeWindowMark), std::string::npos) << help.output;
    for (const std::string& name : always) EXPECT_NE(help.output.find(name), std::string::npos) << name;
    for (const std::string& name : ofTheWindow)
      EXPECT_EQ(help.output.find(name) != std::string::npos, windowBeside) << name << "\n" << help.output;

    const ProgramRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "quorvex " QUORVEX_VERSION "\n");
  }
}

}  // namespace
}  // namespace qv::test
