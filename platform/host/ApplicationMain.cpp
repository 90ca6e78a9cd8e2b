#include "platform/host/ApplicationMain.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/FileDescriptorInput.h"
#include "platform/host/HeadlessHost.h"
#include "platform/host/HeadlessProtocol.h"
#include "platform/security/Authenticator.h"
#include "platform/security/HostPromptAuthenticator.h"
#include "platform/security/PasscodeSetup.h"
#include "platform/security/ProcessHardening.h"
#include "platform/shell/ShellAppDelegate.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#if QUORVEX_DESKTOP_HOST
#include "platform/host/desktop/DesktopHost.h"
#endif

namespace qv {

namespace {
#if !QUORVEX_DESKTOP_HOST
// Where the window program was looked for, and the program when it is there to run.
struct WindowProgramLookup {
  std::filesystem::path folder;  // the folder of this program's own file; empty when that cannot be read
  std::string program;           // "" when no runnable window program is there
};

// The window program beside this one. It is looked for in the folder of this program's own file only,
// never on the PATH or in the working folder: whoever can put a file there could otherwise run code in
// the app. (A build without WebKitGTK has none.)
WindowProgramLookup windowProgram() {
  WindowProgramLookup lookup;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return lookup;
  lookup.folder = self.parent_path();
  const std::filesystem::path program = lookup.folder / QUORVEX_WINDOW_PROGRAM;
  if (std::filesystem::is_regular_file(program, error) && ::access(program.c_str(), X_OK) == 0)
    lookup.program = program.string();
  return lookup;
}
#endif

// Whether the window modes can run: in this program, or in the window program it hands them over to.
bool windowAvailable() {
#if QUORVEX_DESKTOP_HOST
  return true;
#else
  return !windowProgram().program.empty();
#endif
}

void usage(std::ostream& out) {
  if (windowAvailable()) {
    out << "usage: quorvex [quorvex://link ...]\n"
           "       quorvex --self-test\n"
           "       quorvex --headless [--transcript]\n"
           "       quorvex --set-passcode | --remove-passcode\n"
           "  (no option)   open the app's window (quorvex: links are handed to the app, or to its running window)\n"
           "  --self-test   open the window on the self-test page, in a fresh temporary home, and exit with its\n"
           "                verdict: 0 every check passed, 1 a check failed, 2 no verdict in time\n";
  } else {
    out << "usage: quorvex --headless [--transcript]\n"
           "       quorvex --set-passcode | --remove-passcode\n";
  }
  out << "  --headless    run the app with the web content played over JSON lines on stdin/stdout\n"
         "  --transcript  write a readable transcript (\"-> request\", \"<- event\") instead of JSON lines\n"
         "  --set-passcode     set or change the app passcode that guards protected keychain items\n"
         "  --remove-passcode  remove the app passcode (its protected keychain items are deleted)\n";
}

// The usage, then what the program reads from its surroundings and where it keeps its files. The
// variables a user sets only for the window are named only where the window can open.
void help(std::ostream& out) {
  const bool window = windowAvailable();
  usage(out);
  out << "  --version     print the program's name and version\n"
         "  --help, -h    print this help\n"
         "\n"
         "environment:\n"
         "  QUORVEX_HOME               the app home (default $XDG_DATA_HOME/quorvex, else ~/.local/share/quorvex)\n"
         "  QUORVEX_BUNDLE             the bundle folder: web content, rate database, configuration (default\n"
         "                             the build's bundle/ folder)\n"
         "  QUORVEX_SERVER_URL         the back-end server of the store's sync (instead of serverURL in\n"
         "                             Library/ClientConfiguration.json)\n"
         "  EMAIL                      the mail account; without one, mail drafts are refused\n"
         "  QUORVEX_PRINT_SPOOL        print into this folder (one PDF per job) instead of the system's printers\n"
         "  QUORVEX_DESKTOP_OPENER     the program that hands documents (and, from the window, links) to the\n"
         "                             desktop (default xdg-open)\n";
  if (window) {
    out << "  QUORVEX_SELF_TEST_SECONDS  how long --self-test waits for the page's verdict (default 60)\n"
           "  XDG_CACHE_HOME             the window's web cache is $XDG_CACHE_HOME/quorvex/WebKit (default\n"
           "                             ~/.cache/quorvex/WebKit), or Library/Caches/WebKit/ of the app home\n"
           "                             when QUORVEX_HOME is set\n";
  }
  out << "  QUORVEX_LOG_TRACE          1: write the trace lines of the device log too\n"
         "\n"
         "files, in the app home:\n"
         "  Documents/                        documents; the document store in Documents/hrkovalt/<user>.sqlite\n"
         "  Contacts/                         the address book, one vCard file per person (only read)\n"
         "  Library/Keychains/                the keychain (keychain.key, keychain.db)\n"
         "  Library/Preferences/              the user defaults (<bundle id>.json)\n"
         "  Library/ClientConfiguration.json  the back-end server, time-outs and authorisation\n"
         "  Library/Mail/Drafts/              mail drafts, a Maildir (drafts in cur/)\n"
         "  Library/Calendars/default/        calendar events, one .ics file each\n"
         "  Library/Marketing/calls.jsonl     the calls the app made of the marketing service\n";
  if (window) out << "  Library/WebKit/                   the window's site data\n";
  out << "\n"
         "The device log goes to standard error.\n";
}

#if QUORVEX_DESKTOP_HOST
// A fresh home for a self-test run, removed when it ends; the desktop's opener is replaced by one that
// opens nothing, and printing goes to the window's print dialog (never a spool folder), which the host
// cancels, so a run leaves nothing behind.
class SelfTestHome {
 public:
  SelfTestHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-self-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder for the self-test");
    path_ = pattern;
    ::setenv("QUORVEX_HOME", path_.c_str(), 1);
    ::setenv("QUORVEX_DESKTOP_OPENER", "true", 1);
    ::unsetenv("QUORVEX_PRINT_SPOOL");
  }
  ~SelfTestHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SelfTestHome(const SelfTestHome&) = delete;
  SelfTestHome& operator=(const SelfTestHome&) = delete;

