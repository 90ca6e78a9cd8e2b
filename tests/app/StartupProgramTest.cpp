// The start-up services through the real program: a fresh app home gets "destroyCollection" once, a
// known one never; the onload service starts without complaint; the preferences and marketing
// services answer.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Value.h"
#include "plugins/Zelmora.h"
#include "tests/support/JsonLines.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

class StartupProgramTest : public ::testing::Test {
 protected:
  // Runs the program over `input` with the test's app home; answers its exit code.
  int run(const std::string& input) {
    std::ofstream(dir / "in.jsonl") << input;
    std::string command = "QUORVEX_HOME='" + (dir / "home").string() + "' '" + QUORVEX_PROGRAM + "' --headless < '" +
                          (dir / "in.jsonl").string() + "' > '" + (dir / "out.jsonl").string() + "' 2> '" +
                          (dir / "err.txt").string() + "'";
    int status = std::system(command.c_str());
    events = parseJsonLines(fileText(dir / "out.jsonl"));
    log = fileText(dir / "err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<Value> ofType(const std::string& type) const {
    std::vector<Value> out;
    for (const Value& e : events) {
      if (e.value("type", "") == type) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> actionNames() const {
    std::vector<std::string> names;
    for (const Value& e : ofType("action")) names.push_back(e["name"].get<std::string>());
    return names;
  }
  Value answerTo(const std::string& callbackId) const {
    for (const Value& e : ofType("result")) {
      if (e["callbackId"] == callbackId) return e;
    }
    return nullptr;
  }

  TemporaryFolder dir;
  std::vector<Value> events;
  std::string log;
};

TEST_F(StartupProgramTest, AFreshHomeIsToldOnceAndTheServicesAnswer) {
  const std::string session =
      R"({"type":"addActionReceiver","id":"page"})"
      "\n"
      R"({"type":"call","callbackId":"reserved","service":"ZelPreferencesPlugin","action":"write","arguments":[{"key":"appInstalled","value":"no"}]})"
      "\n"
      R"({"type":"call","callbackId":"mine","service":"ZelPreferencesPlugin","action":"write","arguments":[{"key":"theme","value":"dark"}]})"
      "\n"
      R"({"type":"call","callbackId":"token","service":"MarketingPlugin","action":"getRegistrationId"})"
      "\n";
  ASSERT_EQ(run(session), 0) << log;
  EXPECT_EQ(actionNames(), std::vector<std::string>{Zelmora::kDestroyCollectionAction});
  EXPECT_EQ(log.find("not started"), std::string::npos) << log;

  Value reserved = answerTo("reserved");
  EXPECT_EQ(reserved["status"], 8);
  EXPECT_EQ(reserved["message"], (Value{{"error", "Key is reserved."}}));
  EXPECT_EQ(answerTo("mine")["status"], 1);
  Value token = answerTo("token");
  EXPECT_EQ(token["status"], 1);
  EXPECT_TRUE(token["message"].is_null());

  // The second start knows the installation, and the web content's own key persisted.
  ASSERT_EQ(run(R"({"type":"addActionReceiver","id":"page"})"
                "\n"
                R"({"type":"call","callbackId":"theme","service":"ZelPreferencesPlugin","action":"read","arguments":[{"key":"theme"}]})"
                "\n"),
            0)
      << log;
  EXPECT_TRUE(actionNames().empty());
  EXPECT_EQ(answerTo("theme")["message"], (Value{{"theme", "dark"}}));
}

// Only a home that never had preferences is a fresh installation: the real program's own preferences,
// damaged inside valid JSON or replaced by a link, never make it tell the page to destroy its data.
TEST_F(StartupProgramTest, PreferencesThatAreDamagedOrALinkAreNotAFreshInstallation) {
  const fs::path preferences = dir / "home" / "Library" / "Preferences" / (Bundle::main().bundleIdentifier() + ".json");
  const fs::path elsewhere = dir / "elsewhere.json";
  const std::string receiver = std::string(R"({"type":"addActionReceiver","id":"page"})") + "\n";
  struct Case {
    const char* name;
    std::function<void()> make;
    bool link;  // the link must be left as it is, and nothing made where it points
  };
  const Case cases[] = {
      {"a marker's key with one flipped byte",
       [&] {
         ASSERT_EQ(run(receiver), 0) << log;
         ASSERT_EQ(actionNames(), std::vector<std::string>{Zelmora::kDestroyCollectionAction});
         std::string text = fileText(preferences);
         const std::string key = std::string("\"") + Zelmora::kAppInstalledKey + "\"";
         ASSERT_NE(text.find(key), std::string::npos);
         text.replace(text.find(key), key.size(), "\"appInst;lled\"");
         std::ofstream(preferences, std::ios::trunc) << text;
       },
       false},
      {"a dangling link in the preferences file's place",
       [&] {
         fs::create_directories(preferences.parent_path());
         fs::create_symlink(elsewhere, preferences);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "home");
    c.make();

    ASSERT_EQ(run(receiver), 0) << log;
    EXPECT_TRUE(actionNames().empty());
    EXPECT_NE(log.find("Zelmora: the preferences"), std::string::npos) << log;
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(preferences));
      EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
      EXPECT_NE(log.find(preferences.string() + " is a symbolic link"), std::string::npos) << log;
      continue;
    }
    // The markers were written again: the next start is a known one, and quiet.
    ASSERT_EQ(run(receiver), 0) << log;
    EXPECT_TRUE(actionNames().empty());
    EXPECT_EQ(log.find("Zelmora:"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace qv::test
