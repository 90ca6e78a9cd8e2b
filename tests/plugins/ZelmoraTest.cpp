// The start-up service: a fresh installation (a home that never had preferences) sends
// "destroyCollection" once and writes the install markers; a known one does neither.

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ActionChannel.h"
#include "plugins/Zelmora.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {
namespace {

class ZelmoraTest : public ::testing::Test {
 protected:
  // Starts the app once over the defaults file: the shell creates the onload service. Answers the
  // names of the actions the web content received.
  std::vector<std::string> startOnce(std::function<void()> audio = nullptr) {
    auto defaults = std::make_shared<UserDefaults>(defaultsFile);
    ActionChannel channel(&MainLoop::main());
    std::vector<std::string> received;
    {
      PluginHarness shell;
      shell.addPlugin("Zelmora",
                      [&] {
                        return std::make_shared<Zelmora>(Zelmora::Options{defaults, &channel, audio});
                      },
                      "Zelmora", true);
      shell.load();
      // The web content registers its receiver only later: the action must have been held for it.
      channel.addReceiver([&](const Action& action) {
        received.push_back(action.name);
        EXPECT_TRUE(action.data.is_null());
      });
      MainLoop::main().runPending();
    }
    return received;
  }
  std::optional<DefaultsObject> marker(const char* key) { return UserDefaults(defaultsFile).objectForKey(key); }
  std::string fileText() {
    std::ifstream in(defaultsFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void SetUp() override {
    previousSink_ = DeviceLog::setSink([this](const std::string& line) { log.push_back(line); });
  }
  void TearDown() override { DeviceLog::setSink(previousSink_); }

  TemporaryFolder folder;
  std::filesystem::path defaultsFile = folder / "defaults.json";
  std::vector<std::string> log;

 private:
  DeviceLog::Sink previousSink_;
};

TEST_F(ZelmoraTest, AFreshInstallationIsToldOnceAndTheMissingMarkersAreWritten) {
  struct Case {
    const char* name;
    std::optional<Value> appInstalled;  // nullopt: absent before the start
    std::optional<Value> verified;
    bool fresh;
  };
  const Case cases[] = {
      {"no preferences yet", std::nullopt, std::nullopt, true},
      {"both markers", Value("true"), Value("true"), false},
      {"markers with any value count as present", Value("false"), Value(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(defaultsFile);
    {
      UserDefaults seed(defaultsFile);
      if (c.appInstalled) seed.setValue(Zelmora::kAppInstalledKey, *c.appInstalled);
      if (c.verified) seed.setValue(Zelmora::kInstallVerifiedKey, *c.verified);
    }
    const std::string before = fileText();

    std::vector<std::string> received = startOnce();

    if (!c.fresh) {
      EXPECT_TRUE(received.empty());
      EXPECT_EQ(fileText(), before);  // nothing rewritten
      continue;
    }
    EXPECT_EQ(received, std::vector<std::string>{Zelmora::kDestroyCollectionAction});
    // A marker that was present keeps its value; a missing one is now "true".
    auto installed = marker(Zelmora::kAppInstalledKey);
    auto verified = marker(Zelmora::kInstallVerifiedKey);
    ASSERT_TRUE(installed && verified);
    EXPECT_EQ(std::get<Value>(*installed), c.appInstalled.value_or(Value("true")));
    EXPECT_EQ(std::get<Value>(*verified), c.verified.value_or(Value("true")));

    // The next start is a known installation.
    EXPECT_TRUE(startOnce().empty());
  }
}

// Only a home that never had preferences is a fresh installation. Preferences that were damaged, that
// were read but lack a marker, or that cannot be read (a link in the file's place included) are not:
// the action would wipe the page's data of an installation that has been running.
TEST_F(ZelmoraTest, DamagedOrUnreadablePreferencesAreNeverAFreshInstallation) {
  namespace fs = std::filesystem;
  const fs::path elsewhere = folder / "elsewhere.json";
  auto seedKnownInstallation = [&] {
    UserDefaults seed(defaultsFile);
    seed.setString(Zelmora::kAppInstalledKey, "true");
    seed.setString(Zelmora::kInstallVerifiedKey, "true");
    seed.setString("page.setting", "kept");
  };
  auto rewrite = [&](const std::string& text) { std::ofstream(defaultsFile, std::ios::binary | std::ios::trunc) << text; };
  auto withoutMarkers = [&](std::vector<const char*> keys) {
    return [this, keys] {
      UserDefaults kept(defaultsFile);
      for (const char* key : keys) kept.removeObjectForKey(key);
    };
  };
  // What stands in the file's place, followed through a link: unchanged where nothing may be written.
  auto place = [&]() -> std::string {
    if (fs::is_symlink(defaultsFile)) {
      std::string target = fs::read_symlink(defaultsFile).string();
      return "a link to " + target + (fs::exists(defaultsFile) ? " holding " + fileText() : std::string(", dangling"));
    }
    if (fs::is_directory(defaultsFile)) return fs::is_empty(defaultsFile) ? "an empty folder" : "a folder";
    return fileText();
  };
  struct Case {
    const char* name;
    std::function<void()> damage;  // turns a known installation's preferences into this case
    bool readable;                 // false: nothing is written and what stands in the file's place stays
  };
  const Case cases[] = {
      {"one flipped byte",
       [&] {
         std::string text = fileText();
         text[0] = static_cast<char>(text[0] ^ 0x01);
         rewrite(text);
       },
       true},
      {"one flipped byte in a marker's key, still valid JSON",
       [&] {
         std::string text = fileText();
         const std::string key = std::string("\"") + Zelmora::kAppInstalledKey + "\"";
         text.replace(text.find(key), key.size(), "\"appInst;lled\"");
         rewrite(text);
       },
       true},
      {"only appInstalled left", withoutMarkers({Zelmora::kInstallVerifiedKey}), true},
      {"only the second marker left", withoutMarkers({Zelmora::kAppInstalledKey}), true},
      {"other values but no markers", withoutMarkers({Zelmora::kAppInstalledKey, Zelmora::kInstallVerifiedKey}), true},
      {"cut short", [&] { rewrite(fileText().substr(0, fileText().size() / 2)); }, true},
      {"not text at all", [&] { rewrite(std::string("\x00\xff\xfe garbage", 11)); }, true},
      {"set aside at an earlier start",
       [&] {
         fs::path aside = defaultsFile;
         aside += ".corrupt-1700000000";
         fs::rename(defaultsFile, aside);
       },
       true},
      {"a folder where the file belongs",
       [&] {
         fs::remove(defaultsFile);
         fs::create_directory(defaultsFile);
       },
       false},
      {"a dangling link in the file's place",
       [&] {
         fs::remove(defaultsFile);
         fs::create_symlink(elsewhere, defaultsFile);
       },
       false},
      {"a link to a known installation's file elsewhere",
       [&] {
         fs::rename(defaultsFile, elsewhere);
         fs::create_symlink(elsewhere, defaultsFile);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(folder.path())) fs::remove_all(entry.path());
    seedKnownInstallation();
    c.damage();
    const std::string before = place();
    log.clear();

    EXPECT_TRUE(startOnce().empty());

    // Said on the device log, whichever way the preferences are not a fresh installation's.
    bool noted = false;
    for (const std::string& line : log) noted = noted || line.starts_with("Zelmora: the preferences");
    EXPECT_TRUE(noted) << testing::PrintToString(log);
    if (!c.readable) {
      EXPECT_EQ(place(), before);
      EXPECT_FALSE(fs::exists(fs::symlink_status(defaultsFile.string() + ".tmp")));
      continue;
    }
    // The markers are back, so the next start is a known one as well.
    EXPECT_TRUE(marker(Zelmora::kAppInstalledKey).has_value());
    EXPECT_TRUE(marker(Zelmora::kInstallVerifiedKey).has_value());
    EXPECT_TRUE(startOnce().empty());
  }
}

TEST_F(ZelmoraTest, AFailingAudioSetUpDoesNotStopTheInstallCheck) {
  bool audioAsked = false;
  std::vector<std::string> received = startOnce([&] {
    audioAsked = true;
    throw std::runtime_error("no audio device");
  });
  EXPECT_TRUE(audioAsked);
  EXPECT_EQ(received, std::vector<std::string>{Zelmora::kDestroyCollectionAction});
  EXPECT_TRUE(marker(Zelmora::kAppInstalledKey).has_value());
  EXPECT_TRUE(marker(Zelmora::kInstallVerifiedKey).has_value());
}

// The action goes out before the markers are written: when the markers cannot be saved the next start
// is still a fresh one, and the web content is told again rather than never.
TEST_F(ZelmoraTest, MarkersThatCannotBeSavedMeanTheNextStartTellsAgain) {
  // A regular file where the defaults' folder belongs: every write fails, whoever runs the test.
  std::ofstream(folder / "blocker") << "";
  defaultsFile = folder / "blocker" / "defaults.json";
  EXPECT_EQ(startOnce(), std::vector<std::string>{Zelmora::kDestroyCollectionAction});
  EXPECT_EQ(startOnce(), std::vector<std::string>{Zelmora::kDestroyCollectionAction});
}

}  // namespace
}  // namespace qv::test
