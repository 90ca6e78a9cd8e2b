#pragma once
// The shared state of one store facade (Kovalt): the analytics flag, the store-wide transaction
// flag, the table of open collections by name, the current operation queue (the one store user
// that is open), and the adapter pushes on the wire.
//
// The process has one such state behind Kovalt::sharedInstance(), set up once by main() on the app's
// environment (setUpShared); a test makes a Kovalt of its own, with a state of its own. Collections and the operation queue reach the state through a reference
// of their own instead of the shared facade, so several independent stores can live in one process.
//
// Threads: any member may be called from any thread. The two flags are atomic; the table and the
// current queue are each guarded by a lock that is held only inside one member, never across the
// facade's multi-step operations (whose callers serialise them, as the bridge's queue does).

#include "Features/Kovalt/KovaltEnvironment.h"
#include "Features/Kovalt/KovaltPushesInFlight.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class KovaltCollection;
class KovaltQueue;

class KovaltState {
 public:
  // Sets up the process's state on `environment` (the app's: main() calls it once, before start-up,
  // with AppEnvironment::kovalt()). False, and nothing changes, when the process's state exists
  // already. Throws InvalidArgumentException as the constructor does. Thread-safe.
  static bool setUpShared(KovaltEnvironment environment);
  // The process's state (the shared facade's). Throws std::logic_error when setUpShared has not been
  // called: the process's store has no environment of its own to fall back on. Thread-safe.
  static std::shared_ptr<KovaltState> shared();

  // Throws InvalidArgumentException, naming the member, when `environment` lacks its keychain or its
  // user defaults.
  explicit KovaltState(KovaltEnvironment environment);
  // Drops the table and the current queue (the queue closes its connection when the last holder
  // lets it go).
  ~KovaltState();
  KovaltState(const KovaltState&) = delete;
  KovaltState& operator=(const KovaltState&) = delete;

  const KovaltEnvironment& environment() const { return environment_; }

  // ---- Flags ----------------------------------------------------------------------------------------
  // Analytics records are written while set; every open copies its options' flag here. Starts false.
  bool _isAnalyticsEnabled() const { return analytics_.load(); }
  void set_analytics(bool enabled) { analytics_.store(enabled); }
  // A store-wide transaction started through the facade is active. Starts false. Written only by
  // work running on the operation queue (see KovaltQueue), so a batch never sees it change half-way.
  bool _isTransactionInProgress() const { return transactionActive_.load(); }
  void set_transactionActive(bool active) { transactionActive_.store(active); }

  // ---- Table of open collections ------------------------------------------------------------------
  // The table is absent ("nil") until the first open and again after a successful close of all.
  bool hasAccessors() const;
  // Makes an empty table when there is none.
  void makeAccessorsIfAbsent();
  // Drops the table (back to absent).
  void clearAccessors();
  // The open collection of that name, or null (also when the table is absent).
  std::shared_ptr<KovaltCollection> getCollectionWithName(const std::string& name) const;
  // Enters `collection` under its name, making the table when absent. False, and the table keeps
  // its earlier object, when the name is already there.
  bool addAccessor(std::shared_ptr<KovaltCollection> collection);
  // Removes that name; nothing happens when it is not there.
  void _removeAccessor(const std::string& name);
  // The names in the table, in the order they were entered (empty when absent).
  std::vector<std::string> accessorNames() const;

  // ---- Current operation queue --------------------------------------------------------------------
  // The current queue, or null when no store is open. The holder of the answer may use it after the
  // queue was closed: its operations then answer their failure values.
  std::shared_ptr<KovaltQueue> currentQueue() const;
  // Makes the current queue for `username` when there is none (which opens or creates that user's
  // file), then answers it when it serves `username` (exact comparison), else null: another user's
  // store is open.
  std::shared_ptr<KovaltQueue> queueForUser(const std::string& username);
  // Forgets the current queue when it is `queue` (its close calls this).
  void clearCurrentQueue(const KovaltQueue* queue);

  // ---- Adapter sync -------------------------------------------------------------------------------
  // The documents of this state's stores whose push is on the wire (never null).
  const std::shared_ptr<KovaltPushesInFlight>& pushesInFlight() const { return pushesInFlight_; }

 private:
  const KovaltEnvironment environment_;
  std::atomic<bool> analytics_{false};
  std::atomic<bool> transactionActive_{false};

  mutable std::mutex accessorsMutex_;
  bool hasAccessors_ = false;
  std::vector<std::shared_ptr<KovaltCollection>> accessors_;  // in the order entered

  mutable std::mutex queueMutex_;
  std::shared_ptr<KovaltQueue> currentQueue_;

  const std::shared_ptr<KovaltPushesInFlight> pushesInFlight_ = std::make_shared<KovaltPushesInFlight>();
};

}  // namespace qv
