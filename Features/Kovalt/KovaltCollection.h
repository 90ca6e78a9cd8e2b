#pragma once
// One collection of the open document store: its description (name, search fields, additional
// search fields) before it is opened, and every document operation once it is.
//
// A collection holds no connection. Each operation looks up its state's current operation queue
// (KovaltState::currentQueue): without one no store is open, and the operation logs
// "Error: KOV_ALT_DATABASE_NOT_OPEN, code: -50", writes the error -50 into *error (when error is not
// null) and answers its failure value. A collection therefore stays usable across a close and a
// reopen of the same store.
//
// Every operation below takes an error place last (may be null; it is written only on failure) and,
// while the state's analytics flag is set, writes one analytics record under the operation name
// given. An exception raised inside an operation is caught: the line "Exception: <reason>" is logged
// with the exception's own call stack, no error is written, the analytics code is -1, and the
// operation answers what it had reached (stated per operation).
//
// Rows answered by the finds (keys are column names in lower case):
//   sync policy 2, no filter:   {"_id": number, "json": the document}
//   sync policy 2, a filter:    only the filtered columns, each as text; "_id" a number, "json" the
//                               document
//   sync policy 0 or 1:         every column: "_id", "json", each search field as text, "_dirty",
//                               "_deleted" and "_operation" as text (absent when NULL), "_remote_id"
//                               and "_remote_rev" as text (empty when the document has none)
//   "json" stays bytes when a non-empty filter does not name "json".
// The result rows are the caller's to change.
//
// Analytics times come from the state's environment clock. Log lines name collections, users, ids
// and codes; a document's content never reaches a line.
//
// Adapter sync. Under sync policy 1 the add, replace and remove operations hand their changes to
// the upstream pushes, and an open under policy 0 starts the downstream sync; the exchanges with the
// server adapter go through the environment's back-end client (see "Adapter sync" below).
//
// Threads: the operations run on the caller's thread and block while the operation queue runs
// their steps. The multi-step operations (removeWithIds, changeData, countWithQueryParts) are not
// atomic: another caller's operation may run between their steps; a caller that needs them atomic
// wraps them in a store-wide transaction. The description setters are for the thread that builds
// the collection, before it is opened.

#include "Features/Kovalt/KovaltAddOptions.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltPushesInFlight.h"
#include "Features/Kovalt/KovaltQueryOptions.h"
#include "Features/Kovalt/KovaltQueryPart.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class KovaltDownstreamReply;
class KovaltQueue;
class KovaltState;

class KovaltCollection : public std::enable_shared_from_this<KovaltCollection> {
 public:
  // Receives the outcome of every sync exchange: success, and a message.
  using CompletionHandler = std::function<void(bool success, const std::string& message)>;

  // A collection named `name` (also its table's name): no search fields, not reopened, sync policy
  // 2, adapter path "KovaltRemoteSync". It works on `state`'s store, or, when state is null, on
  // KovaltState::shared() (the shared facade's); opening it through a facade binds it to that
  // facade's state.
  explicit KovaltCollection(std::string name, std::shared_ptr<KovaltState> state = nullptr);
  ~KovaltCollection();
  KovaltCollection(const KovaltCollection&) = delete;
  KovaltCollection& operator=(const KovaltCollection&) = delete;

  // ---- Description --------------------------------------------------------------------------------
  // Puts `field` with the type text of `type` into the search fields (replacing an earlier type).
  void setSearchField(const std::string& field, int type);
  void setAdditionalSearchField(const std::string& field, int type);
  // 1 -> "boolean", 2 -> "integer", 3 -> "number", any other number -> "string".
  static std::string _typeStringFromKovaltSearchFieldType(int type);

  // Parses the rows' stored JSON (bytes of UTF-8 text under "json") into the document, in place,
  // unless the options have a non-empty filter without "json". Rows that are not dictionaries are
  // left alone. A stored text that no longer parses raises Exception (caught by the operations).
  static void _changeJSONBlobToDictionary(const KovaltQueryOptions* options, Value& rows);
  static void _changeJSONBlobToDictionary(Value& row);

