/*
 * Tracks, under one mutex, which documents have a push on the wire and what the adapter answered.
 * A push takes a Claim through claim(). That Claim is either released by its holder or moved into
 * a kept confirmation by keepUnwritten, which then gives it back through releaseUnwritten or one
 * of the forget calls. Documents that were refused while claimed collect in heldBack_ until
 * takeHeldBack hands them out. Each forget call takes the next number from one counter, and
 * generationLocked compares these numbers to spot answers that come from before a table was
 * dropped.
 */
#include "Features/Kovalt/KovaltPushesInFlight.h"

#include <algorithm>
#include <utility>

namespace qv {

void KovaltPushesInFlight::Claim::release() {
  // Once only: the key may have been claimed again by a later push after this one gave it back.
  if (released_.exchange(true)) return;
  // owner_ is a shared_ptr, so the registry and its mutex outlive every Claim that still refers to
  // them.
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  owner_->claimed_.erase(key_);
}

std::shared_ptr<KovaltPushesInFlight::Claim> KovaltPushesInFlight::claim(const std::string& user,
                                                                         const std::string& collection, Lane lane,
                                                                         std::int64_t id) {
  Claim::Key key{user, collection, lane, id};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!claimed_.insert(key).second) {
      heldBack_.emplace(Place{user, collection}, id);
      return nullptr;
    }
  }
  // The Claim constructor is private, so make_shared cannot reach it. shared_from_this throws
  // std::bad_weak_ptr when the registry is not owned by a shared_ptr.
  return std::shared_ptr<Claim>(new Claim(shared_from_this(), std::move(key)));
}

bool KovaltPushesInFlight::isClaimed(const std::string& user, const std::string& collection, Lane lane,
                                     std::int64_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return claimed_.count(Claim::Key{user, collection, lane, id}) > 0;
}

std::uint64_t KovaltPushesInFlight::generation(const Place& place) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generationLocked(place);
}

// A generation is the largest of three stamps: the place's own, its user's and the store-wide one.
// For example, place stamp 3, user stamp 5 and forgetAll stamp 4 give 5. A place never forgotten
// gives 0.
std::uint64_t KovaltPushesInFlight::generationLocked(const Place& place) const {
  auto it = placeForgotten_.find(place);
  auto user = userForgotten_.find(place.first);
  return std::max({it != placeForgotten_.end() ? it->second : 0, user != userForgotten_.end() ? user->second : 0,
                   allForgotten_});
}

void KovaltPushesInFlight::forgetPlace(const Place& place) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Pre-increment gives every forget a number larger than any handed out before. An answer stamped
  // earlier can then never match again.
  placeForgotten_[place] = ++forgets_;
  dropUnwrittenLocked([&](const Place& kept) { return kept == place; });
}

void KovaltPushesInFlight::forgetUser(const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  userForgotten_[user] = ++forgets_;
  dropUnwrittenLocked([&](const Place& kept) { return kept.first == user; });
  // Unlike forgetPlace, this also drops the user's pushes held for a transaction.
  std::erase_if(heldForTransaction_, [&](const HeldForTransaction& held) { return held.place.first == user; });
}

bool KovaltPushesInFlight::holdBackIfClaimed(const Place& place, Lane lane, std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (claimed_.count(Claim::Key{place.first, place.second, lane, id}) == 0) return false;
  heldBack_.emplace(place, id);
  return true;
}

void KovaltPushesInFlight::takeHeldBack(const Place& place, const std::vector<std::int64_t>& ids,
                                        std::vector<std::int64_t>& into) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the listed ids leave heldBack_; other held-back ids stay. The find check keeps an id
  // already in `into` from being added twice.
  for (const std::int64_t id : ids)
    if (heldBack_.erase({place, id}) > 0 && std::find(into.begin(), into.end(), id) == into.end()) into.push_back(id);
}

void KovaltPushesInFlight::forgetAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  allForgotten_ = ++forgets_;
  dropUnwrittenLocked([](const Place&) { return true; });
  heldForTransaction_.clear();
  heldBack_.clear();
}

// Only claims owned by kept confirmations are erased here. Keys held by live Claim objects stay
// until those pushes end.
void KovaltPushesInFlight::dropUnwrittenLocked(const std::function<bool(const Place&)>& dropped) {
  std::erase_if(unwritten_, [&](const Unwritten& unwritten) {
    if (!dropped(unwritten.place)) return false;
    if (unwritten.ownsKey) claimed_.erase(keyOf(unwritten));
    return true;
  });
}

bool KovaltPushesInFlight::hold(HeldAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.push_back(std::move(answer));
  // Returns true only for the first answer after an empty list, so a run of answers reports true
  // once.
  return held_.size() == 1;
}

std::vector<KovaltPushesInFlight::HeldAnswer> KovaltPushesInFlight::takeHeld() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The moved-out list is returned and an empty one is left in its place.
  return std::exchange(held_, {});
}

KovaltPushesInFlight::Claim::Key KovaltPushesInFlight::keyOf(const Unwritten& unwritten) {
  return Claim::Key{unwritten.place.first, unwritten.place.second, unwritten.lane, unwritten.confirmation.id};
}

void KovaltPushesInFlight::keepUnwritten(Unwritten unwritten, const std::shared_ptr<Claim>& claim) {
  // The claim's key moves to the kept confirmation: the Claim object lets it go without giving it
  // back (a Claim held here would keep the registry alive through itself). Without a Claim the
  // confirmation comes back from takeUnwritten and still owns its key, or owns none.
  if (claim) unwritten.ownsKey = !claim->released_.exchange(true);
  std::lock_guard<std::mutex> lock(mutex_);
  // A confirmation from before a forget is discarded, and any key it owns is given back.
  if (generationLocked(unwritten.place) != unwritten.generation) {
    if (unwritten.ownsKey) claimed_.erase(keyOf(unwritten));
    return;
  }
  unwritten_.push_back(std::move(unwritten));
}

std::vector<KovaltPushesInFlight::Unwritten> KovaltPushesInFlight::takeUnwritten(const std::string& user,
                                                                                 const std::string* collection) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Unwritten> taken;
  // Each matching element is moved out inside the predicate and then erased, so the taken
  // confirmations keep the order they were kept in.
  std::erase_if(unwritten_, [&](Unwritten& unwritten) {
    if (unwritten.place.first != user || (collection && unwritten.place.second != *collection)) return false;
    taken.push_back(std::move(unwritten));
    return true;
  });
  return taken;
}

void KovaltPushesInFlight::releaseUnwritten(Unwritten& unwritten) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unwritten.ownsKey) claimed_.erase(keyOf(unwritten));
  // Clearing the flag makes a second call harmless, even if the key has since been claimed by
  // another push.
  unwritten.ownsKey = false;
}

bool KovaltPushesInFlight::hasUnwritten(const std::string& user, const std::string* collection) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(unwritten_.begin(), unwritten_.end(), [&](const Unwritten& unwritten) {
    return unwritten.place.first == user && (!collection || unwritten.place.second == *collection);
  });
}

void KovaltPushesInFlight::holdForTransaction(const std::shared_ptr<KovaltCollection>& collection, const Place& place,
                                              const std::vector<std::int32_t>& ids) {
  // An empty id list records nothing.
  if (ids.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  heldForTransaction_.push_back({collection, place, ids});
}

std::vector<KovaltPushesInFlight::HeldForTransaction> KovaltPushesInFlight::takeHeldForTransaction() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(heldForTransaction_, {});
}

}  // namespace qv
