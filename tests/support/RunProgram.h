#pragma once
// Test helper: runs a program with exactly the environment given (nothing inherited) and no shell
// between (every argument reaches it as it stands), and keeps what it wrote.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qv::test {

struct ProgramRun {
  int status = -1;     // the exit status; -1 when the program was not started or did not end normally
  std::string output;  // standard output and standard error, in the order written
};

// argv[0] is a path, or a name looked up on the PATH of `environment` ("NAME=value" texts). The program
// runs in `workingFolder` when one is given, else in the caller's.
inline ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                             const std::string& workingFolder = "") {
  ProgramRun ran;
  int pipeFds[2];
  if (argv.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0) return ran;
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0) ::_exit(126);
    ::execvpe(args[0], args.data(), env.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) ran.output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

}  // namespace qv::test