  // ---- Accessors ----------------------------------------------------------------------------------
  const std::string& collectionName() const { return collectionName_; }
  void setCollectionName(std::string name) { collectionName_ = std::move(name); }
  // Search field name -> type text ("string", "integer", "number", "boolean").
  const Value& searchFields() const { return searchFields_; }
  void setSearchFields(Value fields) { searchFields_ = std::move(fields); }
  const Value& additionalSearchFields() const { return additionalSearchFields_; }
  void setAdditionalSearchFields(Value fields) { additionalSearchFields_ = std::move(fields); }
  // Set by the facade when the collection is opened: its table existed with the same layout.
  bool wasReopened() const { return reopened_; }
  void setReopened(bool reopened) { reopened_ = reopened; }
  // Asks the facade to drop the table before provisioning it.
  bool _dropFirst() const { return dropFirst_; }
  void set_dropFirst(bool dropFirst) { dropFirst_ = dropFirst; }
  // 0 downstream sync, 1 upstream sync, 2 no sync; the facade sets the open options' policy.
  int _syncPolicy() const { return syncPolicy_; }
  void set_syncPolicy(int policy) { syncPolicy_ = policy; }
  // The server adapter's path or absolute URL; the facade sets the open options' path (maybe none).
  const std::optional<std::string>& _syncAdapterPath() const { return syncAdapterPath_; }
  void set_syncAdapterPath(std::optional<std::string> path) { syncAdapterPath_ = std::move(path); }
  const CompletionHandler& _completionHandler() const { return completionHandler_; }
  void set_completionHandler(CompletionHandler handler) { completionHandler_ = std::move(handler); }
  // The state this collection works on (KovaltState::shared() when none was given). The collection
  // does not keep its state alive (the state's table of open collections keeps the collection):
  // once a state it was bound to has gone, this answers null and every operation fails with -50.
  std::shared_ptr<KovaltState> state() const;
  void setState(std::shared_ptr<KovaltState> state);

  // ---- Documents ----------------------------------------------------------------------------------
  // Stores the JSON objects of `documents` ("add"). With markDirty the rows are tracked as "add",
  // else written as "store". Answers the number stored; after a failed batch (error -1, or -20 for a
  // document that is neither an object nor an array) the batch was rolled back (inside a store-wide
  // transaction, to its savepoint: the transaction's earlier work stays) and the answer is 0. 0
  // without a store (-50).
  std::int64_t addData(const Value& documents, bool markDirty, const KovaltAddOptions* options, Error* error);

  // Rows of the documents with these ids ("find"); nullopt with 22 when the find fails, or -50.
  std::optional<Value> findWithIds(const Value& ids, const KovaltQueryOptions* options, Error* error);
  // Rows of every present document ("find").
  std::optional<Value> findAllWithOptions(const KovaltQueryOptions* options, Error* error);
  // Rows of the documents matching any part ("find"); nullopt with the error 22 when the find
  // answers nothing (a field that is not a search field, a bad sort), or when a stored document no
  // longer parses (the "Exception" line, no error; the analytics code is -1).
  std::optional<Value> findWithQueryParts(const std::vector<KovaltQueryPart>& parts, const KovaltQueryOptions* options,
                                          Error* error);

  // Present documents ("count"); nullopt when the count failed; 0 without a store (-50).
  std::optional<std::int64_t> countAllDocumentsAndReturnError(Error* error);
  // Documents matching any part ("count", and "find" for the find it makes); every present document
  // when `parts` is null or empty. nullopt when the find failed (22) or its statement gave no row.
  std::optional<std::int64_t> countWithQueryParts(const std::vector<KovaltQueryPart>* parts, Error* error);

  // Replaces documents {"_id", "json"} ("replace"). Answers the number replaced; nullopt after a
  // failure (error -23 with {"docs": the failed documents}; the batch is rolled back, inside a
  // store-wide transaction to its savepoint); 0 without a store (-50). With syncRequired (the default) a policy-1
  // collection pushes the replaced ids.
  std::optional<std::int64_t> replaceDocuments(const Value& documents, bool markDirty, Error* error,
                                               bool syncRequired = true);

