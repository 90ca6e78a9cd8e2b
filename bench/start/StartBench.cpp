// Starting the program, each beside its floor in the same iteration (the two take turns going first, so
// both see the same load on the machine); the counters hold each side's mean and their ratio:
//
//   BM_StartToLoad     from spawning `quorvex --headless` to reading its page's load event line, beside
//                      start_floor: a program linked with the same shared libraries that prints one line
//   BM_EmptySession    a headless session whose input is closed at once: its time and the child's peak
//                      resident size (wait4's ru_maxrss), beside the floor program
//   BM_FirstPaint      from spawning the window to the page's banner on the screen of a virtual display
//                      (Xvfb, started here), for `quorvex` (handing over to the window program) and the
//                      window program started directly, beside start_bare_window: a bare GTK window with a
//                      web view on the same page. Only where the window program is built.
//
// Every child gets its own app home, made once and used by every run, so runs after the first start an
// installed app; one run of each before the timed ones warms the file cache.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if QUORVEX_HAVE_WINDOW
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The environment of the bench with `overrides` ("NAME=value") put in their names' places, and the
// names in `removed` taken out.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides,
                                         const std::vector<std::string>& removed = {}) {
  std::vector<std::string> out;
  auto named = [](const std::string& entry, const std::string& name) { return entry.rfind(name + "=", 0) == 0; };
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || named(entry, o.substr(0, o.find('=')));
    for (const std::string& r : removed) replaced = replaced || named(entry, r);
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

// A started child: its standard input (a pipe held open, or /dev/null) and output (a pipe, or
// /dev/null); its standard error goes to /dev/null.
struct Child {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, bool holdInput,
            bool readOutput) {
  Child child;
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if ((holdInput && ::pipe2(in, O_CLOEXEC) != 0) || (readOutput && ::pipe2(out, O_CLOEXEC) != 0)) {
    throw std::runtime_error("no pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (holdInput) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (readOutput) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const int failed = ::posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (holdInput) {
    ::close(in[0]);
    child.input = in[1];
  }
  if (readOutput) {
    ::close(out[1]);
    child.output = out[0];
  }
  if (failed) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
  return child;
}

// Reads the child's output until a line with the load event has come; false when the output ended first.
bool readUntilLoad(const Child& child) {
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(child.output, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.find("\"type\":\"load\"") != std::string::npos) return true;
  }
  return false;
}

// Closes the child's input, reads its output to the end and waits for it: its resource use, or nothing
// when it did not end with status 0.
std::optional<rusage> finish(Child& child) {
  if (child.input >= 0) ::close(child.input);
  if (child.output >= 0) {
    char buffer[4096];
    while (::read(child.output, buffer, sizeof buffer) > 0) {
    }
    ::close(child.output);
  }
  child.input = child.output = -1;
  int status = 0;
  rusage usage{};
  if (::wait4(child.pid, &status, 0, &usage) != child.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return usage;
}

// The programs and their homes, made in main() before the benchmarks run and removed after them.
struct World {
  fs::path root;
  std::vector<std::string> headlessEnvironment;
#if QUORVEX_HAVE_WINDOW
  pid_t xvfb = -1;
  Display* display = nullptr;
  std::string displayName;
  std::vector<std::string> windowEnvironment;
#endif
};
World* world = nullptr;

std::vector<std::string> headlessCommand() { return {QUORVEX_PROGRAM, "--headless"}; }
std::vector<std::string> floorCommand() { return {START_FLOOR_PROGRAM}; }

// One start to the load line; answers its seconds, or nothing when the child failed.
std::optional<double> startToLoad(const std::vector<std::string>& argv) {
  const Clock::time_point start = Clock::now();
  Child child = spawn(argv, world->headlessEnvironment, true, true);
  const bool loaded = readUntilLoad(child);
  const double seconds = secondsSince(start);
  const bool ended = finish(child).has_value();
  return loaded && ended ? std::optional<double>(seconds) : std::nullopt;
}

// Means of the sides of a benchmark, as counters: "<side>_ms" for each, "ratio" of the first to the last.
void reportSides(benchmark::State& state, const std::vector<std::pair<std::string, double>>& totals) {
  const double iterations = static_cast<double>(state.iterations());
  if (iterations == 0) return;
  for (const auto& [side, seconds] : totals) state.counters[side + "_ms"] = seconds * 1000 / iterations;
  if (totals.back().second > 0) state.counters["ratio"] = totals.front().second / totals.back().second;
}

void BM_StartToLoad(benchmark::State& state) {
  if (!startToLoad(headlessCommand()) || !startToLoad(floorCommand())) {
    state.SkipWithError("a program did not show its load line");
    return;
  }
  double ours = 0, floor = 0;
  bool floorFirst = false;
  for (auto _ : state) {
    std::optional<double> floorSeconds = floorFirst ? startToLoad(floorCommand()) : std::nullopt;
    const std::optional<double> seconds = startToLoad(headlessCommand());
    if (!floorFirst) floorSeconds = startToLoad(floorCommand());
    floorFirst = !floorFirst;
    if (!seconds || !floorSeconds) {
      state.SkipWithError("a program did not show its load line");
      return;
    }
    state.SetIterationTime(*seconds);
    ours += *seconds;
    floor += *floorSeconds;
  }
  reportSides(state, {{"quorvex", ours}, {"floor", floor}});
}

// An empty session of one program: its seconds and peak resident size; ok false when it failed.
struct Session {
  bool ok = false;
  double seconds = 0;
  double peakKiB = 0;
};

Session emptySession(const std::vector<std::string>& command) {
  const Clock::time_point start = Clock::now();
  Child child = spawn(command, world->headlessEnvironment, false, false);
  const std::optional<rusage> usage = finish(child);
  Session session;
  session.seconds = secondsSince(start);
  session.ok = usage.has_value();
  if (usage) session.peakKiB = static_cast<double>(usage->ru_maxrss);
  return session;
}

void BM_EmptySession(benchmark::State& state) {
  double ours = 0, floor = 0, oursKiB = 0, floorKiB = 0;
  bool floorFirst = false;
  for (auto _ : state) {
    Session run, floorRun;
    if (floorFirst) floorRun = emptySession(floorCommand());
    run = emptySession(headlessCommand());
    if (!floorFirst) floorRun = emptySession(floorCommand());
    floorFirst = !floorFirst;
    if (!run.ok || !floorRun.ok) {
      state.SkipWithError("a program failed");
      return;
    }
    state.SetIterationTime(run.seconds);
    ours += run.seconds;
    floor += floorRun.seconds;
    oursKiB += run.peakKiB;
    floorKiB += floorRun.peakKiB;
  }
  reportSides(state, {{"quorvex", ours}, {"floor", floor}});
  const double iterations = static_cast<double>(state.iterations());
  state.counters["quorvex_peak_MiB"] = oursKiB / 1024 / iterations;
  state.counters["floor_peak_MiB"] = floorKiB / 1024 / iterations;
}

BENCHMARK(BM_StartToLoad)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptySession)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

#if QUORVEX_HAVE_WINDOW

// The page's banner colour (resources/www/css/app.css): once a pixel of it is on the screen, the web
// view has painted the page.
constexpr unsigned long kBannerColour = 0x7a4b00;
constexpr int kWindowWidth = 1100;  // the app window's default size; without a window manager it sits at 0,0
constexpr int kBannerBand = 160;    // the banner lies in the top rows

bool bannerShown() {
  Display* display = world->display;
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, kWindowWidth, kBannerBand, AllPlanes, ZPixmap);
  if (!image) return false;
  bool shown = false;
  for (int y = 0; y < kBannerBand && !shown; y += 2) {
    for (int x = 0; x < kWindowWidth && !shown; x += 2) shown = (XGetPixel(image, x, y) & 0xffffff) == kBannerColour;
  }
  XDestroyImage(image);
  return shown;
}

