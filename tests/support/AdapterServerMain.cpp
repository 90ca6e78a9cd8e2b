// quorvex_adapter_server: the loopback document adapter as a program of its own, for the demo.
//
// Serves on 127.0.0.1 on a port the system chooses, prints its base URL ("http://127.0.0.1:<port>")
// as the first line of standard output, and runs until standard input reaches its end or the
// process gets SIGTERM or SIGINT; then it lists the requests it answered on standard error.
// Exit 0 after a clean stop, 1 when it cannot serve.

#include "tests/support/LoopbackAdapterServer.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>

int main() {
  // Every thread, the server's included, inherits this mask: only sigwait below takes the signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    qv::test::LoopbackAdapterServer server;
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
