#pragma once
// The desktop host: the app in a GTK window whose web view runs the web content from the bundle's www
// folder, served as "quorvex-app://app/" (AppScheme.h, AppSchemeServer.h). The page calls the services
// through the same requests and events as the headless host (HostProtocol.h), carried by a bridge script
// injected at document start (MessageBridge.h): requests come as text from one script message handler;
// the events a request causes while it is handled (a call's answer when the plug-in gives it at once) go
// back in the reply to its message, the others as the string argument of a page function, never spliced
// into script text.
//
// The page is confined: a content security policy (as the view's default and as a header of every
// response), no file or universal access, navigation only inside the app's origin (a quorvex: deep link
// goes to the app's openURL path, an https link the user follows opens in the desktop's browser), no new
// windows, no page-initiated close, no context menu, every permission request refused, the web process
// sandboxed, site data under the app home.
//
// The GTK thread is the app's main thread: the main loop (MainLoop) is driven from GTK's loop through
// a wake hook, so posted work and timers run inside it. Alerts, the passcode prompt, the event editor and
// the print dialog (DesktopPrintDialog.h, installed as the process's PrintDialog while the window runs)
// are GTK dialogs. A second start with a quorvex: link hands the link to the running instance (when a
// session bus is there to find it). The window is the app's life cycle: focus makes it active and losing
// focus resigns it, minimising sends it to the background and back, closing the window terminates it: the
// window is hidden at once, and the app waits for its exchanges with servers still on the wire (each at
// most until its time-out: WorkInFlight::awaitOn) before it terminates, as the headless host does at the
// end of its input. SIGINT and SIGTERM end it as closing the window does; a second one ends it at once.
//
// Self-test mode (`quorvex --self-test`): the page is www/selftest.html, every dialog is answered by the
// host at once (alerts dismissed, the passcode prompt cancelled, the event editor cancelled, the print
// dialog shown and cancelled), and the page's "selfTestVerdict" request ends the program: 0 when every
// check passed, 1 otherwise; a watchdog ends it with 2 when no verdict comes in time. A second message
// handler answers the page at once, so that the self-test can time the bridge's round trip beside the
// least one the web view allows (RoundTripTiming.h).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class ShellAppDelegate;

class DesktopHost {
 public:
  static constexpr int kExitOK = 0;
  static constexpr int kExitFailed = 1;      // start-up failed, or a self-test check failed
  static constexpr int kExitWatchdog = 2;    // self-test: no verdict in time
  static constexpr int kExitNoDisplay = 3;   // no display to open a window on

  struct Options {
    bool selfTest = false;
    double selfTestSeconds = 60;  // the watchdog
    // quorvex: links from the command line, opened once the app has launched.
    std::vector<std::string> links;
  };

  explicit DesktopHost(Options options);
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Whether a display can be opened (GTK initialises). Main thread, before run().
  static bool displayAvailable();

  // Runs the app with `delegate` until its window closes (or the self-test ends). Main thread, once.
  int run(std::shared_ptr<ShellAppDelegate> delegate);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
