#pragma once
// The program's entry: reads the command line and runs the app in a host.
//
//   quorvex --headless [--transcript]
//
// --headless runs the JSON-lines host on standard input and output (HeadlessProtocol.h); --transcript
// writes a readable transcript instead of bare JSON lines. Diagnostics go to standard error.

#include <functional>
#include <memory>
#include <string>

namespace qv {

class ShellAppDelegate;

using AppDelegateFactory = std::function<std::shared_ptr<ShellAppDelegate>()>;

// Runs the application with the delegate that `makeDelegate` creates (`delegateClassName` names it in
// diagnostics). Returns the process exit code: 0 after a clean shut-down, 1 when the app's start-up
// failed (the web content never loaded) or the host could not run, 2 for a bad command line.
int applicationMain(int argc, char** argv, const std::string& delegateClassName, AppDelegateFactory makeDelegate);

}  // namespace qv
