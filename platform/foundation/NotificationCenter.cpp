#include "platform/foundation/NotificationCenter.h"

#include "platform/foundation/MainLoop.h"

namespace qv {

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();  // lives as long as the process
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, MainLoop* loop,
                                                          Observer observer) {
  std::lock_guard lock(mutex_);
  Token token = next_++;
  registrations_.push_back({token, name, loop, std::make_shared<Observer>(std::move(observer)),
                            std::make_shared<std::atomic<bool>>(true)});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [token](Registration& r) {
    if (r.token != token) return false;
    r.alive->store(false);
    return true;
  });
}

void NotificationCenter::post(const std::string& name, Value object, Value userInfo) {
  std::vector<Registration> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (r.name.empty() || r.name == name) targets.push_back(r);
    }
  }
  // Delivered without the lock held, so observers may post, add and remove. A registration removed
  // meanwhile (by an earlier observer of this post, or by itself) is skipped.
  auto note = std::make_shared<Notification>(Notification{name, std::move(object), std::move(userInfo)});
  for (const auto& r : targets) {
    if (r.loop) {
      r.loop->post([observer = r.observer, alive = r.alive, note] {
        if (alive->load()) (*observer)(*note);
      });
    } else if (r.alive->load()) {
      (*r.observer)(*note);
    }
  }
}

}  // namespace qv
