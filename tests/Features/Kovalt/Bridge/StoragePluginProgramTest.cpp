// The store through the real program, as a page uses it: one run provisions with a password, adds
// and finds; a second run on the same app home opens the same store again and finds the documents.
// The file on disk is encrypted and holds no document text.

#include "platform/foundation/Value.h"
#include "tests/support/JsonLines.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StoreProgramTest : public ::testing::Test {
 protected:
  StoreProgramTest() { fs::create_directories(home); }

  // Plays `session` through `quorvex --headless` on this test's home; answers the results by
  // callback id. The exit code must be 0.
  std::map<std::string, Value> run(const std::string& session) {
    std::ofstream(dir / "in.jsonl") << session;
    const std::string command = "QUORVEX_BUNDLE='" + std::string(std::getenv("QUORVEX_BUNDLE")) + "' QUORVEX_HOME='" +
                                home.string() + "' '" + QUORVEX_PROGRAM + "' --headless < '" +
                                (dir / "in.jsonl").string() + "' > '" + (dir / "out.jsonl").string() + "' 2> '" +
                                (dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readBytes(dir / "err.txt");
    return resultsByCallbackId(readBytes(dir / "out.jsonl"));
  }

  TemporaryFolder dir;
  fs::path home = dir.path() / "home";
};

constexpr const char* kSecretName = "Zephyrine Quillfeather";

TEST_F(StoreProgramTest, ASecondRunOpensTheEncryptedStoreAgainAndFindsTheDocuments) {
  const std::string provision =
      R"({"type":"call","callbackId":"open","service":"StoragePlugin","action":"provision","arguments":["people",{"name":"string"},{"username":"rep","collectionPassword":"a long pass phrase","syncPolicy":2}]})"
      "\n";
  const std::string find =
      R"({"type":"call","callbackId":"find","service":"StoragePlugin","action":"find","arguments":["people",[{"name":"Zephyrine"}],{}]})"
      "\n";
  auto first = run(provision +
                   R"({"type":"call","callbackId":"add","service":"StoragePlugin","action":"store","arguments":["people",[{"name":"Zephyrine Quillfeather","city":"Oslo"},{"name":"Bartholomew Inkwell","city":"Lima"}],{"isAdd":true}]})"
                   "\n" +
                   find);
  EXPECT_EQ(first["open"]["status"], 1);
  EXPECT_EQ(first["open"]["message"], 0);
  EXPECT_EQ(first["add"]["message"], 2);
  ASSERT_EQ(first["find"]["status"], 1);
  ASSERT_EQ(first["find"]["message"].size(), 1u);
  EXPECT_EQ(first["find"]["message"][0]["json"]["name"], kSecretName);

  auto second = run(provision + find);
  EXPECT_EQ(second["open"]["status"], 1);
  EXPECT_EQ(second["open"]["message"], 1) << "the table was there";
  ASSERT_EQ(second["find"]["status"], 1);
  EXPECT_EQ(second["find"]["message"], first["find"]["message"]);

  const fs::path storeFolder = home / "Documents" / "hrkovalt";
  const std::string file = readBytes(storeFolder / "rep.sqlite");
  ASSERT_GE(file.size(), 16u);
  EXPECT_NE(file.substr(0, 16), std::string("SQLite format 3\0", 16));
  for (const auto& entry : fs::recursive_directory_iterator(storeFolder)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = readBytes(entry.path());
    SCOPED_TRACE(entry.path().string());
    for (const char* text : {"Zephyrine", "Quillfeather", "Bartholomew", "Oslo"}) {
      EXPECT_EQ(bytes.find(text), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace qv::test