// The processes that are children of this one (orphaned web processes come here: main() makes this
// process their reaper), other than the display server.
std::vector<pid_t> leftoverChildren() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0 || pid == world->xvfb) continue;
    // A process may end while it is read: a failed read is a process that is gone.
    const int fd = ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) continue;
    const std::string text(buffer, static_cast<std::size_t>(n));
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid()) {
      children.push_back(pid);
    }
  }
  ::closedir(proc);
  return children;
}

// Ends a window and everything it started, and waits until its window has left the screen.
void endWindow(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  const Clock::time_point start = Clock::now();
  for (std::vector<pid_t> left = leftoverChildren(); !left.empty(); left = leftoverChildren()) {
    const bool late = secondsSince(start) > 10;
    for (pid_t child : left) {
      if (late) ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, WNOHANG);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (bannerShown() && secondsSince(start) < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// One window to its first paint; answers its seconds, or nothing when none came in 60 s.
std::optional<double> firstPaint(const std::vector<std::string>& argv) {
  const Clock::time_point start = Clock::now();
  Child child = spawn(argv, world->windowEnvironment, false, false);
  std::optional<double> seconds;
  while (!seconds && secondsSince(start) < 60) {
    if (bannerShown()) {
      seconds = secondsSince(start);
    } else {
      // Polling shares the display server with the window; a short pause keeps it from crowding it.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  endWindow(child.pid);
  return seconds;
}

std::vector<std::string> windowCommand() { return {QUORVEX_PROGRAM}; }
std::vector<std::string> windowProgramCommand() { return {QUORVEX_WINDOW_PROGRAM_PATH}; }
std::vector<std::string> bareWindowCommand() {
  return {START_BARE_WINDOW_PROGRAM, "file://" + (fs::path(QUORVEX_BUNDLE_DIR) / "www" / "index.html").string()};
}

void BM_FirstPaint(benchmark::State& state) {
  if (!world->display) {
    state.SkipWithError("no virtual display (Xvfb) to open windows on");
    return;
  }
  using Command = std::vector<std::string> (*)();
  // quorvex first, the bare window last: the ratio is quorvex's to the bare window's.
  const std::pair<std::string, Command> sides[] = {
      {"quorvex", windowCommand}, {"window_program", windowProgramCommand}, {"bare", bareWindowCommand}};
  for (const auto& side : sides) {
    if (!firstPaint(side.second())) {
      state.SkipWithError((side.first + ": the window did not paint its page").c_str());
      return;
    }
  }
  std::vector<std::pair<std::string, double>> totals;
  for (const auto& side : sides) totals.emplace_back(side.first, 0.0);
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t turn = 0; turn < std::size(sides); ++turn) {
      const std::size_t i = (first + turn) % std::size(sides);
      const std::optional<double> seconds = firstPaint(sides[i].second());
      if (!seconds) {
        state.SkipWithError((sides[i].first + ": the window did not paint its page").c_str());
        return;
      }
      if (i == 0) state.SetIterationTime(*seconds);
      totals[i].second += *seconds;
    }
    first = (first + 1) % std::size(sides);
  }
  reportSides(state, totals);
}

BENCHMARK(BM_FirstPaint)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// A virtual display of its own: Xvfb picks a free display number and writes it on a pipe. It ends when
// its last client does (-terminate): this process holds a connection from start to end, so a bench that
// stops early leaves no display behind.
void startDisplay() {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0",
                                      "1280x1024x24", "-nolisten", "tcp", "-terminate"};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int failed = ::posix_spawnp(&world->xvfb, "Xvfb", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string number;
  char c = 0;
  while (!failed && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(pipeFds[0]);
  if (failed || number.empty()) {
    world->xvfb = -1;
    return;
  }
  world->displayName = ":" + number;
  world->display = XOpenDisplay(world->displayName.c_str());
}

void stopDisplay() {
  if (world->display) XCloseDisplay(world->display);
  if (world->xvfb > 0) {
    ::kill(world->xvfb, SIGTERM);
    ::waitpid(world->xvfb, nullptr, 0);
  }
}

#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  world = new World;
  std::string pattern = (fs::temp_directory_path() / "quorvex-bench-start-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  world->root = pattern;
  fs::create_directories(world->root / "headless");
  const std::string bundle = std::getenv("QUORVEX_BUNDLE") ? std::getenv("QUORVEX_BUNDLE") : QUORVEX_BUNDLE_DIR;
  world->headlessEnvironment =
      environmentWith({"QUORVEX_HOME=" + (world->root / "headless").string(), "QUORVEX_BUNDLE=" + bundle});
#if QUORVEX_HAVE_WINDOW
  // The web processes of a window outlive it for a moment; they come here to be reaped.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  fs::create_directories(world->root / "window");
  startDisplay();
  world->windowEnvironment = environmentWith({"QUORVEX_HOME=" + (world->root / "window").string(),
                                              "QUORVEX_BUNDLE=" + bundle, "DISPLAY=" + world->displayName,
                                              "NO_AT_BRIDGE=1", "QUORVEX_DESKTOP_OPENER=true"},
                                             {"WAYLAND_DISPLAY"});
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#if QUORVEX_HAVE_WINDOW
  stopDisplay();
#endif
  std::error_code ignored;
  fs::remove_all(world->root, ignored);
  delete world;
  return 0;
}
