#pragma once
// Test helper: a program running with its standard input and output on pipes and its standard error
// in a file, for a test that plays a session line by line and reads each answer before it writes the
// next line (RunProgram.h runs a program to its end instead).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace qv::test {

class RunningProgram {
 public:
  // Starts `argv` (argv[0] a path) in the caller's environment with `environment` ("NAME=value")
  // set on top; standard error goes into `errorFile`.
  RunningProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::filesystem::path& errorFile) {
    int in[2], out[2];
    if (argv.empty() || ::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {"/usr/bin/env"};
    args.insert(args.end(), environment.begin(), environment.end());
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    if (::posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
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
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // The next output line, or nullopt at the end of the output or when none comes within `within`
  // (a stuck program fails the test instead of hanging it).
  std::optional<std::string> nextLine(std::chrono::milliseconds within = std::chrono::minutes(1)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        all_ += line + "\n";
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
  // Waits for the program's end: its exit code, or -1 when it did not end normally or never started.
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

}  // namespace qv::test
