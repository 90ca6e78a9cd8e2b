#pragma once
// The one world of a benchmark program in this folder: made for a size on first use (and made again
// when a benchmark asks for another size), and torn down by the program's main() once the benchmarks
// have run. Torn down at exit instead, it would go after the process-wide state it still uses (the
// process clock, the main loop), and the program would crash on its way out.
//
// Threads: the benchmark thread only.

#include <benchmark/benchmark.h>

#include <memory>

namespace qv::bench {

template <class World>
class OneWorld {
 public:
  // The world for `size` (World(int size), with a member `size`).
  World& forSize(int size) {
    if (!current_ || current_->size != size) {
      current_.reset();
      current_ = std::make_unique<World>(size);
    }
    return *current_;
  }
  void tearDown() { current_.reset(); }

 private:
  std::unique_ptr<World> current_;
};

// The body of main(): runs the benchmarks named on the command line, then `tearDown` (before the
// process's own state goes). 1 for an unknown argument, else 0.
template <class TearDown>
int runBenchmarks(int argc, char** argv, TearDown&& tearDown) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  tearDown();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qv::bench