  // Removes the documents with these ids, each found first ("find" per id, "remove"); answers the
  // number removed. A policy-1 collection pushes the documents found, once. An id that names no
  // present document removes nothing and is no failure.
  std::int64_t removeWithIds(const Value& ids, bool markDirty, Error* error);
  // Removes what each query dictionary names (a query with "_id" that document; else every present
  // document whose search values equal, or with KovaltMatch::Contains contain, each entry; so a
  // Contains query of "" matches every present document). Answers the number removed; queries that
  // could not run (a field that is not a search field, a query that is not a dictionary) give -22
  // with {"docs": the failed queries}, and the others still run. All the removals are one unit
  // (KovaltQueue::runAsOneUnit): a delete or update that fails as it runs takes back every removal
  // of the call, which then answers 0 with -22 and {"docs": every query}; a policy-1 collection then
  // pushes nothing. The same holds for removeWithIds.
  std::int64_t _removeWithQueries(const Value& queries, bool markDirty, KovaltMatch match, Error* error);

  // For each item: replaces every document matching the item's values of the criteria fields (all
  // of them, when several match), or, when none matches (or the item has none of them, or the find
  // failed) and addNew is set, adds the item ("change"). Answers the number replaced or added; the
  // last error of a failed find (22) is written into *error. The steps are one unit
  // (KovaltQueue::runAsOneUnit): a replacement or add that fails takes back every change of the
  // call, which answers 0 with that step's error (-23, -1 or -20). A policy-1 collection pushes the
  // steps' changes, in their order, once they are kept.
  std::int64_t changeData(const Value& items, const Value& replaceCriteria, bool addNew, bool markDirty, Error* error);

  // ---- Change tracking ----------------------------------------------------------------------------
  bool isDirtyWithDocumentId(std::int32_t docId, Error* error);                      // "isDirty"
  std::optional<std::int64_t> countAllDirtyDocumentsWithError(Error* error);          // "countAllDirty"
  // {"_id", "json", "_operation", "_dirty"} of every dirty row, oldest change first ("allDirty").
  std::optional<Value> allDirtyAndReturnError(Error* error);
  // The dirty rows whose "_id" is one of the documents' ids (every dirty row when `documents` is
  // null or empty), in dirty order ("allDirty").
  std::optional<Value> _allDirtyWithDocuments(const Value& documents, Error* error);
  // Marks documents {"_id", "_operation"} clean after a push ("markClean"); a "remove" row is
  // deleted for good. Answers the number marked; documents with no row to mark give 15 with
  // {"docs": the failed ones}, and the others are still marked. All the marks are one unit
  // (KovaltQueue::runAsOneUnit): a statement that fails as it runs takes back every mark of the
  // call, which then answers 0 with 15 and {"docs": every document}.
  std::int64_t markDocumentsClean(const Value& documents, Error* error);

  // ---- The collection -----------------------------------------------------------------------------
  // Deletes every row, with no change tracking ("clear"); false with 26 when it failed.
  bool clearCollectionWithError(Error* error);
  // Drops the table and leaves the facade's table of open collections ("removeCollection"); false
  // with -47 during a store-wide transaction, 26 when dropping failed.
  bool removeCollectionWithError(Error* error);

  // ---- Adapter sync -------------------------------------------------------------------------------
  // Keeps the collection in step with a document adapter on the server (sync policy 0: downstream,
  // 1: upstream, 2: none). Exchanges go through the state's environment client (resource requests:
  // sent off the caller's thread, answered on the main loop). Adapter address: an adapter path that
  // begins with "http://" or "https://" (in any case) is an absolute adapter URL; any other is an
  // adapter name, addressed as "/adapters/<path>" on the configured server. Remote ids and revisions
  // in a URL are percent-encoded, one path segment each.
  //
  // Every outcome is reported to the completion handler, when one is set, as (success, message),
  // with the fixed messages of each exchange; nothing is raised to the caller and no error record is
  // made. A failed exchange changes nothing locally: the stored sequence id stays, and a failed or
  // unconfirmed push leaves its document dirty for the next sync(). Reports of failures before
  // sending come on the caller's thread; reports of replies on the main loop. Nothing thrown while
  // a reply is applied leaves the main loop's block.
  //
  // Requests in flight keep the collection alive until their completion has run.
  //
  // Threads: any thread but a block of the store's own queues; the replies' completions run on the
  // main loop and block it while the store applies them.

