#pragma once
// The web content's door to the encrypted document store: one action per store operation, each
// answered exactly once on the call's callback id, never with keep-callback.
//
// Answers: status 1 (OK) or 9 (Error), the message one integer or one array. Integers are counts,
// flags or the store's codes (KovaltConstants.h); arrays are documents {"_id", "json", ...} or, for
// replace and remove, the documents that failed (the error record's "docs"). "json" is the parsed
// document, except where the store keeps it unparsed (a find of a collection with sync whose
// "filter" names other columns but not "json"): there it is the stored JSON text, a string.
//
// Arguments are read by position: [0] the collection name (changePassword: the old password;
// isKeyGenRequired and destroyDbFileAndKeychain: a user), [1] the data, [2] an options dictionary
// (keys: the KOV_ALT_FLAG_* and KOV_ALT_SYNC_* constants). An action reads only the positions listed
// below, and each one it reads must be there; an options position must hold a dictionary (empty is
// fine). A key absent from the options, or holding null, reads as NO, 0 or none; flags read as
// numbers or texts do (common/ValueConversions.h), texts must be texts, lists must be arrays and
// dictionaries dictionaries.
//
//   action                    reads              store call                        answer on success
//   provision                 name, fields, opts open the one collection           1 with 1 when its table existed, else 0
//   isKeyGenRequired          user               the user's key record             1 with 1 when the record exists, else 0
//   store                     name, docs, opts   addData (isAdd, additionalSF)     1 with the number added
//   advancedFind              name, parts, opts  find by query parts (below)       1 with the documents
//   find                      name, objs, opts   one find per query object         1 with the merged documents
//   findById                  name, ids          one find per id                   1 with the documents, repeats kept
//   sync                      name               the collection's sync             1 with 0 (the outcome comes as an action)
//   replace                   name, docs, opts   replaceDocuments (isRefresh)      1 with the number replaced
//   remove                    name, docs, opts   remove by queries (isErase,exact) 1 with the number removed
//   localCount                name               count of dirty documents          1 with the count
//   count                     name, query, opts  count (exact), all for {}         1 with the count
//   isDirty                   name, doc          isDirty of the doc's "_id"        1 with 1 or 0
//   dropTable                 name               remove the collection             1 with 0
//   closeDatabase             -                  close every collection            1 with 0
//   markClean                 name, docs         mark documents clean              1 with the number marked
//   allDirty                  name, docs         dirty documents ([] for all)      1 with the documents
//   changePassword            old, new, user     re-wrap the user's key            1 with 0
//   destroyDbFileAndKeychain  user or null       one user's store; all for null/"" 1 with 0
//   clear                     name               delete every document             1 with 0
//   change                    name, docs, opts   changeData (replaceCriteria, ...) 1 with the number changed or added
//   start/commit/rollbackTransaction  -          the store-wide transaction        1 with 0; 1 with -1 for NO without an error
//   fileInfo                  -                  the store files                   1 with the file descriptions
//   _isStoreEncrypted         -                  whether the open file is encrypted 1 with 1 or 0
//
// Failures:
//   - a collection that is not open: 9 with -50 (KOV_ALT_DATABASE_NOT_OPEN), nothing called;
//   - an error record from the store: 9 with its code (replace and remove: 9 with its "docs" when it
//     carries them). A count answered together with an error record is a failure too;
//   - a store call that answers NO or nothing without an error record (the store caught an exception):
//     9 with -1 (KOV_ALT_PERSISTENT_STORE_FAILURE). Excepted, as the web content relies on them: the
//     transactions (1 with -1), isDirty and _isStoreEncrypted (NO is an answer), and a provision of a
//     name that is already open, which answers success (the open collection stays as it was);
//   - fileInfo: 9 with -24 (KOV_ALT_FILE_INFO_ERROR) whatever went wrong;
//   - any exception while an action works (a missing position, an argument or option of the wrong
//     kind, a collection name holding NUL, a store or keychain exception): the line
//     "Exception: <reason>" at error level through the store's logger, with the exception's stack,
//     and 9 with -1. Reasons name the action and the position or key, never a value, so the
//     passwords (changePassword [0] and [1], "collectionPassword", "secureRandom") reach no line.
//
// advancedFind: each dictionary of [1] becomes one query part (parts are alternatives). Each of its
// keys holding an array sets the list of the first operator name the key contains (case-sensitive;
// KovaltQueryOperators::forPageKey), tried in this order: like, notLike, rightLike, notRightLike,
// leftLike, notLeftLike, lessThan, lessOrEqualThan, greaterThan, greaterOrEqualThan, equal, notEqual,
// inside, notInside, between, notBetween (so "greaterThanValue" sets greaterThan). A later key of
// the same operator replaces the list; a key naming none sets nothing but still makes the part; keys
// holding anything else are skipped, and an element without an array value makes no part. No parts
// at all finds every present document.
// find: one query per object of [1] (_equal with "exact", else _like), merged in order of first
// appearance without repeats; the first failing query decides the answer.
//
// Sync reports: provision gives the collection a completion handler that sends the action named by
// "syncActionReceiverName" (untagged) on the action channel for every sync outcome:
//   success: {"success": "true", "message": <text>}
//   failure: the text {'success':'false','message':'<text>'} with \ and ' in the text escaped
// The name is reserved on the channel, so a deep link cannot pose as a sync report. Without a
// receiver name no report is sent. The handler holds the channel (not the plug-in): the channel must
// outlive the facade's collections.
//
// Threads: the shell calls the actions on the main thread; each returns at once, hands its work to
// the command delegate's background runner, which runs it synchronously on operationQueue(), so no
// two actions' work overlaps. The work of the calls runs in the order the calls came (a page may
// provision and store without waiting for the first answer). Answers are sent from that queue. The
// sync reports come on whatever thread the store's sync completes on.

