#include "platform/foundation/Bundle.h"

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace qv::test