  // Policy 0: syncDownstream(). Policy 1: every dirty row by its operation: the adds, then the
  // replacements, then the removals (soft-deleted rows that carry a remote id, each sent as a DELETE
  // and deleted for good once the adapter confirms). Any other policy: nothing.
  void sync();
  // One downstream exchange: sends the remote id and revision of every document and the stored
  // sequence id, then applies the adapter's deleted, new and modified documents without change
  // tracking (the server wins over a pending local change) and stores the reply's sequence id.
  // The documents are matched by remote id when the reply is applied, and a reply goes in whole or
  // not at all: its changes are one transaction, and the sequence id is stored only once that is
  // committed. A reply that cannot be stored keeps nothing and is reported as a failure ("the reply
  // could not be stored"). A new document whose remote id a present document carries replaces it,
  // so a reply that comes twice adds nothing twice.
  // With no store open nothing is sent and a failure is reported. A reply is applied only when it
  // is a JSON object, the store is still open and no store-wide transaction is active; otherwise it
  // is reported as a failure and nothing changes. Elements that cannot be applied (an unknown remote
  // id, a text that is not a JSON object) are skipped with a log line; a reply without a usable
  // "lastSeqID" (a text or an integer) keeps the stored sequence id.
  void syncDownstream();
  // Pushes each dirty document of these ids (numbers or decimal texts) as an add; a confirmed add
  // writes the adapter's remote id and revision into the document and marks it clean. A document
  // whose add or replacement push is still unanswered is not sent (see KovaltPushesInFlight); it
  // stays dirty for a sync() after that answer. A document
  // changed locally while its push was in flight keeps the newer content and stays dirty (as a
  // replacement). An id that is neither number nor decimal text, or a dirty document that can no
  // longer be found, stops the rest of the call.
  void syncUpstreamAdd(const Value& ids);
  // The same as replacements, sent with the document's remote id and revision.
  void syncUpstreamReplace(const Value& ids);
  // For each found-document list (the rows a find answered before the removal): a DELETE of the
  // first row's remote id and revision; a confirmed one deletes the local row for good. A list
  // without a row, or a row without a remote id, is skipped with a log line; so is a document whose
  // DELETE is still unanswered.
  void syncUpstreamRemove(const Value& documents);

  // Writes the confirmations the adapter gave for this collection of the open store that could not
  // be kept when they came (see KovaltPushesInFlight); the facade calls it when it opens the
  // collection, and every push calls it first.
  void _writeBackUnwritten();
  // The facade's store-wide transaction of `state` has ended: the confirmations that waited for it
  // are written, and the changes made inside it are pushed (committed) or dropped (rolled back).
  static void _storeWideTransactionEnded(const std::shared_ptr<KovaltState>& state, bool committed);

  // The user-defaults key of a collection's stored sequence id: "lastRemoteDownstreamSyncSeqID-<name>".
  static std::string downstreamSequenceIdKey(const std::string& collection);
  // The add push's text: "{" + "key:value" per top-level key, joined with "," + "}"; a text as it
  // is, a number in decimal, a boolean as 1 or 0, a container as its description. Not JSON, and a
  // value holding "," ":" or "}" cannot be told apart by the peer.
  static std::string syncAddText(const Value& document);
  // The replacement push's text: the same with each key and value in double quotes, JSON-escaped.
  static std::string syncReplaceText(const Value& document);

