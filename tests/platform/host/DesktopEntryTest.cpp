// The desktop entry that `make install` writes (scripts/desktop-entry.sh, installed by
// scripts/install-desktop-entry.sh): its Exec line for program paths of every kind, read back by the
// entry rules and by the desktop's own checker, and the installed entry launched by the desktop's
// openers as a user's desktop would, in a home of the test's own.

#include "tests/support/FileText.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

fs::path sourceDir() {
  const char* dir = std::getenv("QUORVEX_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path();
}

bool onPath(const std::string& program) {
  return runProgram({"sh", "-c", "command -v \"$0\"", program}, {"PATH=/usr/local/bin:/usr/bin:/bin"}).status == 0;
}

// The value of `key` in an entry's text.
std::optional<std::string> entryValue(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

// The arguments of an Exec value, read by the entry rules: the value's own escapes first (\\ is one
// backslash), then arguments split at blanks, a quoted one taking \" \` \$ \\ as the character.
std::vector<std::string> execArguments(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    unescaped += value[i];
  }
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < unescaped.size()) {
    if (unescaped[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (unescaped[i] == '"') {
      for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
        if (unescaped[i] == '\\' && i + 1 < unescaped.size()) ++i;
        argument += unescaped[i];
      }
      ++i;
    } else {
      while (i < unescaped.size() && unescaped[i] != ' ') argument += unescaped[i++];
    }
    arguments.push_back(argument);
  }
  return arguments;
}

const std::vector<std::string> kPlainEnvironment = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C.UTF-8"};

// The Exec line quotes a path only when it holds a reserved character, and escapes it so that the
// entry rules give the path back exactly; a path no launcher could be given is refused.
TEST(DesktopEntryTest, TheExecLineGivesTheProgramsPathBack) {
  struct Case {
    const char* name;
    std::string path;
    const char* exec;  // null: refused
  };
  const std::vector<Case> cases = {
      {"plain", "/opt/quorvex/build/app/quorvex", "/opt/quorvex/build/app/quorvex %u"},
      {"letters beyond ASCII and an equals sign", "/home/zoë/a=b/quorvex", "/home/zoë/a=b/quorvex %u"},
      {"a blank", "/home/rep/My Projects/quorvex", "\"/home/rep/My Projects/quorvex\" %u"},
      {"a single quote", "/home/rep/it's/quorvex", "\"/home/rep/it's/quorvex\" %u"},
      {"shell characters", "/x/(a)#;&|<>~*?/quorvex", "\"/x/(a)#;&|<>~*?/quorvex\" %u"},
      {"characters escaped inside quotes", "/x/q\"d$HOME`x`\\y/quorvex", R"("/x/q\\"d\\$HOME\\`x\\`\\\\y/quorvex" %u)"},
      {"a percent sign", "/x/100%/quorvex", nullptr},
      {"a tab", "/x/a\tb/quorvex", nullptr},
      {"not UTF-8", "/x/\xff/quorvex", nullptr},
  };
  const bool validator = onPath("desktop-file-validate");
  if (!validator) std::cout << "desktop-file-validate not installed: the entries are not checked by it\n";
  TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun ran =
        runProgram({(sourceDir() / "scripts" / "desktop-entry.sh").string(), c.path}, kPlainEnvironment);
    if (!c.exec) {
      EXPECT_EQ(ran.status, 1) << ran.output;
      EXPECT_EQ(ran.output.find("[Desktop Entry]"), std::string::npos) << ran.output;
      continue;
    }
    ASSERT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(entryValue(ran.output, "Exec"), c.exec);
    EXPECT_EQ(execArguments(c.exec), (std::vector<std::string>{c.path, "%u"}));
    EXPECT_EQ(entryValue(ran.output, "Icon"), "quorvex");
    EXPECT_EQ(entryValue(ran.output, "MimeType"), "x-scheme-handler/quorvex;");
    if (validator) {
      const fs::path entry = folder / "quorvex.desktop";
      std::ofstream(entry) << ran.output;
      const ProgramRun checked = runProgram({"desktop-file-validate", entry.string()}, kPlainEnvironment);
      EXPECT_EQ(checked.status, 0) << checked.output;
      EXPECT_EQ(checked.output, "");
    }
  }
}

// A user's home of its own: the installed entry and its icon, and the scheme's handler set there.
class InstalledEntry : public ::testing::Test {
 protected:
  // Installs the entry for a program at `programPath`, which records its arguments in "<home>/ran".
  void install(const fs::path& programPath) {
    fs::create_directories(programPath.parent_path());
    std::ofstream(programPath) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (home / "ran").string() << "'\n";
    fs::permissions(programPath, fs::perms::owner_all);
    const ProgramRun installed = runProgram({(sourceDir() / "scripts" / "install-desktop-entry.sh").string(),
                                             programPath.string(), (home / "data" / "applications").string()},
                                            environment());
    ASSERT_EQ(installed.status, 0) << installed.output;
  }

  std::vector<std::string> environment(std::vector<std::string> more = {}) const {
    std::vector<std::string> env = kPlainEnvironment;
    env.push_back("HOME=" + home.path().string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  // What the program was started with, once it has written it (an opener may return before).
  std::string ran() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(home / "ran") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(home / "ran") ? fileText(home / "ran") : std::string();
  }

  TemporaryFolder home;
};

TEST_F(InstalledEntry, TheEntryAndItsIconAreInstalledSideBySide) {
  install(home / "build" / "app" / "quorvex");
  const fs::path entry = home / "data" / "applications" / "quorvex.desktop";
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ(entryValue(fileText(entry), "Exec"), (home / "build" / "app" / "quorvex").string() + " %u");
  EXPECT_EQ(entryValue(fileText(entry), "Icon"), "quorvex");
  const fs::path icon = home / "data" / "icons" / "hicolor" / "scalable" / "apps" / "quorvex.svg";
  ASSERT_TRUE(fs::exists(icon));
  EXPECT_EQ(fileText(icon), fileText(sourceDir() / "resources" / "desktop" / "quorvex.svg"));
}

// Outside GNOME and KDE, xdg-open finds the scheme's handler itself and splits its Exec line at blanks:
// a plain path must stand there unquoted.
TEST_F(InstalledEntry, XdgOpenInAPlainSessionStartsTheProgramWithTheLink) {
  if (!onPath("xdg-open")) GTEST_SKIP() << "xdg-open not installed (Debian: xdg-utils)";
  install(home / "build" / "app" / "quorvex");
  // A display is all xdg-open asks for before it looks for the scheme's handler.
  const ProgramRun opened =
      runProgram({"xdg-open", "quorvex://notification?destination=showProspect&uri=42"}, environment({"DISPLAY=:99"}));
  EXPECT_EQ(opened.status, 0) << opened.output;
  EXPECT_EQ(ran(), "quorvex://notification?destination=showProspect&uri=42\n");
}

TEST_F(InstalledEntry, GioOpenStartsTheProgramWhateverItsPath) {
  if (!onPath("gio")) GTEST_SKIP() << "gio not installed (Debian: libglib2.0-bin)";
  for (const char* folder : {"plain", "My Projects", "it's \"quoted\" $HOME"}) {
    SCOPED_TRACE(folder);
    fs::remove(home / "ran");
    install(home / folder / "quorvex");
    const ProgramRun opened = runProgram({"gio", "open", "quorvex://notification?uri=7"}, environment());
    EXPECT_EQ(opened.status, 0) << opened.output;
    EXPECT_EQ(ran(), "quorvex://notification?uri=7\n");
  }
}

}  // namespace
}  // namespace qv::test
