// The credential store through the real program: a passcode set with `quorvex --set-passcode`, then a
// headless session that stores a secret, asks whether it is stored and reads it back through the
// passcode prompt, answered the moment the prompt appears. The secret never reaches the transcript or
// the device log.

#include "platform/foundation/Value.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

const char* const kPasscode = "97531";
const char* const kSecret = "SECRET-e2e-\u03a9mega";

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string call(const std::string& id, const std::string& action, const Value& arguments) {
  return Value{{"type", "call"}, {"callbackId", id}, {"service", "CredentialStore"}, {"action", action},
               {"arguments", arguments}}
      .dump();
}

TEST(CredentialStoreProgramTest, StoreAskAndRetrieveThroughThePasscodePrompt) {
  const char* bundle = std::getenv("QUORVEX_BUNDLE");  // the build's bundle, set for every test
  ASSERT_NE(bundle, nullptr);
  TemporaryFolder dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  {
    const std::string command = std::string("printf '") + kPasscode + "\\n' | QUORVEX_HOME='" + home.string() + "' '" +
                                QUORVEX_PROGRAM + "' --set-passcode > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  struct Mode {
    const char* name;
    std::vector<std::string> flags;
    bool transcript;
  };
  const Mode modes[] = {{"JSON lines", {"--headless"}, false}, {"transcript", {"--headless", "--transcript"}, true}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    const fs::path log = dir / (std::string(mode.transcript ? "transcript" : "lines") + ".log");
    std::vector<std::string> argv = {QUORVEX_PROGRAM};
    argv.insert(argv.end(), mode.flags.begin(), mode.flags.end());
    RunningProgram program(argv, {"QUORVEX_HOME=" + home.string(), "QUORVEX_BUNDLE=" + std::string(bundle)}, log);
    ASSERT_TRUE(program.started());
    // One call at a time, as a page awaits each answer: the store's actions run on the background
    // queue, so calls sent together may be answered in any order. A prompt is answered when it comes.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"s1", call("s1", "storeSecret", Value::array({"portal", kSecret}))},
        {"h1", call("h1", "hasStoredSecret", Value::array({"portal"}))},
        {"r1", call("r1", "retrieveSecret", Value::array({"portal"}))},
    };
    std::map<std::string, Value> results;
    std::vector<Value> prompts;
    for (const auto& [id, line] : calls) {
      program.send(line);
      while (!results.count(id)) {
        std::optional<std::string> event = program.nextLine();
        ASSERT_TRUE(event) << program.output() << readFile(log);
        if (mode.transcript) {
          if (event->rfind("<- ", 0) != 0) continue;
          event->erase(0, 3);
        }
        Value parsed;
        ASSERT_TRUE(parseJSON(*event, &parsed)) << *event;
        if (parsed["type"] == "authenticate") {
          prompts.push_back(parsed);
          program.send(Value{{"type", "authenticationReply"}, {"id", parsed["id"]}, {"passcode", kPasscode}}.dump());
        } else if (parsed["type"] == "result") {
          results[parsed["callbackId"].get<std::string>()] = parsed;
        }
      }
    }
    program.closeInput();
    while (program.nextLine()) {
    }
    EXPECT_EQ(program.exitCode(), 0);

    EXPECT_EQ(results["s1"]["status"], 1);
    EXPECT_EQ(results["h1"]["status"], 1);
    EXPECT_EQ(results["r1"]["status"], 1);
    ASSERT_EQ(prompts.size(), 1u) << program.output();
    EXPECT_EQ(prompts[0]["reason"], "Sign In");
    if (mode.transcript) {
      // The transcript withholds the secret calls and their answers; the others stay whole.
      EXPECT_EQ(results["h1"]["message"], true);
      EXPECT_EQ(program.output().find(kSecret), std::string::npos) << program.output();
    } else {
      // The JSON-lines channel is the web content's own: it carries the answers whole.
      EXPECT_EQ(results["h1"]["message"], true);
      EXPECT_EQ(results["r1"]["message"], kSecret);
    }
    EXPECT_EQ(program.output().find(kPasscode), std::string::npos) << program.output();
    const std::string deviceLog = readFile(log);
    EXPECT_EQ(deviceLog.find(kSecret), std::string::npos) << deviceLog;
    EXPECT_EQ(deviceLog.find(kPasscode), std::string::npos) << deviceLog;
  }
}

}  // namespace
}  // namespace qv::test