 private:
  std::filesystem::path path_;
};

double selfTestSeconds() {
  const char* text = std::getenv("QUORVEX_SELF_TEST_SECONDS");
  char* end = nullptr;
  const double seconds = text ? std::strtod(text, &end) : 0;
  return text && end != text && seconds > 0 && seconds < 3600 ? seconds : 60;
}
#endif

int runDesktop(char** argv, bool selfTest, const std::vector<std::string>& links, const std::string& delegateClassName,
               const AppDelegateFactory& makeDelegate, const std::function<void()>& prepareSelfTest) {
#if QUORVEX_DESKTOP_HOST
  (void)argv;
  try {
    std::optional<SelfTestHome> home;
    if (selfTest) home.emplace();
    if (!DesktopHost::displayAvailable()) {
      std::cerr << "quorvex: no display to open the window on; run with --headless\n";
      return DesktopHost::kExitNoDisplay;
    }
    if (selfTest && prepareSelfTest) prepareSelfTest();
    std::shared_ptr<ShellAppDelegate> delegate = makeDelegate();
    if (!delegate) {
      std::cerr << "quorvex: no application delegate " << delegateClassName << "\n";
      return 2;
    }
    DesktopHost::Options options;
    options.selfTest = selfTest;
    options.selfTestSeconds = selfTestSeconds();
    options.links = links;
    DesktopHost host(options);
    return host.run(std::move(delegate));
  } catch (const std::exception& e) {
    std::cerr << "quorvex: " << e.what() << "\n";
    return 1;
  }
#else
  (void)selfTest;
  (void)links;
  (void)delegateClassName;
  (void)makeDelegate;
  (void)prepareSelfTest;
  // The window program takes the command line as it stands and becomes this process: the same process
  // for whoever started it (its exit status, its signals). It hardens itself as it starts, since a new
  // program image is dumpable again (the core file limit of zero carries over).
  const WindowProgramLookup window = windowProgram();
  if (!window.program.empty()) {
    std::cout.flush();
    std::cerr.flush();
    ::execv(window.program.c_str(), argv);
    const int error = errno;
    std::cerr << "quorvex: the window program " << window.program << " did not start: " << std::strerror(error) << "\n";
    return 1;
  }
#if QUORVEX_WINDOW_BUILT
  // The build made the window program; this copy of the program was parted from it.
  std::cerr << "quorvex: the window program is missing: no executable " QUORVEX_WINDOW_PROGRAM " in "
            << (window.folder.empty() ? std::string("the folder of this program") : window.folder.string())
            << " (it is looked for only beside quorvex); put it back there, or run it with --headless\n";
#else
  std::cerr << "quorvex: this build has no desktop host (webkit2gtk-4.1 was not found); run it with --headless\n";
#endif
  usage(std::cerr);
  return 2;
#endif
}

}  // namespace