#include "platform/foundation/SerialQueue.h"
#include "platform/shell/CommandRecord.h"
#include "platform/shell/Plugin.h"
#include "platform/shell/PluginResult.h"

#include <functional>
#include <memory>
#include <mutex>

namespace qv {

class ActionChannel;
class Kovalt;

class StoragePlugin : public Plugin {
 public:
  // The label of the serial queue the initialisation hook makes.
  static constexpr const char* kOperationQueueLabel = "com.zelmora.kovalt.bridge";

  struct Options {
    // The store facade; null: Kovalt::sharedInstance() (the process's store, which main() sets up on
    // the app's environment), taken at each call. Must outlive the plug-in.
    Kovalt* kovalt = nullptr;
    // Where sync reports go; null: ActionChannel::shared(). Must outlive the facade's collections.
    ActionChannel* actionChannel = nullptr;
  };

  StoragePlugin();
  explicit StoragePlugin(Options options);
  ~StoragePlugin() override;

  // The base's set-up, then a new serial queue unless one was set before. Main thread.
  void pluginInitialize() override;

  // The queue every action's work runs on; null before pluginInitialize() unless one was set. An
  // action dispatched without one makes it then. Any thread.
  std::shared_ptr<SerialQueue> operationQueue() const;
  void setOperationQueue(std::shared_ptr<SerialQueue> queue);

  void provision(const CommandRecord& command);
  void isKeyGenRequired(const CommandRecord& command);
  void store(const CommandRecord& command);
  void advancedFind(const CommandRecord& command);
  void find(const CommandRecord& command);
  void findById(const CommandRecord& command);
  void sync(const CommandRecord& command);
  void replace(const CommandRecord& command);
  void remove(const CommandRecord& command);
  void localCount(const CommandRecord& command);
  void count(const CommandRecord& command);
  void isDirty(const CommandRecord& command);
  void dropTable(const CommandRecord& command);
  void closeDatabase(const CommandRecord& command);
  void markClean(const CommandRecord& command);
  void allDirty(const CommandRecord& command);
  void changePassword(const CommandRecord& command);
  void destroyDbFileAndKeychain(const CommandRecord& command);
  void clear(const CommandRecord& command);
  void change(const CommandRecord& command);
  void startTransaction(const CommandRecord& command);
  void commitTransaction(const CommandRecord& command);
  void rollbackTransaction(const CommandRecord& command);
  void fileInfo(const CommandRecord& command);
  void _isStoreEncrypted(const CommandRecord& command);

 private:
  class Work;
  struct PendingCalls;
  using Body = PluginResult (Work::*)() const;

  // Runs `body` for `command` on the background runner, then on the operation queue, after every
  // call that came before it, and answers what it returns (or 9 with -1 for an exception), exactly
  // once.
  void dispatch(const CommandRecord& command, Body body);
  std::shared_ptr<SerialQueue> queueForDispatch();

  Options options_;
  std::shared_ptr<PendingCalls> pending_;
  mutable std::mutex queueMutex_;
  std::shared_ptr<SerialQueue> operationQueue_;
};

}  // namespace qv
