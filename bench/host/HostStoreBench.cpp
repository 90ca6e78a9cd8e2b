// A call over many documents through the program: `quorvex --headless` with its standard input and output
// on pipes, as a page plays it, into an encrypted store the page has opened (provision with a
// collectionPassword, as the README's requests do), beside its floor.
//
//   BM_HostStore    one store call of 10,000 documents (a request line of about 2.7 MB), from writing
//                   the line to reading its answer; the documents are removed again untimed
//   BM_StoreFloor   the same documents added in one transaction of bare SQLCipher statements, exactly
//                   those the store runs (bench/store/BareStore.h, the store bench's floor)
//   BM_HostRemove   one remove call of the same 10,000 (one {"_id"} query each, exact: what a page sends,
//                   a line of about 150 KB); the documents are stored untimed before
//
// The documents are the store bench's (about 300 bytes, three search fields). Each benchmark run starts
// a program on a home of its own; the ids it gives are counted, not read back (_id is never reused), and
// every answer is checked for the number of documents it stored or removed. The program and the floor
// each store once untimed first, so the timed calls compare steady states (a fresh program's first store
// also pays for its memory and its file growing).
//
// Run from the build tree; the three interleaved, several times:
//   build/bench/host/bench_host --benchmark_filter='BM_Host(Store|Remove)|BM_StoreFloor'
//     --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true   (one command line)

#include "bench/store/BareStore.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Value.h"
#include "tests/support/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDocuments = 10000;
constexpr int kCities = kDocuments / 100;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const std::vector<bench::Doc>& documents() {
  static const std::vector<bench::Doc> docs = [] {
    std::vector<bench::Doc> made;
    for (int i = 0; i < kDocuments; ++i) made.push_back(bench::makeDoc(i, kCities));
    return made;
  }();
  return docs;
}

std::string callLine(const std::string& callbackId, const std::string& action, const Value& arguments) {
  return jsonText(Value{{"type", "call"},
                        {"callbackId", callbackId},
                        {"service", "StoragePlugin"},
                        {"action", action},
                        {"arguments", arguments}}) +
         "\n";
}

// The store call of every document, with change tracking (as the floor's statements write them).
const std::string& storeLine() {
  static const std::string line = [] {
    Value docs = Value::array();
    for (const bench::Doc& d : documents()) docs.push_back(d.json);
    return callLine("store", "store", Value::array({bench::kCollection, docs, {{"isAdd", true}}}));
  }();
  return line;
}

// The remove call of the documents from `firstId` on, one exact {"_id"} query each.
std::string removeLine(std::int64_t firstId) {
  Value queries = Value::array();
  for (std::int64_t id = firstId; id < firstId + kDocuments; ++id) queries.push_back({{"_id", id}});
  return callLine("remove", "remove", Value::array({bench::kCollection, queries, {{"exact", true}}}));
}

