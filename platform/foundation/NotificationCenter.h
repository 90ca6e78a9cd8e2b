#pragma once
// Named notifications inside the process.

#include "platform/foundation/Value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class MainLoop;

struct Notification {
  std::string name;
  Value object;    // what the poster passed as the sender (null when none)
  Value userInfo;  // null or a dictionary
};

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;
  // Identifies one registration; pass it to removeObserver().
  using Token = std::uint64_t;

  // The process-wide centre, created on first use.
  static NotificationCenter& defaultCenter();

  // Registers `observer` for notifications named `name` (every name when empty). With a loop, the
  // observer runs on that loop (posted there); without one, on the posting thread during post().
  // Any thread.
  Token addObserver(const std::string& name, MainLoop* loop, Observer observer);

  // Removes a registration. After it returns the observer is not called for posts made later; it is
  // safe inside the observer's own call (a one-shot observer removes itself) and for unknown tokens.
  void removeObserver(Token token);

  // Delivers a notification to every observer registered for its name at the moment of the post, in
  // registration order. Re-entrant: an observer may post, add or remove observers. Any thread.
  void post(const std::string& name, Value object = nullptr, Value userInfo = nullptr);

 private:
  struct Registration {
    Token token;
    std::string name;
    MainLoop* loop;
    std::shared_ptr<Observer> observer;
    std::shared_ptr<std::atomic<bool>> alive;
  };
  std::mutex mutex_;
  Token next_ = 1;
  std::vector<Registration> registrations_;
};

}  // namespace qv
