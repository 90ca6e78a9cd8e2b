#include "platform/host/ApplicationMain.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/host/HeadlessHost.h"
#include "platform/host/HeadlessProtocol.h"
#include "platform/security/Authenticator.h"
#include "platform/security/HostPromptAuthenticator.h"
#include "platform/security/PasscodeSetup.h"
#include "platform/shell/ShellAppDelegate.h"

#include <cstring>
#include <exception>
#include <iostream>

namespace qv {

namespace {
void usage(std::ostream& out) {
  out << "usage: quorvex --headless [--transcript]\n"
         "       quorvex --set-passcode | --remove-passcode\n"
         "  --headless    run the app with the web content played over JSON lines on stdin/stdout\n"
         "  --transcript  write a readable transcript (\"-> request\", \"<- event\") instead of JSON lines\n"
         "  --set-passcode     set or change the app passcode that guards protected keychain items\n"
         "  --remove-passcode  remove the app passcode (its protected keychain items are deleted)\n";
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
    } else if (argc == 2 && std::strcmp(argv[i], "--set-passcode") == 0) {
      return PasscodeSetup::runSetPasscode();
    } else if (argc == 2 && std::strcmp(argv[i], "--remove-passcode") == 0) {
      return PasscodeSetup::runRemovePasscode();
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
