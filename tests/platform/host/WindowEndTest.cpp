// The window's end while an exchange with a server is on the wire: the real window program on the
// virtual display this test runs under (xvfb-run), a page of the test's own that saves a document into a
// collection pushed to the loopback adapter, and the adapter holding the add's answer until the program
// has been told to end. The answer must reach the store before the program exits: otherwise the document
// stays unconfirmed and the next start sends it again, and the adapter keeps it twice.

#include "platform/foundation/Value.h"
#include "tests/support/JsonLines.h"
#include "tests/support/LoopbackAdapterServer.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Last: Xlib defines macros (Bool, None, Status) that would rename names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

constexpr auto kPageSavedWithin = std::chrono::seconds(90);
constexpr int kLineWithinMilliseconds = 60'000;
// What the program logs once its window is gone and it waits for the answers still to come.
constexpr const char* kWaitingLine = "the window closed; waiting up to ";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The window program, started with standard output and error on a pipe the test reads.
class WindowProgram {
 public:
  // The test's environment (the display xvfb-run gave it) with `variables` added, and no session bus:
  // the program finds no running instance to hand over to, and runs by itself.
  explicit WindowProgram(const std::vector<std::string>& variables) {
    std::vector<std::string> environment = variables;
    for (char** variable = environ; *variable; ++variable) {
      const std::string text = *variable;
      const std::string name = text.substr(0, text.find('='));
      const bool replaced = std::any_of(variables.begin(), variables.end(),
                                        [&](const std::string& given) { return given.starts_with(name + "="); });
      if (!replaced && name != "DBUS_SESSION_BUS_ADDRESS") environment.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = QUORVEX_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::dup2(fds[1], STDERR_FILENO);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~WindowProgram() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0 && out_ >= 0; }
  pid_t pid() const { return pid_; }
  bool signal(int number) const { return ::kill(pid_, number) == 0; }

  // Reads what the program writes until a line holds `text` (true), or the program closes its output or
  // writes nothing for a minute (false).
  bool waitForLine(const std::string& text) {
    for (;;) {
      if (output_.find(text) != std::string::npos) return true;
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, kLineWithinMilliseconds) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Waits for the program to end; its exit status, or -1 when it did not exit normally.
  int wait() {
    waitForLine("\x01 never written");  // the rest of the output, up to its end
    int status = 0;
    ended_ = ::waitpid(pid_, &status, 0) == pid_;
    return ended_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  std::string output_;
};

// One run of the app against an adapter of its own: a bundle whose start page saves a document into a
// collection pushed to the adapter, and a fresh app home.
class Session {
 public:
  explicit Session(const fs::path& folder) : folder_(folder) {
    // The build's bundle with a start page of this test's own (the page may run scripts of its origin
    // only, so the script is a file beside it).
    fs::create_directories(folder_);
    fs::copy(std::getenv("QUORVEX_BUNDLE"), bundle(), fs::copy_options::recursive);
    std::ofstream(bundle() / "www" / "index.html", std::ios::trunc)
        << "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"save.js\"></script></head>"
           "<body>saving</body></html>\n";
    const std::string script =
        "\"use strict\";\n"
        "(async () => {\n"
        "  const exec = (action, args) => window.quorvex.exec(\"StoragePlugin\", action, args);\n"
        "  await exec(\"provision\", " +
        provisionArguments().dump() +
        ");\n"
        "  await exec(\"store\", [\"people\", [{ name: \"Ann Lee\" }], { isAdd: true }]);\n"
        "})();\n";
    std::ofstream(bundle() / "www" / "save.js", std::ios::trunc) << script;
    fs::create_directories(home());
    fs::create_directories(folder_ / "runtime");
    fs::permissions(folder_ / "runtime", fs::perms::owner_all);
  }

  // What the window program needs besides the display: no running instance to find (a runtime folder
  // of its own), this session's bundle and home.
  std::vector<std::string> environment() const {
    return {"QUORVEX_BUNDLE=" + bundle().string(), "QUORVEX_HOME=" + home().string(),
            "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(), "NO_AT_BRIDGE=1"};
  }

  // A later start of the app on the same home, headless: opens the collection, syncs it (which pushes
  // whatever is still unconfirmed) and reads it. Answers the results by callback id.
  std::map<std::string, Value> nextStart() const {
    const std::string call = R"({"type":"call","service":"StoragePlugin","callbackId":")";
    std::ofstream(folder_ / "in.jsonl") << call << R"(open","action":"provision","arguments":)"
                                        << provisionArguments().dump() << "}\n"
                                        << call << R"(sync","action":"sync","arguments":["people"]})"
                                        << "\n"
                                        << call << R"(dirty","action":"localCount","arguments":["people"]})"
                                        << "\n"
                                        << call << R"(all","action":"advancedFind","arguments":["people",[],{}]})"
                                        << "\n";
    const std::string command = "unset DISPLAY WAYLAND_DISPLAY; QUORVEX_BUNDLE='" + bundle().string() +
                                "' QUORVEX_HOME='" + home().string() + "' '" + QUORVEX_PROGRAM + "' --headless < '" +
                                (folder_ / "in.jsonl").string() + "' > '" + (folder_ / "out.jsonl").string() +
                                "' 2> '" + (folder_ / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(folder_ / "err.txt");
    return resultsByCallbackId(readFile(folder_ / "out.jsonl"));
  }

  LoopbackAdapterServer server;

 private:
  Value provisionArguments() const {
    return Value::array({"people", Value{{"name", "string"}},
                         Value{{"username", "rep"},
                               {"collectionPassword", "a long pass phrase"},
                               {"syncPolicy", 1},
                               {"syncAdapterPath", server.baseURL() + "/adapters/people"},
                               {"syncActionReceiverName", "peopleSynced"}}});
  }
  fs::path bundle() const { return folder_ / "bundle"; }
  fs::path home() const { return folder_ / "home"; }

  fs::path folder_;
};

