#pragma once
// The store's engine object for one store user: the user's SQL layer, the indexer, the schemas of
// the collections provisioned through it, and one serial operation queue on which every operation
// runs, one at a time, in the order the callers submitted them.
//
// At most one queue per store state is current (KovaltState::queueForUser); the collections and the
// facade reach it only through their state. The queue adds two things to the SQL layer: batch store
// and batch replace, each inside an implicit transaction unless a store-wide one is active, and the
// translation of a password into the database key through the user's data protection key.
//
// Operation queue. Every public method runs its work synchronously on the operation queue: the work
// runs on the calling thread once every piece of work submitted before it has finished, so no thread
// hop is paid per operation. A method called from work that is already running on this queue (a
// re-entrant call, which on a serial queue would wait for itself) throws
// InternalInconsistencyException instead of deadlocking, except inside a call's unit (runAsOneUnit),
// whose work calls the queue's methods on purpose. Inside the work the SQL layer submits its
// statements to the connection's own database queue, so locks are always taken in the order
// operation queue, then database queue.
//
// One call, one unit. A store call that writes several documents (a batch store or replace, and the
// collection's remove, mark clean and change) is one unit of work: its own transaction, or, while
// a store-wide transaction is active or inside another unit, a savepoint of that. A failure half-way
// takes back every change of the unit and nothing else: an enclosing transaction keeps its earlier
// work and stays open. The batches are the exception inside the caller's store-wide transaction:
// there they take no savepoint, the documents written before a failure stay, and the caller's
// transaction decides.
//
// The store-wide transaction (start, commit, rollback) and the transaction flag change together as
// one piece of work on this queue, so a batch never reads the flag half-way through another caller's
// transaction. The collection's clear reaches the SQL layer past this queue (sqlLayer()); the
// database queue orders its statement with the others.
//
// After close() the queue holds no SQL layer: every operation sent to it answers its failure value
// (false, -1, -50, null or an empty array as stated) and touches nothing.
//
// Lifetime: owned by the state that made it (and, for the length of one call, by its callers); it
// must not outlive that state. Holders keep it through a shared_ptr (the state's answers).

#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltQueryOptions.h"
#include "Features/Kovalt/KovaltQueryPart.h"
#include "platform/foundation/CallerRunsQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class KovaltIndexer;
class KovaltSchema;
class KovaltSQLLite;
class KovaltState;

// One change of a downstream sync reply, as the server sent it (see KovaltQueue::applyRemoteChanges).
struct KovaltRemoteChange {
  enum class Kind {
    Remove,  // the server deleted the document with `remoteId`
    Add,     // a document new to the server since the last exchange
    Modify,  // a document the server changed
  };
  Kind kind = Kind::Add;
  // The server's id of the document ("" for an added document that carries none).
  std::string remoteId;
  // Add and Modify: the document, with the server's id and revision under "_remote_id" and
  // "_remote_rev" beside its content.
  Value document;
  // The change's place in its list of the reply, from 1 (for log lines).
  std::size_t position = 0;
};

// One push the adapter confirmed, to be written back (see KovaltQueue::confirmPushes).
struct KovaltPushConfirmation {
  std::int32_t id = 0;
  Value pushedJson;  // the document's content as it was pushed
  std::string remoteId;
  std::string remoteRev;
  // Set by confirmPushes: clean now; kept its newer content and stays dirty; removed since, and its
  // soft-deleted row took the remote id and revision for the removal's push; no longer present at
  // all; nothing written.
  enum class Outcome { Clean, StillDirty, Removed, Gone, Failed } outcome = Outcome::Failed;
};

class KovaltQueue : public std::enable_shared_from_this<KovaltQueue> {
 public:
  // Makes the queue for `username` (an indexer, no schemas, a SQL layer for the user, which opens or
  // creates the user's file under the state's Documents folder). Only KovaltState makes queues.
  KovaltQueue(std::string username, KovaltState& state);
  ~KovaltQueue();
  KovaltQueue(const KovaltQueue&) = delete;
  KovaltQueue& operator=(const KovaltQueue&) = delete;

  // ---- Collections --------------------------------------------------------------------------------
  // Keeps a schema of the search fields (field -> type text) and additional search fields under the
  // collection's name (replacing an earlier one), then provisions the table: 0 created, 1 existed
  // with the same fields, negative a failure (the SQL layer's codes; -1 once the queue is closed).
  int provisionCollection(const std::string& collection, const Value& searchFields,
                          const Value& additionalSearchFields, int syncPolicy);
  bool dropTable(const std::string& collection);
  bool clearTable(const std::string& collection);