// The program on a home of its own, its web content loaded and the collection provisioned. Its standard
// error (the device log) goes to /dev/null.
class HostProgram {
 public:
  HostProgram() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment{"QUORVEX_HOME=" + home_.path().string(),
                                         std::string("QUORVEX_BUNDLE=") + QUORVEX_BUNDLE_DIR};
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "QUORVEX_", 8) != 0) environment.emplace_back(*e);
    }
    std::vector<char*> env;
    for (std::string& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    char program[] = QUORVEX_PROGRAM;
    char headless[] = "--headless";
    char* argv[] = {program, headless, nullptr};
    const int failed = ::posix_spawn(&pid_, program, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (failed) throw std::runtime_error(std::string("cannot start the program: ") + std::strerror(failed));
    while (nextLine().find("\"type\":\"load\"") == std::string::npos) {
    }
    const Value fields{{"name", "string"}, {"city", "string"}, {"age", "integer"}};
    const Value options{{"username", "bench"}, {"collectionPassword", "bench password"}, {"syncPolicy", 2}};
    call(callLine("provision", "provision", Value::array({bench::kCollection, fields, options})), "provision");
  }
  ~HostProgram() {
    ::close(input_);
    while (::read(output_, buffer_, sizeof buffer_) > 0) {
    }
    ::close(output_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  HostProgram(const HostProgram&) = delete;
  HostProgram& operator=(const HostProgram&) = delete;

  // Writes a call line and reads up to its answer: the answer's message. Throws when the program ended
  // first or the call failed.
  Value call(const std::string& line, const std::string& callbackId) {
    if (!writeAll(input_, line.data(), line.size())) throw std::runtime_error("the program took no more input");
    const std::string marker = "\"callbackId\":\"" + callbackId + "\"";
    for (;;) {
      const std::string text = nextLine();
      if (text.find(marker) == std::string::npos) continue;
      Value event;
      if (!parseJSON(text, &event) || event.value("status", 0) != 1) {
        throw std::runtime_error("the " + callbackId + " call failed: " + text);
      }
      return event["message"];
    }
  }

  // Stores every document; the first one's id.
  std::int64_t store() {
    if (call(storeLine(), "store") != kDocuments) throw std::runtime_error("not every document was stored");
    const std::int64_t first = nextId_;
    nextId_ += kDocuments;
    return first;
  }
  void remove(const std::string& line) {
    if (call(line, "remove") != kDocuments) throw std::runtime_error("not every document was removed");
  }

 private:
  std::string nextLine() {
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const ssize_t n = ::read(output_, buffer_, sizeof buffer_);
      if (n <= 0) throw std::runtime_error("the program ended");
      pending_.append(buffer_, static_cast<std::size_t>(n));
    }
  }

  test::TemporaryFolder home_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  char buffer_[65536];
  std::int64_t nextId_ = 1;
};

// Runs the iterations, each timing what `work` answers; an exception (the program's set-up included)
// ends the benchmark with its reason.
template <class Setup, class Work>
void timedCalls(benchmark::State& state, Setup setup, Work work) {
  try {
    auto subject = setup();
    for (auto _ : state) state.SetIterationTime(work(*subject));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// The program, after one untimed store and remove: the timed calls find its memory, the file's pages and
// the file cache as the calls of a running app do.
std::unique_ptr<HostProgram> startProgram() {
  auto program = std::make_unique<HostProgram>();
  program->remove(removeLine(program->store()));
  return program;
}

void BM_HostStore(benchmark::State& state) {
  timedCalls(state, startProgram, [](HostProgram& program) {
    const auto start = Clock::now();
    const std::int64_t first = program.store();
    const double seconds = secondsSince(start);
    program.remove(removeLine(first));
    return seconds;
  });
}

void BM_HostRemove(benchmark::State& state) {
  timedCalls(state, startProgram, [](HostProgram& program) {
    const std::string line = removeLine(program.store());
    const auto start = Clock::now();
    program.remove(line);
    return secondsSince(start);
  });
}

// The floor's file, in a folder of its own.
struct Floor {
  test::TemporaryFolder folder;
  bench::BareSide side{folder.path()};

  // Adds every document in one transaction and takes them out again: the time of the add.
  double addAndRemove() {
    const auto start = Clock::now();
    const std::int64_t first = side.addAll(documents());
    const double seconds = secondsSince(start);
    if (first <= 0) throw std::runtime_error("not every document was added");
    side.removeFrom(first);
    return seconds;
  }
};

void BM_StoreFloor(benchmark::State& state) {
  timedCalls(
      state,
      [] {
        auto floor = std::make_unique<Floor>();
        floor->addAndRemove();  // untimed, as the program's first store is
        return floor;
      },
      [](Floor& floor) { return floor.addAndRemove(); });
}

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(BM_HostStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_StoreFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_HostRemove)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->ComputeStatistics("min", fastest);

}  // namespace
}  // namespace qv