// Asks the window of process `pid` to close, as a window manager's close button does (WM_DELETE_WINDOW
// to its visible top-level window). False when the process shows no window on the display.
bool closeWindowOf(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Atom pidProperty = XInternAtom(display, "_NET_WM_PID", True);
  Window shown = 0;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (pidProperty != None && XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !shown; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* value = nullptr;
      if (XGetWindowProperty(display, children[i], pidProperty, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                             &after, &value) == Success &&
          value && items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid) {
        shown = children[i];
      }
      if (value) XFree(value);
    }
  }
  if (children) XFree(children);
  if (shown) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = shown;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, shown, False, NoEventMask, &event);
    XFlush(display);
  }
  XCloseDisplay(display);
  return shown != 0;
}

TEST(WindowEndTest, AnAnswerOnTheWireWhenTheWindowEndsIsAppliedBeforeTheProgramExits) {
  struct Case {
    const char* what;
    std::function<bool(WindowProgram&)> end;
  };
  const Case cases[] = {
      {"the session's SIGTERM", [](WindowProgram& window) { return window.signal(SIGTERM); }},
      {"the window closed", [](WindowProgram& window) { return closeWindowOf(window.pid()); }},
  };
  TemporaryFolder dir;
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(dir.path() / std::to_string(++run));
    session.server.setHold(AdapterExchange::Add, true);
    {
      WindowProgram window(session.environment());
      ASSERT_TRUE(window.started());
      ASSERT_TRUE(session.server.waitForRequests(AdapterExchange::Add, 1, kPageSavedWithin))
          << "the page never saved its document:\n"
          << window.output();
      // The app ends while the add's answer is held; the answer comes only once the program waits for it.
      ASSERT_TRUE(c.end(window));
      EXPECT_TRUE(window.waitForLine(kWaitingLine)) << "the program did not wait for the answer:\n" << window.output();
      session.server.setHold(AdapterExchange::Add, false);
      EXPECT_EQ(window.wait(), 0) << window.output();
    }
    ASSERT_EQ(session.server.documents("people").size(), 1u);
    const std::string remoteId = session.server.documents("people")[0].id;

    auto next = session.nextStart();
    EXPECT_EQ(next["open"]["status"], 1) << next["open"];
    EXPECT_EQ(next["dirty"]["message"], 0) << "the answer never reached the store";
    ASSERT_EQ(next["all"]["message"].size(), 1u) << next["all"];
    EXPECT_EQ(next["all"]["message"][0]["_remote_id"], remoteId);
    // Nothing was sent again: the adapter holds the document once.
    EXPECT_EQ(session.server.requests(AdapterExchange::Add).size(), 1u);
    EXPECT_EQ(session.server.documents("people").size(), 1u);
  }
}

}  // namespace
}  // namespace qv::test