  // ---- Documents ----------------------------------------------------------------------------------
  // Batch store: the documents (an array of JSON objects or arrays) in order, as one unit. With
  // isAdd the rows are tracked as "add", otherwise written as "store".
  // `additionalIndexes` (field -> value, or null) adds its values to every document's search values
  // (KovaltIndexer::addIndexValue). Answers the ids stored, in order.
  // The first failure stops the batch, logs it (positions, ids and the error, never a document),
  // writes -1 (KOV_ALT_PERSISTENT_STORE_FAILURE) or, for a document that is neither an object nor an
  // array, -20 (KOV_ALT_INVALID_JSON_STRUCTURE) into *error when error is not null, and rolls the
  // unit back (inside another call's unit, back to the batch's savepoint; directly inside the
  // caller's store-wide transaction nothing is rolled back: that transaction decides); the answer
  // then holds the ids stored before the failure. A BEGIN or SAVEPOINT that fails stores nothing (-1); a COMMIT
  // or RELEASE that fails is followed by a rollback and fails the batch (-1). *rolledBack (when not
  // null) tells whether the rows of the answer were taken back again, so that none of them exists. A
  // closed queue, or documents that are not an array, store nothing: -50 or -20 into *error.
  Value store(const Value& documents, const std::string& collection, bool isAdd, const Value& additionalIndexes,
              Error* error, bool* rolledBack = nullptr);
  // Batch replace of documents {"_id", "json"} as one unit. Answers the number replaced, or -1 at the
  // first failure: the document that failed is appended to *failures (when not null; an indexer
  // failure appends nothing) and the unit is rolled back. A failed BEGIN or SAVEPOINT (nothing
  // written) or COMMIT or RELEASE (rolled back) answers -1 with no failures; so do a closed queue and
  // documents that are not an array.
  int replaceDocument(const Value& documents, const std::string& collection, Value* failures, bool markDirty);
  // Removes what the query names (SQL layer's remove): the count removed, -1 when the query could
  // not run (nothing removed), or kRemoveWriteFailed when a row's delete or update failed as it ran
  // (rows removed before it stay removed until the enclosing unit is rolled back).
  // `keepAsRemoval` as for KovaltSQLLite::remove; called on the operation queue, so it must not
  // call the store.
  static constexpr int kRemoveWriteFailed = -2;
  int removeFromCollection(const std::string& collection, const Value& query, KovaltMatch match, bool markDirty,
                           const std::function<bool(std::int32_t)>& keepAsRemoval = nullptr);

  // A downstream reply's changes, all or nothing: one piece of work inside one implicit transaction,
  // in order, without change tracking (a local change still waiting to be pushed is overwritten).
  //   Remove: every present document carrying the remote id is deleted for good.
  //   Add:    every present document carrying the remote id is replaced by it (content, search
  //           values and revision), so that a reply applied again adds nothing twice; when none
  //           carries it (or it has none), it is stored as a new, clean document.
  //   Modify: every present document carrying the remote id is replaced by it.
  // A Remove or Modify that no present document carries changes nothing and is handed to `unmatched`
  // (when given; called on the operation queue, so it must not call the store).
  // Answers Applied once committed. Failed after the first step that failed, a BEGIN or COMMIT that
  // failed, or a closed queue: the transaction was rolled back and nothing of the changes was kept
  // (logged at error level with positions, never with content). Refused, touching nothing, while a
  // store-wide transaction is active: the changes would become part of its caller's rollback.
  enum class RemoteApply { Applied, Failed, Refused };
  RemoteApply applyRemoteChanges(const std::string& collection, const std::vector<KovaltRemoteChange>& changes,
                                 const std::function<void(const KovaltRemoteChange&)>& unmatched);

