#pragma once
// The SQL layer of one store user: the collections' tables inside the user's encrypted database
// file, and every statement that writes or reads them.
//
// File format. One table per collection, named after the collection, with the columns
//   _id INTEGER primary key autoincrement      the document's number, never reused
//   one column per (additional) search field   the field's values in the index value encoding
//                                              (TEXT for "string", REAL for "number",
//                                              INTEGER for "integer" and "boolean")
//   json BLOB                                  the document as compact UTF-8 JSON, stored as text
//                                              (files of earlier versions hold it as a blob; both read)
//   _dirty REAL default 0                      0, or the time of the last local change (Unix seconds,
//                                              on the clock of the options)
//   _deleted INTEGER default 0                 1 while a local removal waits to be pushed
//   _operation TEXT                            "add", "store", "replace", "remove", or "" once clean
//   _remote_id TEXT, _remote_rev TEXT          only for sync policies other than 2
//
// Search indexes, made by provision() beside a new table and beside an existing one of the same
// layout (tables of earlier versions have none): per search column "kovalt_eq_<n>_<collection>_<field>"
// on the column and "kovalt_list_<n>_<collection>_<field>" on the rows whose column holds a list of
// values, and "kovalt_present_<n>_<collection>_" on _deleted (n: the collection name's length). They
// are not part of the layout that provisioning compares, hold nothing but what the table holds, and
// only make an equal match and the count faster: every answer is the same without them.
//
// Names in statements always go through the quoting helpers below; every value is bound.
//
// Threads: the operation queue calls the layer on its serial queue; clearTable() and the three
// transaction calls may also come from other threads. The layer holds no lock of its own: the
// connection manager's database queue orders the statements. Fields (the manager, the keyed flag)
// are written only by calls made on the operation queue.

#include "Features/Kovalt/Storage/KovaltDatabaseManager.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltQueryOptions.h"
#include "Features/Kovalt/KovaltQueryPart.h"
#include "Features/Kovalt/Storage/KovaltSchema.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/Sqlite.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

class KovaltSQLLite {
 public:
  // Makes the layer and its connection manager for the user (which opens the user's file). Every
  // manager the layer makes later gets the same options; the change times of dirty rows come from
  // their clock.
  explicit KovaltSQLLite(std::string username, KovaltDatabaseManager::Options options = {});
  ~KovaltSQLLite();
  KovaltSQLLite(const KovaltSQLLite&) = delete;
  KovaltSQLLite& operator=(const KovaltSQLLite&) = delete;

  // ---- Name quoting -------------------------------------------------------------------------------
  // Each answers nullopt for a name that holds a NUL character (no statement is built from it).
  // A collection (table) name: between single quotes, single quotes doubled.
  static std::optional<std::string> quoteTableName(std::string_view name);
  // A column name in a create or insert column list: between single quotes, single quotes doubled.
  static std::optional<std::string> quoteCreateColumn(std::string_view name);
  // A column name in a set list, a select list, a sort or a condition: between square brackets, or,
  // when the name holds "]", between double quotes with double quotes doubled.
  static std::optional<std::string> quoteQueryColumn(std::string_view name);
  // The declared column type of a search field's type text ("string" -> TEXT, "number" -> REAL,
  // "integer" and "boolean" -> INTEGER); nullopt for any other text (matched exactly).
  static std::optional<std::string> columnTypeFor(std::string_view typeText);

  // ---- Tables -------------------------------------------------------------------------------------
  // Creates the collection's table for the schema and sync policy. Answers 0 when created, 1
  // (KOV_ALT_PROVISION_TABLE_EXISTS) when a table of the same layout exists (search field names
  // compared without regard to case, in any order), -2 when the existing table differs, -3 when the
  // file cannot be read with the key given (or without one), -1 on any other failure (an unknown
  // field type or a name that cannot be quoted included). A file that another process holds locked
  // past the busy timeout, or that is damaged or cut short, answers -1, never -3, and is left as it is.
  // With 0 or 1 the collection's missing search indexes are made (on a large table of an earlier
  // version this takes a while, once); an index that cannot be made changes no answer.
  int provision(const KovaltSchema& schema, const std::string& collection, int syncPolicy);
  // "drop table if exists"; true when it ran.
  bool dropTable(const std::string& collection);
  // Deletes every row, dirty and soft-deleted ones included, without change tracking.
  bool clearTable(const std::string& collection);

