// The program keeps what it holds out of core dumps and out of other processes' reach from its start, in
// every mode, before any keychain opens: a request line may carry a password (the device key's portal
// password) long before anything asks for a passcode.

#include "platform/host/ApplicationMain.h"
#include "platform/shell/ShellAppDelegate.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// Whether the calling process may dump core: dumpable, or allowed any core size.
bool mayDumpCore() {
  rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0 || core.rlim_cur != 0 || core.rlim_max != 0;
}

// The moment a host asks for the app's delegate is before it has read a single request. Each mode runs in
// a child of the test (the hardening lasts for a process's life), whose exit status tells what it saw.
TEST(ProgramHardening, NoCoreDumpBeforeAHostReadsItsFirstRequest) {
  constexpr int kHardened = 40;
  constexpr int kDumpable = 41;
  constexpr int kNoDelegateAsked = 42;
  const std::vector<std::string> modes[] = {{"--headless"}, {"--headless", "--transcript"}};
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(mode.back());
    std::vector<std::string> args{"quorvex"};
    args.insert(args.end(), mode.begin(), mode.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Otherwise the check would tell nothing.
    ASSERT_TRUE(mayDumpCore()) << "the test itself cannot dump core";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Started by a user who asked for core files (ulimit -c unlimited, or as much as the hard limit allows).
      rlimit core{RLIM_INFINITY, RLIM_INFINITY};
      if (::setrlimit(RLIMIT_CORE, &core) != 0 && ::getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = core.rlim_max;
        ::setrlimit(RLIMIT_CORE, &core);
      }
      const int devNull = ::open("/dev/null", O_RDWR);
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(devNull, STDOUT_FILENO);
      ::dup2(devNull, STDERR_FILENO);
      applicationMain(static_cast<int>(args.size()), argv.data(), "AppDelegate",
                      []() -> std::shared_ptr<ShellAppDelegate> { ::_exit(mayDumpCore() ? kDumpable : kHardened); });
      ::_exit(kNoDelegateAsked);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kHardened);
  }
}

}  // namespace
}  // namespace qv::test
