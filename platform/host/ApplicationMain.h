#pragma once
// The program's entry: reads the command line and runs the app in a host.
//
//   quorvex [quorvex://link ...]       the app's window (desktop/DesktopHost.h)
//   quorvex --self-test                the window on the self-test page; exits with its verdict
//   quorvex --headless [--transcript]  the JSON-lines host
//   quorvex --help | --version         the usage with the environment and the files read; the name
//                                      and version (the project's), on standard output, exit 0
//
// Without an option the app opens its window (when the build has the desktop host); links on the command
// line are handed to the app once it has launched. --headless runs the JSON-lines host on standard input
// and output (HeadlessProtocol.h); --transcript writes a readable transcript instead of bare JSON lines.
// Diagnostics go to standard error.
//
// The entry is built twice. In `quorvex` (qv_host) it has no window, so the program loads no GTK or
// WebKitGTK library: the window modes (no option, links, --self-test) are handed over, with the command
// line unchanged, to the window program found in the folder of the program's own file (execv: it becomes
// this process). Without one they are refused with exit code 2: in a build without the desktop host
// saying that it has none, in a build that made the window program saying where it was looked for (this
// copy was parted from it). In the window
// program (qv_host_window, QUORVEX_DESKTOP_HOST=1) it runs the desktop host itself.

#include <functional>
#include <memory>
#include <string>

namespace qv {

class Keychain;
class ShellAppDelegate;

using AppDelegateFactory = std::function<std::shared_ptr<ShellAppDelegate>()>;
using AppKeychainSource = std::function<std::shared_ptr<Keychain>()>;

// Before anything else, in every mode, makes the process non-dumpable with no core files
// (ProcessHardening), since secrets may reach it from its first request on.
// Runs the application with the delegate that `makeDelegate` creates (`delegateClassName` names it in
// diagnostics). Returns the process exit code: 0 after a clean shut-down (or a passed self-test), 1 when
// the app's start-up failed (the web content never loaded), the host could not run, the window program
// could not be started or a self-test check failed, 2 for a bad command line, a build without the desktop
// host (or a `quorvex` without its window program) asked for the window, or a self-test without a verdict
// in time, 3 when there is no display for the window.
// `makeDelegate` runs only when a host starts (never for the usage text, the passcode commands or the
// hand-over to the window program), so what it builds costs nothing in the other modes.
// `prepareSelfTest` (optional) runs for --self-test in the run's fresh home, before the delegate is made:
// the place for the state the self-test page's checks expect to find.
// `appKeychain` gives the app's keychain to --set-passcode and --remove-passcode, asked only by them;
// without one (or when it gives null) they fail with exit code 1.
int applicationMain(int argc, char** argv, const std::string& delegateClassName, AppDelegateFactory makeDelegate,
                    std::function<void()> prepareSelfTest = {}, AppKeychainSource appKeychain = {});

}  // namespace qv