  // ---- Writing ------------------------------------------------------------------------------------
  // Adds a document. `indexes` maps field names to their values (arrays, written in the index value
  // encoding). With isAdd the row is "add" with _dirty = now, else "store" with _dirty 0. When the
  // object has both "_remote_id" and "_remote_rev", they go to their columns and out of the stored
  // JSON. Answers the new row's _id, or -1 (logged at trace level) when the insert or the JSON
  // serialisation (a non-finite number, invalid UTF-8) fails.
  std::int64_t store(const Value& jsonObject, const std::string& collection, const Value& indexes, bool isAdd);
  // The connection's last inserted row id (0 when there is none or no connection).
  std::int64_t getLastInsertedRowId();
  // Replaces the document {"_id", "json", optional "_remote_id", "_remote_rev"}. A missing or
  // soft-deleted document is refused (false, nothing changes). _operation becomes "replace" unless
  // it holds "add"; _dirty becomes now with markDirty, else 0. True when a row changed.
  bool replace(const Value& document, const std::string& collection, const Value& indexes, bool markDirty);
  // Removes the documents that a dictionary names: by its "_id" when it has one, else every present
  // document matching each of its entries (equal to the search value with KovaltMatch::Exact,
  // contained in it with KovaltMatch::Contains).
  // With markDirty a document that is not "add" is soft-deleted ("remove", _deleted 1, _dirty now);
  // otherwise (no change tracking, or never pushed) the row is deleted. Answers the count removed
  // (0 when nothing matched), or -1 when the query could not run: no such table or field, a value
  // holding a NUL character, a query that is not a dictionary, no manager. Nothing is removed then.
  // kRemoveWriteFailed when the delete or update of a matching row failed: the removal stops there,
  // and the rows it removed before stay removed until the caller's transaction is rolled back.
  // `keepAsRemoval` (when given) is asked for each "add" document that markDirty would delete: true
  // soft-deletes it like any other (its add is on the wire, and the removal must follow the add's
  // answer to the adapter).
  static constexpr int kRemoveWriteFailed = -2;
  int remove(const Value& query, const std::string& collection, bool markDirty, KovaltMatch match,
             const std::function<bool(std::int32_t)>& keepAsRemoval = nullptr);
  // Deletes one row for good: rows deleted, -1 on failure, 0 when the statement failed to prepare.
  std::int64_t deleteFromCollection(const std::string& collection, std::int32_t docId);
  // After a push: operation "remove" deletes the row; any other clears _dirty, _deleted and
  // _operation. Done when a row was deleted or changed; NoRow when none was (no such row, or a
  // statement that could not be prepared); Failed when the statement failed as it ran. Logged at
  // trace level unless Done.
  KovaltRowWrite markClean(std::int32_t docId, const std::string& collection, const std::string& operation);
  // After a push the adapter confirmed, in one statement (all or nothing): present document `docId`
  // takes the remote id and revision and is marked clean or, with `stillDirty` (its content changed
  // while the push was on the wire), stays dirty as a replacement from now. True when it changed.
  bool confirmPush(const std::string& collection, std::int32_t docId, const std::string& remoteId,
                   const std::string& remoteRev, bool stillDirty);
  // After a push the adapter confirmed for a document removed since (soft-deleted, waiting for its
  // removal's push): the row takes the remote id and revision and stays the removal it is.
  KovaltRowWrite confirmPushOfRemoval(const std::string& collection, std::int32_t docId, const std::string& remoteId,
                                      const std::string& remoteRev);
  // After a DELETE the adapter confirmed: the soft-deleted row `docId` goes for good. NoRow when
  // there is no such soft-deleted row (a present document with that id is left alone); with
  // onlyWithoutRemoteId also when the row carries a remote id.
  KovaltRowWrite deleteRemoval(const std::string& collection, std::int32_t docId, bool onlyWithoutRemoteId = false);

  // ---- Store file ---------------------------------------------------------------------------------
  // Deletes the store folder with every user's files. 0 when done or when there was no folder; -1
  // (logged at error level) when deleting failed.
  int destroyDbDirectory();
  // Keys the connection with a raw 256-bit key given as exactly 64 hexadecimal digits. Refuses (false)
  // an empty key or one of any other form without running anything; once the connection has been
  // keyed, answers true at once for any non-empty key. Otherwise answers true once the key
  // statement ran; the key is only known good when dbHasBeenKeyed() is then set. When the key check
  // fails because the file cannot be decrypted, the file may carry older cipher settings: the
  // connection is remade and upgraded. A key that opens the file neither way leaves a fresh
  // connection with that key, and provisioning then answers -3 until another key is given or the
  // layer is closed. A file that is busy (locked by another process), damaged or cut short is never
  // upgraded (the upgrade rewrites the file): the answer is true, the key stays unconfirmed, and the
  // statements that follow fail until the file reads again. The key is handed to the engine without
  // any copy in statement text, and never reaches a log line.
  bool setDatabaseKey(const SecretString& key);
  // The same for a key held in a plain string (the caller wipes its own copy).
  bool setDatabaseKey(const std::string& key);
  // True when the file does not hold the text "sqlite" anywhere (an encrypted file) or is empty;
  // false for a plain file or one that cannot be read.
  bool isStoreEncrypted();
  bool isOpen() const;
  // Why the connection manager (made now when there is none) holds no connection to the user's file:
  // the message of the failed open; nullopt when it holds one.
  std::optional<std::string> fileOpenFailure();
  // The manager's close answer (false without a manager); the manager is dropped and the keyed flag
  // cleared in every case.
  bool close();
  bool startTransaction();
  bool commitTransaction();
  bool rollbackTransaction();
  // The savepoint of one call inside an open transaction (KovaltDatabaseManager::beginSavepoint);
  // false without a manager.
  bool beginSavepoint();
  bool releaseSavepoint();
  bool rollbackToSavepoint();

