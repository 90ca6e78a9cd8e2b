#include "platform/host/ApplicationMain.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/host/HeadlessHost.h"
#include "platform/shell/ShellAppDelegate.h"

#include <cstring>
#include <exception>
#include <iostream>

namespace qv {

namespace {
void usage(std::ostream& out) {
  out << "usage: quorvex --headless [--transcript]\n"
         "  --headless    run the app with the web content played over JSON lines on stdin/stdout\n"
         "  --transcript  write a readable transcript (\"-> request\", \"<- event\") instead of JSON lines\n";
}
}  // namespace

int applicationMain(int argc, char** argv, const std::string& delegateClassName, AppDelegateFactory makeDelegate) {
  bool headless = false;
  bool transcript = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--transcript") == 0) {
      transcript = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(std::cout);
      return 0;
    } else {
      std::cerr << "quorvex: unknown option " << argv[i] << "\n";
      usage(std::cerr);
      return 2;
    }
  }
  if (!headless) {
    std::cerr << "quorvex: only the headless host is available in this build; run it with --headless\n";
    usage(std::cerr);
    return 2;
  }
  try {
    std::shared_ptr<ShellAppDelegate> delegate = makeDelegate();
    if (!delegate) {
      std::cerr << "quorvex: no application delegate " << delegateClassName << "\n";
      return 2;
    }
    HeadlessHost::Options options;
    options.input = &std::cin;
    options.output = &std::cout;
    options.transcript = transcript;
    HeadlessHost host(options);
    return host.run(std::move(delegate));
  } catch (const std::exception& e) {
    std::cerr << "quorvex: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace qv