 private:
  struct PushKind;
  struct DownstreamExchange;
  static const PushKind& addPush();
  static const PushKind& replacePush();
  // The upstream push shared by adds and replacements.
  void pushUpstream(const Value& ids, const PushKind& kind);
  // Writes back the held answers of pushes (KovaltPushesInFlight), consecutive ones of a collection
  // in one transaction, then gives back their claims and reports them, in the order they came.
  // Runs on the main loop; every answer of a push goes through here, so reports keep their order.
  static void writeBackHeld(KovaltPushesInFlight& pushes);
  // Applies a downstream reply to the store the exchange was made for, stores its sequence id once
  // the reply's changes are committed, and reports. True when it stored the reply's sequence id.
  bool applyDownstreamReply(const DownstreamExchange& exchange, KovaltDownstreamReply& reply);
  // A store user and collection: where a push was made, and where its answer belongs.
  using SyncPlace = std::pair<std::string, std::string>;
  // This collection in the store open now (user "" when none is).
  SyncPlace place() const;
  // {"_id", "_remote_id", "_remote_rev"} of the soft-deleted rows waiting for their push, by id, as
  // they are now in `pushedFor`'s store (none when another store, or none, is open). No record.
  std::map<std::int32_t, Value> dirtyRemovalsNow(const SyncPlace& pushedFor) const;
  // Writes the adapter's confirmations into `place`'s store only, in one piece of work ("markClean"):
  // `content` through KovaltQueue::confirmPushes, `removals` (confirmed DELETEs) through
  // KovaltQueue::confirmRemoval; the soft-deleted rows of `unpushedRemovals` without a remote id go
  // for good. Sets every outcome (Failed: not written). False, writing nothing, when that store is
  // not the open one or a store-wide transaction is active.
  bool writeConfirmations(const SyncPlace& place, std::vector<KovaltPushConfirmation>& content,
                          std::vector<KovaltPushConfirmation>& removals, const std::vector<std::int32_t>& unpushedRemovals);
  // Writes confirmations taken from the registry (all of this collection's name and one store
  // user): each one kept is given back its claim and reported as confirmed; the others are kept
  // again. Documents still dirty afterwards are pushed.
  void writeBackTaken(std::vector<KovaltPushesInFlight::Unwritten> taken);
  // Pushes those of `ids` that are dirty, each by its operation (adds, replacements, then
  // removals), while `pushedFor` is this collection in the open store.
  void pushDirty(const SyncPlace& pushedFor, const std::vector<std::int64_t>& ids);
  // Inside a store-wide transaction: keeps the ids to push once it commits, and answers true.
  bool holdPushesForTransaction(const std::vector<std::int32_t>& ids);
  // {"_id", "_remote_id", "_remote_rev"} of every soft-deleted row waiting for its push ("allDirty").
  std::optional<Value> _allDirtyRemovals(Error* error);
  // The rows each removal query names (policy 1), found before the removal, as found-document lists.
  Value foundListsForQueries(const Value& queries, KovaltMatch match);
  // The removal itself ("remove"), without a push, as one unit of the queue (KovaltQueue::runAsOneUnit).
  // `undone` tells whether its removals were taken back after a failure half-way.
  std::int64_t removeMatching(const Value& queries, bool markDirty, KovaltMatch match, Error* error, bool& undone);
  // addData without its push: the ids stored go to `ids`.
  std::int64_t storeDocuments(const Value& documents, bool markDirty, const KovaltAddOptions* options, Error* error,
                              Value& ids);
  // The collection itself, or, for one not held by a shared_ptr, a copy of its description: what a
  // request's completion keeps alive.
  std::shared_ptr<KovaltCollection> keptAlive();
  // The URL of an exchange: "<adapter>/<suffix>"; raises InvalidArgumentException when the
  // collection has no adapter path.
  std::string adapterURL(const std::string& suffix) const;
  void report(bool success, const std::string& message) const;

  // The operation frame of every document operation that works on its own. `work` runs with the
  // state's current queue and may set the analytics code; without a queue the frame logs and writes
  // -50 instead. `refuse`, when given, runs first and ends the operation when it answers true (with
  // the code it set). An exception from either is logged ("Exception: <reason>") with the
  // exception's own call stack; the code becomes -1 and no error is written. Ends with the analytics
  // record of `operation`.
  using Work = std::function<void(KovaltQueue& queue, std::int64_t& code)>;
  using Refusal = std::function<bool(std::int64_t& code)>;
  void runOperation(const char* operation, Error* error, const Work& work, const Refusal& refuse = nullptr) const;

  std::string collectionName_;
  Value searchFields_ = Value::object();
  Value additionalSearchFields_ = Value::object();
  bool reopened_ = false;
  bool dropFirst_ = false;
  int syncPolicy_ = 2;
  std::optional<std::string> syncAdapterPath_ = std::string("KovaltRemoteSync");
  CompletionHandler completionHandler_;
  std::weak_ptr<KovaltState> state_;
  bool boundToState_ = false;  // false: the shared state
};

}  // namespace qv
