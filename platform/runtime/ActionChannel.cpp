#include "platform/runtime/ActionChannel.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"

#include <algorithm>
#include <exception>

namespace qv {

namespace {
std::string tagKey(const std::optional<std::string>& tag) { return tag ? "#" + *tag : std::string(); }
}  // namespace

// Shared with posted blocks so that a block running after the channel is gone does nothing.
struct ActionChannel::State {
  std::mutex mutex;
  bool alive = true;
  ReceiverId nextId = 1;
  // Receivers per tag key, in registration order.
  std::map<std::string, std::vector<std::pair<ReceiverId, Receiver>>> receivers;
  std::uint64_t nextSeq = 1;
  // Held actions per tag key, ordered by send sequence.
  std::map<std::string, std::deque<std::pair<std::uint64_t, Action>>> held;

  // With mutex held. An action re-held at delivery goes back before those sent after it.
  void hold(std::uint64_t seq, Action action) {
    auto& queue = held[tagKey(action.tag)];
    auto at = std::upper_bound(queue.begin(), queue.end(), seq,
                               [](std::uint64_t s, const auto& entry) { return s < entry.first; });
    queue.insert(at, {seq, std::move(action)});
  }
  std::set<std::string> reserved;

  void deliver(std::uint64_t seq, const Action& action) {
    std::vector<Receiver> targets;
    {
      std::lock_guard lock(mutex);
      if (!alive) return;
      auto it = receivers.find(tagKey(action.tag));
      if (it == receivers.end() || it->second.empty()) {
        // Every receiver went away between the send and now: hold it again.
        hold(seq, action);
        return;
      }
      for (const auto& entry : it->second) targets.push_back(entry.second);
    }
    for (const Receiver& receiver : targets) {
      try {
        receiver(action);
      } catch (const std::exception& e) {
        DeviceLog::write("ActionChannel: receiver of " + action.name + " failed: " + e.what());
      } catch (...) {
        DeviceLog::write("ActionChannel: receiver of " + action.name + " failed");
      }
    }
  }
};

ActionChannel& ActionChannel::shared() {
  static ActionChannel* channel = new ActionChannel(&MainLoop::main());
  return *channel;
}

ActionChannel::ActionChannel(MainLoop* loop) : loop_(loop ? *loop : MainLoop::main()), state_(std::make_shared<State>()) {}

ActionChannel::~ActionChannel() {
  std::lock_guard lock(state_->mutex);
  state_->alive = false;
}

void ActionChannel::sendAction(Action action) {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t seq = state_->nextSeq++;
  auto it = state_->receivers.find(tagKey(action.tag));
  if (it == state_->receivers.end() || it->second.empty()) {
    state_->hold(seq, std::move(action));
    return;
  }
  // Posting under the lock keeps the loop's order equal to the send order, also relative to a flush
  // posted by a registration.
  loop_.post([state = state_, seq, action = std::move(action)] { state->deliver(seq, action); });
}

ActionChannel::ReceiverId ActionChannel::addReceiver(Receiver receiver, std::optional<std::string> tag) {
  std::lock_guard lock(state_->mutex);
  const std::string key = tagKey(tag);
  ReceiverId id = state_->nextId++;
  auto& list = state_->receivers[key];
  const bool first = list.empty();
  list.emplace_back(id, std::move(receiver));
  if (first) {
    auto held = state_->held.find(key);
    if (held != state_->held.end() && !held->second.empty()) {
      std::deque<std::pair<std::uint64_t, Action>> flush;
      flush.swap(held->second);
      loop_.post([state = state_, flush = std::move(flush)] {
        for (const auto& [seq, action] : flush) state->deliver(seq, action);
      });
    }
  }
  return id;
}

void ActionChannel::removeReceiver(ReceiverId id) {
  std::lock_guard lock(state_->mutex);
  for (auto& [key, list] : state_->receivers) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->first == id) {
        list.erase(it);
        return;
      }
    }
  }
}

std::size_t ActionChannel::heldCount(const std::optional<std::string>& tag) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->held.find(tagKey(tag));
  return it == state_->held.end() ? 0 : it->second.size();
}

void ActionChannel::reserveName(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->reserved.insert(name);
}

bool ActionChannel::isReservedName(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  return state_->reserved.count(name) != 0;
}

}  // namespace qv