  // Writes confirmed pushes back, in order, as one piece of work inside one implicit transaction (a
  // run of answers costs one commit). Each confirmation is one statement, all or nothing
  // (KovaltSQLLite::confirmPush): the present document takes the remote id and revision and becomes
  // clean when its content is still the pushed one, or keeps its newer content and stays dirty as a
  // replacement; a document removed since takes them into its soft-deleted row, which stays a
  // removal (KovaltSQLLite::confirmPushOfRemoval). Sets every outcome; a failed BEGIN or COMMIT
  // (rolled back), or a closed queue, leaves them all Failed. While a store-wide transaction is
  // active nothing is written and the answer is false (a rollback of the page's transaction would
  // take the server's answer with it); otherwise true.
  bool confirmPushes(const std::string& collection, std::vector<KovaltPushConfirmation>& confirmations);
  // After a DELETE the adapter confirmed: the soft-deleted row `docId` goes for good
  // (KovaltSQLLite::deleteRemoval; NoRow when there is none, Failed once the queue is closed).
  // nullopt, writing nothing, while a store-wide transaction is active.
  // With onlyWithoutRemoteId a row that carries a remote id is left alone.
  std::optional<KovaltRowWrite> confirmRemoval(const std::string& collection, std::int32_t docId,
                                               bool onlyWithoutRemoteId = false);

  // Rows of the documents matching any part (every present document when there are none), or
  // nullopt when the statement failed. Rows as the SQL layer answers them ("json" as bytes).
  std::optional<Value> searchCollection(const std::string& collection, const std::vector<KovaltQueryPart>& parts,
                                        const KovaltQueryOptions* options);
  // The same with every column of the table (for sync policies 0 and 1), and "_remote_id" and
  // "_remote_rev" as text (empty when the document has none).
  std::optional<Value> searchCollection(const std::string& collection, const std::vector<KovaltQueryPart>& parts,
                                        const KovaltQueryOptions* options, int syncPolicy);
  // Documents present (0 when the statement failed); -1 when the queue is closed.
  std::int64_t count(const std::string& collection);

  // ---- Change tracking ----------------------------------------------------------------------------
  bool isDirty(std::int32_t docId, const std::string& collection);
  // Dirty rows, soft-deleted ones included (0 when the statement failed); -1 when the queue is closed.
  std::int64_t dirtyCount(const std::string& collection);
  // {"_id", "json" (bytes), "_operation", "_dirty"} of every dirty row, oldest change first; an
  // empty array when the queue is closed.
  Value allDirtyInCollection(const std::string& collection);
  // {"_id", "_remote_id", "_remote_rev" (texts, "" when none)} of every soft-deleted row waiting for
  // its push, oldest change first; an empty array when the queue is closed.
  Value dirtyRemovalsInCollection(const std::string& collection);
  // The SQL layer's markClean; NoRow once the queue is closed.
  KovaltRowWrite markClean(std::int32_t docId, const std::string& collection, const std::string& operation);

  // ---- One call, one unit -------------------------------------------------------------------------
  // Runs `work` on the operation queue as one unit: inside a transaction of its own (BEGIN ...
  // COMMIT), or, while a store-wide transaction is active or when called from inside another unit,
  // inside a savepoint (released to keep the changes in the enclosing transaction). The queue's
  // methods that `work` calls on its own thread run inside the unit at once; every other caller
  // waits until the unit has ended, so no other statement joins it.
  // `work` answers true to keep its changes. False rolls all of them back (back to the savepoint:
  // the enclosing transaction stays open with its earlier work); so does an exception, which then
  // reaches the caller. Answers Kept; RolledBack (work answered false, or the COMMIT or RELEASE
  // failed, which is followed by a rollback); or NotBegun (the queue is closed or BEGIN or SAVEPOINT
  // failed: `work` did not run).
  // `singleWrite` says that `work` writes with at most one statement: inside an enclosing transaction
  // it then takes no savepoint, since one statement that fails takes back all it did by itself (a
  // savepoint's journal would cost a single-document call inside a long transaction about a third
  // of its time).
  enum class Unit { Kept, RolledBack, NotBegun };
  Unit runAsOneUnit(const std::function<bool()>& work, bool singleWrite = false);

  // ---- Keys and passwords -------------------------------------------------------------------------
  // Unwraps the user's data protection key with `password` (through a KovaltSecurityManager on the
  // environment's keychain) and keys the connection with it. False (trace line with the password's
  // length only) when no key unwraps; the connection is untouched. Exceptions of the security
  // manager (a damaged key record) reach the caller.
  bool setDatabaseKey(const SecretString& password);
  // Re-wraps `username`'s data protection key under `newPassword`; the database key stays. False
  // when the old password does not unwrap the key, the record could not be written, or the queue is
  // closed.
  bool changePassword(const SecretString& oldPassword, const SecretString& newPassword, const std::string& username);

