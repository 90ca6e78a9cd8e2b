#pragma once
// The documents whose push to the sync adapter is on the wire, and the adapter's answers that are
// still to be kept.
//
// An add or replacement push that goes out again before its first one is answered makes the adapter
// keep the document twice (an add has no remote id yet, so the adapter cannot tell the two apart).
// So a push claims its document before it reads it, and gives the claim back once the adapter's
// answer has been kept, or once the request could not be sent; while the claim is held, further
// pushes of the document are not sent. A failed or unconfirmed push leaves its document dirty, so
// the first sync() after the claim was given back sends it again. Claims live in memory only: after
// a restart every dirty document is sent again.
//
// Claims are per store user, collection, lane and document id. Adds and replacements share the
// content lane (a replacement needs the remote id that the add's answer brings, and an answered
// push writes back the content it sent). Removals have a lane of their own; a removal is not sent
// while its document's content push is unanswered (the DELETE needs the revision that answer brings).
//
// Answers held for their write-back: when more answers wait on the loop right behind a push's
// answer, the push's write-back and report are held here, so that the run of answers is written
// back in one transaction and then reported in the order the answers came (see KovaltCollection).
// A held answer keeps its claim until it has been written back.
//
// Confirmations not yet kept: an answer that the adapter confirmed but that could not be written
// into its own store (the store is closed or another user's is open, a store-wide transaction is
// active, or the write was refused) is kept here, per user, collection and document, with its claim
// still held: the document is not sent again meanwhile, and the confirmation is written before that
// collection's next push and when its store is opened again. They too live in memory only.
//
// Generations: dropping a collection's table (or destroying the store) makes its document ids free
// for reuse, so every claim, held answer and kept confirmation of the time before belongs to
// documents that are gone. Each answer carries the generation of its (user, collection) from the
// time it was sent, and one of an earlier generation is never written.
//
// Pushes held for the store-wide transaction: a change made inside the page's store-wide transaction
// is not pushed before the transaction ends, since a rollback would leave the adapter with content
// the store no longer has. The ids wait here until the commit (then they are pushed) or the rollback
// (then they are dropped).
//
// Threads: any thread; a claim may be given back on another thread than the one that took it.

#include "Features/Kovalt/KovaltQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qv {

class KovaltCollection;

class KovaltPushesInFlight : public std::enable_shared_from_this<KovaltPushesInFlight> {
 public:
  enum class Lane { Content, Removal };
  // A store user and one of its collections.
  using Place = std::pair<std::string, std::string>;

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
  // when a push of the document holds the claim already; the document is then noted as held back
  // (see takeHeldBack), in the same step, so that a claim given back a moment later cannot miss it.
  // The registry must be held by a shared_ptr.
  std::shared_ptr<Claim> claim(const std::string& user, const std::string& collection, Lane lane, std::int64_t id);
  // Whether a push of the document holds the claim of `lane` now.
  bool isClaimed(const std::string& user, const std::string& collection, Lane lane, std::int64_t id) const;
  // isClaimed, noting the document as held back in the same step when it answers true.
  bool holdBackIfClaimed(const Place& place, Lane lane, std::int64_t id);

  // The generation of `place` now (see the header comment).
  std::uint64_t generation(const Place& place) const;
  // Starts a new generation of `place` (its table was dropped): its kept confirmations are dropped.
  // Claims of the earlier generation stay until their pushes end, so that nothing is sent twice.
  void forgetPlace(const Place& place);
  // The same for every place of `user` (that user's store was destroyed).
  void forgetUser(const std::string& user);
  // The same for every place (the store was destroyed); the pushes held for a transaction go too.
  void forgetAll();

  // Appends to `into` (once each) those of `ids` that were held back since (see claim and
  // holdBackIfClaimed), forgetting them: whoever gave their claims back sends them after all.
  void takeHeldBack(const Place& place, const std::vector<std::int64_t>& ids, std::vector<std::int64_t>& into);

