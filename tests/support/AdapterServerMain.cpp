// quorvex_adapter_server: the loopback document adapter as a program of its own, for the demo.
//
//   quorvex_adapter_server [--sync-answer FILE]...
//
// Each --sync-answer queues the bytes of FILE as the next answer to the sync procedure, in the order
// given. Serves on 127.0.0.1 on a port the system chooses, prints its base URL
// ("http://127.0.0.1:<port>") as the first line of standard output, and runs until standard input reaches its end or
// the process gets SIGTERM or SIGINT; then it lists the requests it answered on standard error (method and path only: a
// sync request's body carries a key). Exit 0 after a clean stop, 1 when it cannot serve or an answer file cannot be
// read, 2 for an argument it does not know.

#include "tests/support/LoopbackAdapterServer.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  // Every thread, the server's included, inherits this mask: only sigwait below takes the signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    qv::test::LoopbackAdapterServer server;
    for (int i = 1; i < argc; ++i) {
      const std::string argument = argv[i];
      if (argument == "--sync-answer" && i + 1 < argc) {
        server.scriptSyncAnswerFile(argv[++i]);
      } else {
        std::cerr << "usage: quorvex_adapter_server [--sync-answer FILE]...\n";
        return 2;
      }
    }
    std::cout << server.baseURL() << std::endl;

    // The end of standard input (the parent closing its end, or going away) stops the server too.
    std::thread([] {
      char buffer[256];
      while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();

    int signal = 0;
    sigwait(&stopSignals, &signal);
    for (const auto& request : server.requests()) {
      std::cerr << "adapter: " << request.method << ' ' << request.path << '\n';
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quorvex_adapter_server: " << e.what() << '\n';
    return 1;
  }
}