  // ---- Store-wide transaction ---------------------------------------------------------------------
  // Each checks and changes the state's transaction flag and runs its statement as one piece of work.
  // Start: 0 begun (flag set), -41 one is active already, -43 BEGIN failed (flag cleared), -50 the
  // queue is closed.
  int startStoreWideTransaction();
  // Commit / rollback: 0 done, -42 none is active, -43 the statement failed, -50 the queue is
  // closed (flag unchanged). The flag is cleared whatever the statement answered; a failed COMMIT is
  // followed by ROLLBACK.
  int commitStoreWideTransaction();
  int rollbackStoreWideTransaction();

  // ---- The store ----------------------------------------------------------------------------------
  bool isOpen();
  // Why the user's database file could not be opened (the engine's or the store's message: a folder
  // or a link in the file's place, no permission, ...); nullopt while the queue holds a connection to
  // the file, and once the queue is closed.
  std::optional<std::string> fileOpenFailure();
  bool isStoreEncrypted();
  // Deletes every data protection key record of the store (all users, on the environment's keychain)
  // and then the whole store folder: 0, -4 (keys) or -5 (folder); -50 without touching anything
  // when the queue is closed.
  int destroy();
  // Closes the connection (its answer is the result; false when the queue was closed already),
  // forgets the SQL layer, the indexer and the schemas whatever it answered, and stops being the
  // state's current queue.
  bool close();

  // ---- Accessors ----------------------------------------------------------------------------------
  const std::string& username() const { return username_; }
  // The SQL layer, shared with the caller for the length of its use (the collection's clear); null
  // once the queue is closed.
  std::shared_ptr<KovaltSQLLite> sqlLayer() const;
  KovaltState& state() const { return state_; }

 private:
  // Runs `work` on the operation queue (see the header comment).
  template <class F>
  auto onQueue(F&& work) {
    // A unit's work calls the queue on purpose, inside its own turn (units_ belongs to the thread
    // running on the queue, so only that thread reads it here). Any other work already running on
    // this thread would wait for itself on a serial queue: refuse instead of hanging.
    if (operationQueue_.isCurrent() && units_.empty())
      throw InternalInconsistencyException(
          "An operation of the store's operation queue was called from work already "
          "running on that queue");
    return operationQueue_.sync(std::forward<F>(work));
  }

  // The single-document step of the batch store, run inside work on the queue: the new id, or a
  // negative code (-1 the insert failed, -20 the indexer refused the document).
  std::int64_t storeObject(const Value& document, const std::string& collection, bool isAdd,
                           const Value& additionalIndexes);
  // The schema kept for the collection (an empty one when none was kept).
  const KovaltSchema& schemaFor(const std::string& collection) const;
  // The implicit transaction's end: ROLLBACK after a failure, else COMMIT (followed by ROLLBACK when
  // it fails). False when the batch ends failed.
  bool finishImplicitTransaction(bool failed);
  // runAsOneUnit for work already running on the queue.
  Unit unitOnQueue(const std::function<bool()>& work, bool singleWrite);
  // A unit's beginning and end (see runAsOneUnit). beginUnit answers how the unit began (nullopt: it
  // could not begin, and nothing is to be ended; Statement: a single write inside an enclosing
  // transaction, with no statement of its own); endUnit keeps or takes back its changes and answers
  // true when they were kept.
  enum class UnitKind { Transaction, Savepoint, Statement };
  std::optional<UnitKind> beginUnit(bool singleWrite);
  bool endUnit(UnitKind kind, bool keep);
  // Commit or rollback of the store-wide transaction (see commitStoreWideTransaction).
  int endStoreWideTransaction(bool commit);

  KovaltState& state_;
  const std::string username_;

  CallerRunsQueue operationQueue_;
  // Units open on the running thread, innermost last; changed only by that thread, on the queue.
  std::vector<UnitKind> units_;

  // Used only by work on the operation queue; the SQL layer's pointer is also read under sqlMutex_
  // by sqlLayer().
  mutable std::mutex sqlMutex_;
  std::shared_ptr<KovaltSQLLite> sqlLayer_;
  std::unique_ptr<KovaltIndexer> indexer_;
  std::map<std::string, std::shared_ptr<KovaltSchema>> jsonSchemas_;
};

}  // namespace qv