  // One push's answer, held until it is written back and reported.
  struct HeldAnswer {
    std::shared_ptr<KovaltCollection> collection;  // whose push it was; kept alive until reported
    std::shared_ptr<Claim> claim;                  // given back once written back
    std::vector<KovaltPushConfirmation> confirmations;  // empty: nothing to write back
    bool success = false;
    std::string message;  // the report
    Place place;          // the store user and collection the push was made for
    std::uint64_t generation = 0;
    Lane lane = Lane::Content;
    std::string operation;         // the change-log operation pushed ("add", "replace", "remove")
    std::vector<std::int32_t> ids;  // the documents pushed
  };
  // Appends `answer`; true when it is the first held since the last takeHeld().
  bool hold(HeldAnswer answer);
  // Every held answer, in the order held; none is held afterwards.
  std::vector<HeldAnswer> takeHeld();

  // A confirmation the adapter gave that is not yet kept in its store.
  struct Unwritten {
    Place place;
    std::uint64_t generation = 0;
    Lane lane = Lane::Content;
    // Content: the document, its pushed content and the remote id and revision to write; removal:
    // the document whose soft-deleted row goes for good.
    KovaltPushConfirmation confirmation;
    std::string confirmedMessage;  // the report once it is kept
    std::weak_ptr<KovaltCollection> collection;  // whose push it was, while that collection lives
    bool ownsKey = false;  // holds its document's claim (set by keepUnwritten)
  };
  // Keeps `unwritten` with the claim of its push, which stays held until the confirmation is taken
  // back with takeUnwritten and then given back (releaseUnwritten) or kept again. A confirmation
  // of an earlier generation is dropped (its claim given back).
  void keepUnwritten(Unwritten unwritten, const std::shared_ptr<Claim>& claim);
  // The kept confirmations of `user` (of `collection` only, when given), in the order kept; they are
  // no longer kept afterwards, and their claims stay held for the caller to keep again or give back.
  std::vector<Unwritten> takeUnwritten(const std::string& user, const std::string* collection);
  // Gives back the claim of a confirmation taken with takeUnwritten (it was kept, or is dropped).
  void releaseUnwritten(Unwritten& unwritten);
  // Whether any confirmation of `user` (of `collection` only, when given) waits to be kept.
  bool hasUnwritten(const std::string& user, const std::string* collection) const;

  // Changes of documents `ids` made inside `place`'s store-wide transaction, by `collection`, to be
  // pushed once it commits.
  void holdForTransaction(const std::shared_ptr<KovaltCollection>& collection, const Place& place,
                          const std::vector<std::int32_t>& ids);
  struct HeldForTransaction {
    std::shared_ptr<KovaltCollection> collection;
    Place place;
    std::vector<std::int32_t> ids;
  };
  // Every change held for the transaction, in the order held; none is held afterwards.
  std::vector<HeldForTransaction> takeHeldForTransaction();

 private:
  static Claim::Key keyOf(const Unwritten& unwritten);
  std::uint64_t generationLocked(const Place& place) const;
  // Drops the kept confirmations of the places `dropped` names, giving back the claims they hold.
  void dropUnwrittenLocked(const std::function<bool(const Place&)>& dropped);

  mutable std::mutex mutex_;
  std::set<Claim::Key> claimed_;
  std::vector<HeldAnswer> held_;
  std::vector<Unwritten> unwritten_;
  std::vector<HeldForTransaction> heldForTransaction_;
  // A forget takes the next number of one counter: a place's generation is the later of its own
  // last forget and the last forgetAll().
  std::uint64_t forgets_ = 0;
  std::map<Place, std::uint64_t> placeForgotten_;
  std::map<std::string, std::uint64_t> userForgotten_;
  std::set<std::pair<Place, std::int64_t>> heldBack_;
  std::uint64_t allForgotten_ = 0;
};

}  // namespace qv
