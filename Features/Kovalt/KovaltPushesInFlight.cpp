#include "Features/Kovalt/KovaltPushesInFlight.h"

#include <utility>

namespace qv {

void KovaltPushesInFlight::Claim::release() {
  // Once only: the key may have been claimed again by a later push after this one gave it back.
  if (released_.exchange(true)) return;
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  owner_->claimed_.erase(key_);
}

std::shared_ptr<KovaltPushesInFlight::Claim> KovaltPushesInFlight::claim(const std::string& user,
                                                                         const std::string& collection, Lane lane,
                                                                         std::int64_t id) {
  Claim::Key key{user, collection, lane, id};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!claimed_.insert(key).second) return nullptr;
  }
  return std::shared_ptr<Claim>(new Claim(shared_from_this(), std::move(key)));
}

bool KovaltPushesInFlight::hold(HeldAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.push_back(std::move(answer));
  return held_.size() == 1;
}

std::vector<KovaltPushesInFlight::HeldAnswer> KovaltPushesInFlight::takeHeld() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(held_, {});
}

}  // namespace qv