int applicationMain(int argc, char** argv, const std::string& delegateClassName, AppDelegateFactory makeDelegate,
                    std::function<void()> prepareSelfTest, AppKeychainSource appKeychain) {
  // Secrets arrive in every mode before any keychain opens (a portal password in a call, a passcode
  // line), so the process is kept from dumping core from its start.
  ProcessHardening::keepSecretsOutOfCoreDumps();
  bool headless = false;
  bool transcript = false;
  bool selfTest = false;
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--self-test") == 0) {
      selfTest = true;
    } else if (std::strncmp(argv[i], "quorvex:", 8) == 0) {
      links.emplace_back(argv[i]);
    } else if (std::strcmp(argv[i], "--transcript") == 0) {
      transcript = true;
    } else if (argc == 2 && (std::strcmp(argv[i], "--set-passcode") == 0 || std::strcmp(argv[i], "--remove-passcode") == 0)) {
      std::shared_ptr<Keychain> keychain = appKeychain ? appKeychain() : nullptr;
      if (!keychain) {
        std::cerr << "quorvex: the app's keychain is not available\n";
        return 1;
      }
      return std::strcmp(argv[i], "--set-passcode") == 0 ? PasscodeSetup::runSetPasscode(*keychain)
                                                          : PasscodeSetup::runRemovePasscode(*keychain);
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      help(std::cout);
      return 0;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "quorvex " QUORVEX_VERSION "\n";
      return 0;
    } else {
      std::cerr << "quorvex: unknown option " << argv[i] << "\n";
      usage(std::cerr);
      return 2;
    }
  }
  if ((headless && (selfTest || !links.empty())) || (transcript && !headless)) {
    std::cerr << "quorvex: --headless and --transcript go together, without --self-test or links\n";
    usage(std::cerr);
    return 2;
  }
  if (!headless) return runDesktop(argv, selfTest, links, delegateClassName, makeDelegate, prepareSelfTest);
  try {
    std::shared_ptr<ShellAppDelegate> delegate = makeDelegate();
    if (!delegate) {
      std::cerr << "quorvex: no application delegate " << delegateClassName << "\n";
      return 2;
    }
    // Each line is flushed whole; with room for a typical answer (a quote is several KiB) it leaves in
    // one write, so the page reading it wakes once. Set before anything is written to the stream.
    static char outputBuffer[64 * 1024];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    // Requests are read in blocks straight from the descriptor: std::cin would hand the host one byte per
    // locked C stdio call, which a request line of megabytes (a store call's documents) pays for each byte.
    FileDescriptorInput inputBuffer(STDIN_FILENO);
    std::istream input(&inputBuffer);
    HeadlessHost::Options options;
    options.input = &input;
    options.output = &std::cout;
    options.transcript = transcript;
    HeadlessHost host(options);
    // The owner is asked for the passcode through the host; answers are taken on the reader thread,
    // since the asking thread (main or background) blocks until one arrives.
    auto prompt = std::make_shared<HostPromptAuthenticator>([&host](const Value& request) { host.emit(request); });
    // The answer carries the passcode: its lines are confidential, never echoed or quoted.
    using T = HeadlessHost::FieldType;
    HeadlessHost::RequestKind reply;
    reply.fields = {
        {"id", T::Integer, true}, {"passcode", T::Text, false, true}, {"cancelled", T::Boolean}, {"ok", T::Boolean}};
    reply.thread = HeadlessHost::HandlerThread::Reader;
    reply.confidential = true;
    host.addRequestHandler(headless::kAuthenticationReply, std::move(reply),
                           [prompt](const Value& answer, int) { prompt->deliver(answer); });
    // Once the input has ended no answer can come: close the prompt so that work waiting on it ends now
    // instead of holding the shut-down until the prompt times out.
    host.setEndOfInputHandler([prompt] { prompt->close(); });
    Authenticator::setCurrent(prompt);
    int status = host.run(std::move(delegate));
    prompt->close();
    Authenticator::setCurrent(nullptr);
    return status;
  } catch (const std::exception& e) {
    std::cerr << "quorvex: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace qv
