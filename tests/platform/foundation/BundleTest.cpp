#include "platform/foundation/Bundle.h"

#include "platform/foundation/DeviceLog.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

TEST(Bundle, FindsResourcesAndReadsTheInfoDictionary) {
  TemporaryFolder folder;
  const fs::path& root = folder.path();
  fs::create_directories(root / "www" / "deeper");
  std::ofstream(root / "QQ.sqlite") << "x";
  std::ofstream(root / "www" / "index.html") << "x";
  std::ofstream(root / "www" / "deeper" / "index.html") << "x";
  std::ofstream(root / "Info.json") << R"({"APP_ID": "app-1"})";

  Bundle bundle(root);
  EXPECT_EQ(bundle.pathForResource("QQ", "sqlite"), root / "QQ.sqlite");
  EXPECT_EQ(bundle.pathForResource("index", "html"), root / "www" / "deeper" / "index.html");
  EXPECT_FALSE(bundle.pathForResource("missing", "txt"));
  EXPECT_FALSE(bundle.pathForResource("../etc/passwd", ""));
  EXPECT_EQ(bundle.infoDictionary()["APP_ID"], "app-1");
  EXPECT_EQ(bundle.bundleIdentifier(), "com.zelmora.quorvex");
}

TEST(AppFolders, AreCreatedOwnerOnlyUnderTheHome) {
  TemporaryFolder folder(TemporaryFolder::Home::Set);
  const fs::path& home = folder.path();
  fs::remove(home);  // the home itself must be made too, owner-only
  EXPECT_EQ(AppFolders::documents(), home / "Documents");
  EXPECT_EQ(AppFolders::library(), home / "Library");
  for (const auto& dir : {home, home / "Documents", home / "Library"}) {
    EXPECT_EQ(fs::status(dir).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << dir;
  }
}

// Both hosts take the bundle from the main bundle's folder: a relative QUORVEX_BUNDLE names the folder
// below the working folder of the start, whatever folder the page's files are later looked up from.
TEST(Bundle, MainFolderTakesARelativeSettingAgainstTheWorkingFolder) {
  TemporaryFolder work;
  const fs::path started = fs::current_path();
  const char* previous = std::getenv("QUORVEX_BUNDLE");
  const std::optional<std::string> kept = previous ? std::optional<std::string>(previous) : std::nullopt;
  struct Case {
    const char* setting;
    fs::path expected;
  };
  const Case cases[] = {
      {"build/bundle", work / "build" / "bundle"},
      {"./build/../bundle/", work / "bundle" / ""},
      {"/opt/quorvex/bundle", "/opt/quorvex/bundle"},
  };
  fs::current_path(work.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ::setenv("QUORVEX_BUNDLE", c.setting, 1);
    const fs::path folder = Bundle::mainFolder();
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_EQ(folder, c.expected.lexically_normal());
  }
  fs::current_path(started);
  if (kept) {
    ::setenv("QUORVEX_BUNDLE", kept->c_str(), 1);
  } else {
    ::unsetenv("QUORVEX_BUNDLE");
  }
  // The main bundle itself was made on that folder, whatever the setting.
  EXPECT_TRUE(Bundle::main().path().is_absolute());
}

// Inside the home no link is followed in the place of a folder the app makes; the home itself, and a
// folder outside the home, are reached as the user set them up.
TEST(AppFolders, ALinkIsFollowedOnlyForTheHomeAndOutsideIt) {
  TemporaryFolder folder(TemporaryFolder::Home::Set);
  TemporaryFolder elsewhere;
  std::vector<std::string> log;
  const DeviceLog::Sink previous = DeviceLog::setSink([&](const std::string& line) { log.push_back(line); });

  // A link deep down: refused where it stands, nothing made beyond it.
  fs::create_directories(folder / "Library");
  fs::create_directory_symlink(elsewhere.path(), folder / "Library" / "Mail");
  try {
    AppFolders::ensureDirectory(folder / "Library" / "Mail" / "Drafts" / "tmp");
    ADD_FAILURE() << "a link in the place of Library/Mail was followed";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1(), folder / "Library" / "Mail");
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find((folder / "Library" / "Mail").string() + " is a symbolic link"), std::string::npos) << log[0];

  // A folder outside the home is made as named, through whatever link leads to it.
  TemporaryFolder outside;
  fs::create_directory_symlink(elsewhere.path(), outside / "link");
  log.clear();
  EXPECT_EQ(AppFolders::ensureDirectory(outside / "link" / "spool"), outside / "link" / "spool");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(elsewhere / "spool")));
  // So is the home: its own folders are made where its link points.
  ::setenv("QUORVEX_HOME", (outside / "link").c_str(), 1);
  EXPECT_EQ(AppFolders::library(), outside / "link" / "Library");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(elsewhere / "Library")));
  EXPECT_TRUE(log.empty());
  ::setenv("QUORVEX_HOME", folder.path().c_str(), 1);
  DeviceLog::setSink(previous);
}

}  // namespace
}  // namespace qv::test