  // ---- Reading ------------------------------------------------------------------------------------
  // Rows of the documents that match any of the parts (all present documents when there are none),
  // in the table's order (by _id) unless sorted, whether or not the search indexes exist,
  // or nullopt when the statement fails (a field without a column, a sort direction other than ASC or
  // DESC, no connection). Select list: "count(*)" with the options' count flag (the answer is then
  // one element, the count as text), else the filter's columns or "[_id], [json]".
  std::optional<Value> findWithQueryParts(const std::vector<KovaltQueryPart>& parts, const std::string& collection,
                                          const KovaltQueryOptions* options);
  // The same with every column of the table ("*") unless the count flag is set. The policy is unused.
  std::optional<Value> findWithQueryParts(const std::vector<KovaltQueryPart>& parts, const std::string& collection,
                                          const KovaltQueryOptions* options, int syncPolicy);
  // The builder itself with a given select list (trusted text made by this layer).
  std::optional<Value> findWithQueryParts(const std::vector<KovaltQueryPart>& parts, const std::string& collection,
                                          const KovaltQueryOptions* options, const std::string& selectStmnt);
  // The _id of every present (not soft-deleted) document whose _remote_id is `remoteId`, in _id
  // order; nullopt when the statement failed or could not be built.
  std::optional<std::vector<std::int32_t>> idsWithRemoteId(const std::string& collection, const std::string& remoteId);
  // idsWithRemoteId for every remote id at once, read in one pass: each text _remote_id of a present
  // document to the _ids carrying it, in _id order (a remote id that is not text matches no text).
  std::optional<std::unordered_map<std::string, std::vector<std::int32_t>>> idsByRemoteId(const std::string& collection);
  // Documents present; 0 when the statement fails.
  std::int64_t count(const std::string& collection);
  // Dirty rows, soft-deleted ones included; 0 when the statement fails.
  std::int64_t dirtyCount(const std::string& collection);
  // True when the row exists and its _dirty is above 0.
  bool isDirty(std::int32_t docId, const std::string& collection);
  // Rows {"_id", "json", "_operation", "_dirty"} of every dirty row, oldest change first; the rows read
  // so far when the statement fails (logged at trace level).
  Value allDirtyInCollection(const std::string& collection);
  // Rows {"_id", "_remote_id", "_remote_rev"} of every soft-deleted row still waiting for its push
  // (dirty, _deleted set), oldest change first; only tables of sync policies 0 and 1 have the
  // revision columns. The rows read so far when the statement fails (logged at trace level).
  Value dirtyRemovalsInCollection(const std::string& collection);

  // ---- Accessors ----------------------------------------------------------------------------------
  bool dbHasBeenKeyed() const { return dbHasBeenKeyed_; }
  const std::string& username() const { return username_; }
  KovaltDatabaseManager* dbMgr() const { return dbMgr_.get(); }

  // Checks a key's form: exactly 64 hexadecimal digits.
  static bool isRawKey(std::string_view key);

 private:
  KovaltDatabaseManager* ensureManager();
  std::shared_ptr<KovaltDatabaseManager> sharedManager() const;
  SqliteStatus checkSetKeyWorked();
  // A failure to read that means the key (or its absence) does not open a file of whole pages, and
  // not a file that is busy, damaged or cut short.
  bool isWrongKey(const SqliteStatus& status);
  bool fileHasWholePages();
  void keyAccepted();
  struct RowState {
    bool exists = false;
    bool deleted = false;  // _deleted reads as a number other than 0
    bool added = false;    // _operation holds "add"
  };
  // One read of a row's removal and change-tracking state.
  RowState rowState(std::int32_t docId, const std::string& quotedTable);
  bool isAdded(std::int32_t docId, const std::string& quotedTable);
  // Makes the collection's search indexes when missing (logged at trace level when that fails).
  void createSearchIndexes(const std::string& collection, const Value& fields);
  bool validateExistingSchema(const std::string& schemaText, const std::string& collection,
                              const std::string& prefix, const std::string& suffix);

  // The change time to stamp on a row made dirty now: the options' clock, or the system clock.
  Date now() const;

  bool dbHasBeenKeyed_ = false;
  bool keyRefused_ = false;    // the last key given did not open the file; cleared by close
  bool keyUnchecked_ = false;  // a key was given but the file could not be read to check it (busy,
                               // damaged); cleared by close and by a later successful read
  KovaltDatabaseManager::Options options_;
  std::string username_;
  // Replaced only on the operation queue, under managerMutex_; callers from other threads take a
  // reference through sharedManager().
  mutable std::mutex managerMutex_;
  std::shared_ptr<KovaltDatabaseManager> dbMgr_;
};

}  // namespace qv
