// Stands in for the window program in the hand-over tests: writes how it was started (its parent, the
// core file limit it inherited, its command line) on one line and exits 7.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  std::printf("window program: parent %d, core limit %llu, argv", static_cast<int>(::getppid()),
              static_cast<unsigned long long>(core.rlim_cur));
  for (int i = 0; i < argc; ++i) std::printf(" [%s]", argv[i]);
  std::printf("\n");
  return 7;
}
