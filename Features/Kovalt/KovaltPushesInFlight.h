#pragma once
// The documents whose push to the sync adapter is on the wire.
//
// An add or replacement push that goes out again before its first one is answered makes the adapter
// keep the document twice (an add has no remote id yet, so the adapter cannot tell the two apart).
// So a push claims its document before it reads it, and gives the claim back once the adapter's
// answer has been applied, or once the request could not be sent; while the claim is held, further
// pushes of the document are not sent. A failed or unconfirmed push leaves its document dirty, so
// the first sync() after the claim was given back sends it again. Claims live in memory only: after
// a restart every dirty document is sent again.
//
// Claims are per store user, collection, lane and document id. Adds and replacements share the
// content lane (a replacement needs the remote id that the add's answer brings, and an answered
// push writes back the content it sent). Removals have a lane of their own: a removal that waited
// for a content push could have no row left to be sent from later.
//
// Answers held for their write-back: when more answers wait on the loop right behind a push's
// answer, the push's write-back and report are held here, so that the run of answers is written
// back in one transaction and then reported in the order the answers came (see KovaltCollection).
// A held answer keeps its claim until it has been written back.
//
// Threads: any thread; a claim may be given back on another thread than the one that took it.

#include "Features/Kovalt/KovaltQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace qv {

class KovaltCollection;

class KovaltPushesInFlight : public std::enable_shared_from_this<KovaltPushesInFlight> {
 public:
  enum class Lane { Content, Removal };

  // One document's claim. Owned by the push that took it (shared with the request's completion);
  // it keeps the registry alive, and is given back at the latest when its last holder lets it go.
  class Claim {
   public:
    ~Claim() { release(); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    // Gives the claim back; later calls do nothing.
    void release();

   private:
    friend class KovaltPushesInFlight;
    using Key = std::tuple<std::string, std::string, Lane, std::int64_t>;
    Claim(std::shared_ptr<KovaltPushesInFlight> owner, Key key) : owner_(std::move(owner)), key_(std::move(key)) {}
    std::shared_ptr<KovaltPushesInFlight> owner_;
    Key key_;
    std::atomic<bool> released_{false};
  };

  // Claims document `id` of `collection` in `user`'s store on `lane`. Answers the claim, or null
  // when a push of the document holds the claim already. The registry must be held by a shared_ptr.
  std::shared_ptr<Claim> claim(const std::string& user, const std::string& collection, Lane lane, std::int64_t id);

  // One push's answer, held until it is written back and reported.
  struct HeldAnswer {
    std::shared_ptr<KovaltCollection> collection;  // whose push it was; kept alive until reported
    std::shared_ptr<Claim> claim;                  // given back once written back
    std::vector<KovaltPushConfirmation> confirmations;  // empty: nothing to write back
    bool success = false;
    std::string message;  // the report
  };
  // Appends `answer`; true when it is the first held since the last takeHeld().
  bool hold(HeldAnswer answer);
  // Every held answer, in the order held; none is held afterwards.
  std::vector<HeldAnswer> takeHeld();

 private:
  std::mutex mutex_;
  std::set<Claim::Key> claimed_;
  std::vector<HeldAnswer> held_;
};

}  // namespace qv
