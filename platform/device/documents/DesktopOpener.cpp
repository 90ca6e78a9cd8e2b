#include "platform/device/documents/DesktopOpener.h"

#include "platform/foundation/DeviceLog.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qv {

namespace {

// The exit status with which the opener says that no application handles the type.
constexpr int kNoApplicationStatus = 3;
// The caller still answers as if the document were shown: the log is where the user learns why nothing
// opened, and what to install.
constexpr const char* kNoApplicationReason =
    "no application on this desktop opens this type of file (exit status 3); install one and make it the "
    "default for the type";

// `program` as a path to run: a text with "/" as it is, else the first executable of that name on
// PATH. Empty when there is none. Done before fork, where the child may not allocate.
std::string resolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The opener's own exit status when exec failed (no such program, not executable).
constexpr int kCouldNotRunStatus = 127;

// A failed opener, or one that found no application, leaves the user without the document and says
// nothing on screen: the device log tells why. Names the program and the file's name, never its folder.
void logFailure(const std::string& program, const std::filesystem::path& file, const std::string& why) {
  DeviceLog::write("desktop opener " + program + " did not open " + file.filename().string() + ": " + why);
}

std::string failureOf(int status) {
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) == kCouldNotRunStatus) return "the program could not be run (status 127)";
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

OpenOutcome outcomeOf(int status) {
  if (!WIFEXITED(status)) return OpenOutcome::Failed;
  if (WEXITSTATUS(status) == 0) return OpenOutcome::Opened;
  if (WEXITSTATUS(status) == kNoApplicationStatus) return OpenOutcome::NoApplication;
  return OpenOutcome::Failed;
}

}  // namespace

std::shared_ptr<DesktopOpener> DesktopOpener::systemDefault() {
  XdgOpener::Options options;
  const char* program = std::getenv("QUORVEX_DESKTOP_OPENER");
  if (program && *program) options.program = program;
  return std::make_shared<XdgOpener>(options);
}

XdgOpener::XdgOpener(Options options) : options_(std::move(options)) {}

XdgOpener::~XdgOpener() {
  for (auto& watcher : watchers_) {
    if (auto timer = watcher.lock()) timer->invalidate();
  }
}

MainLoop& XdgOpener::loop() const { return options_.loop ? *options_.loop : MainLoop::main(); }

pid_t XdgOpener::spawn(const std::filesystem::path& file) const {
  std::string program = resolveProgram(options_.program);
  if (program.empty()) return -1;
  std::string argument = file.string();
  char* const argv[] = {program.data(), argument.data(), nullptr};
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on: the parent may have other threads.
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    ::close_range(3, ~0U, 0);
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  ::close(devNull);
  return pid;
}

void XdgOpener::open(const std::filesystem::path& file, Done done) {
  pid_t pid = spawn(file);
  if (pid < 0) {
    logFailure(options_.program, file, "the program was not found or could not be started");
    loop().post([done = std::move(done)] { done(OpenOutcome::Failed); });
    return;
  }
  auto timer = loop().scheduleTimer(
      options_.pollSeconds, true, [pid, program = options_.program, file, done = std::move(done)](Timer& self) {
        int status = 0;
        pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) return;
        self.invalidate();
        const OpenOutcome outcome = ended == pid ? outcomeOf(status) : OpenOutcome::Failed;
        if (outcome == OpenOutcome::NoApplication) logFailure(program, file, kNoApplicationReason);
        if (outcome == OpenOutcome::Failed)
          logFailure(program, file, ended == pid ? failureOf(status) : "its exit was lost");
        done(outcome);
      });
  std::erase_if(watchers_, [](const std::weak_ptr<Timer>& watcher) { return watcher.expired(); });
  watchers_.push_back(timer);
}

}  // namespace qv
