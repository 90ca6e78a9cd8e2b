/*
 * Keeps one store state per process, set up once by setUpShared and fetched by shared(), which
 * throws until that has run. The state guards its own two tables: the open collections (with a
 * flag saying whether any were ever made) under accessorsMutex_, and the current operation queue
 * under queueMutex_. The queue is made on the first queueForUser call and stays current until
 * clearCurrentQueue drops that very queue. Collections and queues that are let go are released
 * only after the lock is released.
 */
#include "Features/Kovalt/KovaltState.h"

#include "Features/Kovalt/KovaltCollection.h"
#include "Features/Kovalt/KovaltQueue.h"

#include <algorithm>
#include <stdexcept>

namespace qv {

namespace {

// The process's state. Only the pointer is guarded; the state guards itself.
struct SharedState {
  std::mutex mutex;
  std::shared_ptr<KovaltState> state;
};

SharedState& sharedState() {
  static SharedState* shared = new SharedState();  // never destroyed: store calls may run during exit
  return *shared;
}

}  // namespace

bool KovaltState::setUpShared(KovaltEnvironment environment) {
  SharedState& s = sharedState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A second setup leaves the first state in place and answers false.
  if (s.state) return false;
  s.state = std::make_shared<KovaltState>(std::move(environment));
  return true;
}

std::shared_ptr<KovaltState> KovaltState::shared() {
  SharedState& s = sharedState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.state)
    throw std::logic_error(
        "The process's document store is not set up: main() must call Kovalt::setUpShared with the app's "
        "environment before the store is used.");
  return s.state;
}

KovaltState::KovaltState(KovaltEnvironment environment) : environment_(std::move(environment)) {
  environment_.requireMembers();
}

KovaltState::~KovaltState() = default;

// ---- Table of open collections ---------------------------------------------------------------------

bool KovaltState::hasAccessors() const {
  std::lock_guard<std::mutex> lock(accessorsMutex_);
  return hasAccessors_;
}

void KovaltState::makeAccessorsIfAbsent() {
  std::lock_guard<std::mutex> lock(accessorsMutex_);
  hasAccessors_ = true;
}

void KovaltState::clearAccessors() {
  std::vector<std::shared_ptr<KovaltCollection>> dropped;
  {
    std::lock_guard<std::mutex> lock(accessorsMutex_);
    // Swapping the list out lets the collections be released when `dropped` leaves scope, after
    // the lock is released.
    dropped.swap(accessors_);
    hasAccessors_ = false;
  }
}

std::shared_ptr<KovaltCollection> KovaltState::getCollectionWithName(const std::string& name) const {
  std::lock_guard<std::mutex> lock(accessorsMutex_);
  for (const auto& collection : accessors_)
    if (collection->collectionName() == name) return collection;
  return nullptr;
}

bool KovaltState::addAccessor(std::shared_ptr<KovaltCollection> collection) {
  if (!collection) return false;
  std::lock_guard<std::mutex> lock(accessorsMutex_);
  // The flag is set even when the collection is refused below as a duplicate.
  hasAccessors_ = true;
  for (const auto& existing : accessors_)
    if (existing->collectionName() == collection->collectionName()) return false;
  accessors_.push_back(std::move(collection));
  return true;
}

void KovaltState::_removeAccessor(const std::string& name) {
  // Declared before the lock, so the removed collection is released after the lock_guard has
  // released the mutex.
  std::shared_ptr<KovaltCollection> dropped;
  std::lock_guard<std::mutex> lock(accessorsMutex_);
  auto it = std::find_if(accessors_.begin(), accessors_.end(),
                         [&](const auto& collection) { return collection->collectionName() == name; });
  if (it == accessors_.end()) return;
  dropped = std::move(*it);
  accessors_.erase(it);
}

std::vector<std::string> KovaltState::accessorNames() const {
  std::lock_guard<std::mutex> lock(accessorsMutex_);
  std::vector<std::string> names;
  names.reserve(accessors_.size());
  for (const auto& collection : accessors_) names.push_back(collection->collectionName());
  return names;
}

// ---- Current operation queue -----------------------------------------------------------------------

std::shared_ptr<KovaltQueue> KovaltState::currentQueue() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return currentQueue_;
}

std::shared_ptr<KovaltQueue> KovaltState::queueForUser(const std::string& username) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  // Made under the lock, so two callers never make two queues (two connections) for one state.
  if (!currentQueue_) currentQueue_ = std::make_shared<KovaltQueue>(username, *this);
  // A queue current for another user is not shared: with the queue made for "a", queueForUser("b")
  // answers null.
  return currentQueue_->username() == username ? currentQueue_ : nullptr;
}

void KovaltState::clearCurrentQueue(const KovaltQueue* queue) {
  std::shared_ptr<KovaltQueue> dropped;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // A queue that is no longer current, for example one already replaced, leaves the current one
    // untouched.
    if (!queue || currentQueue_.get() != queue) return;
    dropped = std::move(currentQueue_);
  }
  // A queue whose last holder was the state goes outside the lock.
}

}  // namespace qv
