// The credential store through the real program: a passcode set with `quorvex --set-passcode`, then a
// headless session that stores a secret, asks whether it is stored and reads it back through the
// passcode prompt, answered the moment the prompt appears. The secret never reaches the transcript or
// the device log.

#include "platform/foundation/Value.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace qv::test {
namespace {

namespace fs = std::filesystem;

const char* const kPasscode = "97531";
const char* const kSecret = "SECRET-e2e-\u03a9mega";

// The program with its standard input and output on pipes, standard error in a file.
class RunningProgram {
 public:
  RunningProgram(const fs::path& home, const fs::path& bundle, const fs::path& errorFile,
                 const std::vector<std::string>& flags) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {"/usr/bin/env", "QUORVEX_HOME=" + home.string(),
                                     "QUORVEX_BUNDLE=" + bundle.string(), QUORVEX_PROGRAM};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~RunningProgram() {
    closeInput();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) exitCode();
  }

  bool started() const { return pid_ > 0; }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // The next output line, or nullopt at the end of the output or when none comes within a minute
  // (a stuck program fails the test instead of hanging it).
  std::optional<std::string> nextLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        all_ += line + "\n";
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{output_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Everything read so far.
  const std::string& output() const { return all_; }
  int exitCode() {
    if (pid_ <= 0) return exit_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int exit_ = -1;
  std::string buffer_;
  std::string all_;
};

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
    RunningProgram program(home, bundle, log, mode.flags);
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
