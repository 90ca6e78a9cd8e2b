#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

TEST(Bundle, FindsResourcesAndReadsTheInfoDictionary) {
  fs::path root = fs::temp_directory_path() / ("qv-bundle-" + std::to_string(::getpid()));
  fs::remove_all(root);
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
  fs::remove_all(root);
}

TEST(AppFolders, AreCreatedOwnerOnlyUnderTheHome) {
  fs::path home = fs::temp_directory_path() / ("qv-home-" + std::to_string(::getpid()));
  fs::remove_all(home);
  ::setenv("QUORVEX_HOME", home.c_str(), 1);
  EXPECT_EQ(AppFolders::documents(), home / "Documents");
  EXPECT_EQ(AppFolders::library(), home / "Library");
  for (const auto& dir : {home, home / "Documents", home / "Library"}) {
    EXPECT_EQ(fs::status(dir).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << dir;
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace qv::test
