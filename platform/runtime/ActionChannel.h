#pragma once
// The action channel: native code sends named actions with data to the web content, which registers
// receivers for them.
//
// An action goes to every receiver registered with the action's tag (no tag matches receivers
// registered without one). While no such receiver is registered the channel holds the action; when the
// first one registers, the held actions are delivered to it in the order they were sent, before any
// action sent after the registration. Receivers are called on the channel's loop (the main loop), one
// action at a time, in send order. All operations may be called from any thread.
//
// The channel also keeps the names that native code sends on its own ("destroyCollection", the store's
// sync-result action names), so that input from outside (deep links) can be refused when it would
// impersonate them.

#include "platform/foundation/Value.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class MainLoop;

struct Action {
  std::string name;
  Value data;                      // null when the sender gave none
  std::optional<std::string> tag;  // nullopt: untagged
};

class ActionChannel {
 public:
  using Receiver = std::function<void(const Action&)>;
  using ReceiverId = std::uint64_t;

  // The process-wide channel, delivering on MainLoop::main().
  static ActionChannel& shared();

  // A channel delivering on `loop` (the main loop when null). `loop` must outlive the channel.
  explicit ActionChannel(MainLoop* loop = nullptr);
  ~ActionChannel();
  ActionChannel(const ActionChannel&) = delete;
  ActionChannel& operator=(const ActionChannel&) = delete;

  // Sends `action`. Returns at once; delivery happens on the loop.
  void sendAction(Action action);
  void sendAction(const std::string& name, Value data = nullptr) { sendAction(Action{name, std::move(data), std::nullopt}); }

  // Registers a receiver for actions with `tag` (untagged when nullopt); answers its id. The first
  // receiver for a tag gets the actions held for that tag.
  ReceiverId addReceiver(Receiver receiver, std::optional<std::string> tag = std::nullopt);
  // Removes a receiver; actions not yet delivered to it are not. Unknown ids are ignored.
  void removeReceiver(ReceiverId id);

  // How many actions are held for `tag` (waiting for a receiver).
  std::size_t heldCount(const std::optional<std::string>& tag = std::nullopt) const;

  // Names that native code itself sends.
  void reserveName(const std::string& name);
  bool isReservedName(const std::string& name) const;

 private:
  struct State;
  MainLoop& loop_;
  std::shared_ptr<State> state_;
};

}  // namespace qv
