#pragma once
// Handing a file to the desktop: the user's default application for its type opens it.
//
// The seam: the document stand-ins (DocumentPreviewer.h, OpenInMenu.h) call DesktopOpener only.
// XdgOpener is the real one: it runs the desktop's opener program (`xdg-open` by default) on the
// file. Tests put a double in its place that answers when the test says (tests/support/RecordingOpener.h).
//
// Threads: open() on the main thread; its answer comes once, on the main loop.

#include "platform/foundation/MainLoop.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

enum class OpenOutcome {
  Opened,         // the desktop took the file: an application is opening it (or has opened it)
  NoApplication,  // no application offers itself for the file's type
  Failed,         // the opener could not be run or reported another failure
};

class DesktopOpener {
 public:
  using Done = std::function<void(OpenOutcome)>;
  virtual ~DesktopOpener() = default;

  // Asks the desktop to open `file` and returns at once; `done` runs once on the main loop with the
  // outcome (never inside this call). Main thread.
  virtual void open(const std::filesystem::path& file, Done done) = 0;

  // The opener the app uses: XdgOpener running $QUORVEX_DESKTOP_OPENER when that is set and not
  // empty (the demo sets a program that opens nothing), else `xdg-open`.
  static std::shared_ptr<DesktopOpener> systemDefault();
};

// Runs `program file` for every file: fork and exec, no shell, the path as one argument of its own,
// standard input, output and error on /dev/null (so the opener never writes into the host's
// protocol on standard output), no descriptor of ours inherited. The exit status gives the outcome:
// 0 Opened, 3 (the opener's "no tool for this type") NoApplication, anything else Failed, as is a
// program that cannot be found or run. Every Failed and NoApplication writes one device-log line naming
// the program, the file's name and why (not found, the exit status, the signal; for NoApplication, that no
// application on the desktop opens the file's type and one must be installed). The exit is polled on the
// loop's timers; a child still running when the opener is destroyed is left to run and its answer
// is dropped.
class XdgOpener final : public DesktopOpener {
 public:
  struct Options {
    std::string program = "xdg-open";  // a name looked up on PATH, or a path
    MainLoop* loop = nullptr;          // where answers run; null: MainLoop::main()
    double pollSeconds = 0.05;         // how often a running opener's exit is looked for
  };

  explicit XdgOpener(Options options);
  XdgOpener() : XdgOpener(Options{}) {}
  ~XdgOpener() override;
  XdgOpener(const XdgOpener&) = delete;
  XdgOpener& operator=(const XdgOpener&) = delete;

  void open(const std::filesystem::path& file, Done done) override;

 private:
  MainLoop& loop() const;
  // Starts the program on `file`; the child's pid, or -1 when it could not be started.
  pid_t spawn(const std::filesystem::path& file) const;

  Options options_;
  std::vector<std::weak_ptr<Timer>> watchers_;
};

}  // namespace qv
