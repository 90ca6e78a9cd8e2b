#pragma once
// What happens to the entries of some folders, in the order it happened, for tests that must tell how
// often a file was written and in which order against another (a file saved whole by rename, a
// database's journal going when its transaction ends). The kernel queues each event while the change
// is made, so the events of a call are all there once it returns: reading them needs no waiting.
//
//   FileEvents events;
//   events.watch(folder);
//   ... the call ...
//   EXPECT_EQ(events.take(), (std::vector<std::string>{"delete store.sqlite-journal", "moved_to prefs.json"}));
//
// Only an entry deleted or renamed into place is reported ("delete <name>", "moved_to <name>"): files
// written in place are not. One thread at a time; the folders must exist when watched.

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {

class FileEvents {
 public:
  FileEvents() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
  }
  ~FileEvents() { ::close(fd_); }
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;

  void watch(const std::filesystem::path& folder) {
    if (::inotify_add_watch(fd_, folder.c_str(), IN_DELETE | IN_MOVED_TO) < 0)
      throw std::runtime_error("inotify_add_watch " + folder.string() + ": " + std::strerror(errno));
  }

  // The events since the last take(), oldest first. Throws when the kernel's queue overflowed: the
  // events would then be incomplete.
  std::vector<std::string> take() {
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return events;
      if (n <= 0) throw std::runtime_error(std::string("inotify read: ") + std::strerror(errno));
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_Q_OVERFLOW) throw std::runtime_error("inotify queue overflowed");
        const char* kind = (event->mask & IN_DELETE) ? "delete " : (event->mask & IN_MOVED_TO) ? "moved_to " : nullptr;
        if (kind && event->len > 0) events.push_back(kind + std::string(event->name));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

}  // namespace qv::test
