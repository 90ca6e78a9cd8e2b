/*
 * Runs the store's calls for one username as work handed to onQueue, around a SQL layer, an
 * indexer and a map of collection schemas that this work reads and changes. Writes go through
 * units: beginUnit and endUnit keep a stack of nested units, where the outermost is a transaction,
 * a nested batch is a savepoint, and a nested single write issues no SQL of its own; an open
 * store-wide transaction in the state counts as enclosing. close moves the SQL layer out, after
 * which each call answers its closed value (false, -1, nullopt, an empty array or a not-open
 * code). sqlMutex_ guards the pointer for sqlLayer(), which is read without going through the
 * queue.
 */
#include "Features/Kovalt/KovaltQueue.h"

#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltState.h"
#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "Features/Kovalt/Storage/KovaltIndexer.h"
#include "Features/Kovalt/Storage/KovaltSQLLite.h"
#include "Features/Kovalt/Storage/KovaltSchema.h"
#include "platform/client/SecurityHelper.h"

#include <cstdint>

namespace qv {

namespace {

// Off the queue: the revision columns come as bytes and leave as text ("" when the row has none).
void revisionColumnsAsText(Value& rows) {
  // A null or other non-array result is left as it is.
  if (!rows.is_array()) return;
  for (auto& row : rows) {
    if (!row.is_object()) continue;  // the count's text
    // Each of the two revision columns ends as text: bytes are copied, and anything else, null
    // included, becomes an empty string.
    for (const char* key : {KOV_ALT_FIELD_REMOTE_ID, KOV_ALT_FIELD_REMOTE_REV_ID}) {
      Value& column = row[key];
      if (column.is_binary()) {
        const auto& bytes = column.get_binary();
        // Each byte becomes one char, with no decoding; for example the bytes 0x61 0x62 give "ab".
        column = std::string(bytes.begin(), bytes.end());
      } else if (!column.is_string()) {
        column = std::string();
      }
    }
  }
}

// A unit's work that began or ended the store-wide transaction would take its own unit's changes with it.
void refuseInsideUnit(bool insideUnit) {
  // It throws rather than returning a code, so a unit whose work makes this call is rolled back by
  // unitOnQueue's catch before the exception goes on.
  if (insideUnit)
    throw InternalInconsistencyException("The store-wide transaction was begun or ended inside a store call's unit");
}

const char* storeFailureLabel(std::int64_t code) {
  // Only the invalid-structure code has its own label; every other code is logged as a persistent
  // store failure.
  return code == KOV_ALT_INVALID_JSON_STRUCTURE ? "KOV_ALT_INVALID_JSON_STRUCTURE" : "KOV_ALT_PERSISTENT_STORE_FAILURE";
}

// The SQL layer's part of the store's environment: where the files live, how long a statement waits
// for a lock, and the clock that stamps dirty rows.
KovaltDatabaseManager::Options databaseOptions(const KovaltEnvironment& environment) {
  // Only these three fields are taken from the environment; every other option keeps its default.
  KovaltDatabaseManager::Options options;
  options.busyTimeout = environment.busyTimeout;
  options.documentsFolder = environment.documentsFolder;
  options.clock = environment.clock;
  return options;
}

}  // namespace

// ---- Life cycle ------------------------------------------------------------------------------------

KovaltQueue::KovaltQueue(std::string username, KovaltState& state)
    : state_(state),
      username_(std::move(username)),
      sqlLayer_(std::make_shared<KovaltSQLLite>(username_, databaseOptions(state.environment()))),
      indexer_(std::make_unique<KovaltIndexer>()) {}

// Defined here, where KovaltIndexer is a complete type, so that the unique_ptr can delete it.
KovaltQueue::~KovaltQueue() = default;

std::shared_ptr<KovaltSQLLite> KovaltQueue::sqlLayer() const {
  // The copy is taken under the mutex, so a caller gets either the live layer or null once close
  // has moved it out; the copy keeps that layer object alive after close.
  std::lock_guard<std::mutex> lock(sqlMutex_);
  return sqlLayer_;
}

bool KovaltQueue::close() {
  // The state may hold the last reference; this call finishes before the queue goes.
  const std::shared_ptr<KovaltQueue> keepAlive = weak_from_this().lock();
  const bool closed = onQueue([&] {
    std::shared_ptr<KovaltSQLLite> layer;
    {
      std::lock_guard<std::mutex> lock(sqlMutex_);
      // Moving the layer out under the mutex makes sqlLayer() answer null from here on; the layer
      // itself is closed after the mutex is released.
      layer = std::move(sqlLayer_);
    }
    // A queue that was already closed answers false.
    const bool ok = layer ? layer->close() : false;
    indexer_.reset();
    jsonSchemas_.clear();
    return ok;
  });
  // The state forgets this queue whatever the close answered, after the queue work has finished.
  state_.clearCurrentQueue(this);
  return closed;
}

bool KovaltQueue::isOpen() {
  // Work on the queue reads sqlLayer_ without the mutex, since only close changes it, and close
  // does that on the queue.
  return onQueue([&] { return sqlLayer_ && sqlLayer_->isOpen(); });
}

std::optional<std::string> KovaltQueue::fileOpenFailure() {
  return onQueue([&] { return sqlLayer_ ? sqlLayer_->fileOpenFailure() : std::nullopt; });
}

bool KovaltQueue::isStoreEncrypted() {
  return onQueue([&] { return sqlLayer_ && sqlLayer_->isStoreEncrypted(); });
}

// ---- Collections -----------------------------------------------------------------------------------

int KovaltQueue::provisionCollection(const std::string& collection, const Value& searchFields,
                                     const Value& additionalSearchFields, int syncPolicy) {
  return onQueue([&]() -> int {
    if (!sqlLayer_) return KOV_ALT_PROVISION_TABLE_FAILURE;
    auto schema = std::make_shared<KovaltSchema>(searchFields, additionalSearchFields);
    // The schema is recorded before provisioning, so it replaces any earlier schema for the
    // collection even when the provision fails.
    jsonSchemas_[collection] = schema;
    return sqlLayer_->provision(*schema, collection, syncPolicy);
  });
}

bool KovaltQueue::dropTable(const std::string& collection) {
  // A closed queue answers false, as do clearTable and the dirty checks below.
  return onQueue([&] { return sqlLayer_ && sqlLayer_->dropTable(collection); });
}

bool KovaltQueue::clearTable(const std::string& collection) {
  return onQueue([&] { return sqlLayer_ && sqlLayer_->clearTable(collection); });
}

// ---- Documents -------------------------------------------------------------------------------------

bool KovaltQueue::finishImplicitTransaction(bool failed) {
  if (failed) {
    sqlLayer_->rollbackTransaction();
    return false;
  }
  // Success ends the unit as kept.
  if (sqlLayer_->commitTransaction()) return true;
  // The engine keeps a transaction whose COMMIT failed open; take it back so that the next batch
  // begins on a clean connection.
  sqlLayer_->rollbackTransaction();
  return false;
}

std::optional<KovaltQueue::UnitKind> KovaltQueue::beginUnit(bool singleWrite) {
  // A closed queue cannot begin a unit; the caller sees NotBegun.
  if (!sqlLayer_) return std::nullopt;
  // The flag changes only through work on this queue, and a unit holds the queue until it ends.
  const bool enclosed = !units_.empty() || state_._isTransactionInProgress();
  // For example: a three-document store with nothing open begins a Transaction; inside another
  // unit it takes a Savepoint; a one-document store inside a unit, or any store directly inside
  // the store-wide transaction, is a Statement and issues no SQL.
  const UnitKind kind = !enclosed ? UnitKind::Transaction : (singleWrite ? UnitKind::Statement : UnitKind::Savepoint);
  const bool begun = kind == UnitKind::Transaction ? sqlLayer_->startTransaction()
                     : kind == UnitKind::Savepoint ? sqlLayer_->beginSavepoint()
                                                   : true;
  // A failed BEGIN or SAVEPOINT pushes nothing, so the stack still matches what the engine has
  // open.
  if (!begun) return std::nullopt;
  units_.push_back(kind);
  return kind;
}

bool KovaltQueue::endUnit(UnitKind kind, bool keep) {
  // The innermost unit is the one being ended, so it is popped first, even on the early returns
  // below.
  units_.pop_back();
  if (!sqlLayer_) return false;  // closed under the unit: the connection took its changes with it
  // A Statement sends nothing to the engine: its writes stay in the enclosing transaction, and
  // keep alone decides the answer.
  if (kind == UnitKind::Statement) return keep;
  if (kind == UnitKind::Transaction) return finishImplicitTransaction(!keep);
  if (keep && sqlLayer_->releaseSavepoint()) return true;
  // A RELEASE that failed leaves the savepoint open; its changes go, the enclosing transaction stays.
  sqlLayer_->rollbackToSavepoint();
  return false;
}

KovaltQueue::Unit KovaltQueue::unitOnQueue(const std::function<bool()>& work, bool singleWrite) {
  const std::optional<UnitKind> kind = beginUnit(singleWrite);
  // unitOnQueue must already be running on the queue; runAsOneUnit is the entry that gets it
  // there.
  if (!kind) return Unit::NotBegun;
  bool keep = false;
  try {
    keep = work();
  } catch (...) {
    // The unit is ended as not kept before the exception leaves, so the stack and the engine do
    // not stay nested.
    endUnit(*kind, false);
    throw;
  }
  // Kept only when the work returned true and the end itself succeeded.
  return endUnit(*kind, keep) ? Unit::Kept : Unit::RolledBack;
}

KovaltQueue::Unit KovaltQueue::runAsOneUnit(const std::function<bool()>& work, bool singleWrite) {
  return onQueue([&] { return unitOnQueue(work, singleWrite); });
}

const KovaltSchema& KovaltQueue::schemaFor(const std::string& collection) const {
  // A collection with no provisioned schema gets an empty schema shared by all such lookups.
  static const KovaltSchema kNoSchema;
  auto found = jsonSchemas_.find(collection);
  return found != jsonSchemas_.end() ? *found->second : kNoSchema;
}

std::int64_t KovaltQueue::storeObject(const Value& document, const std::string& collection, bool isAdd,
                                      const Value& additionalIndexes) {
  auto indexes = indexer_->findIndexesFromSchema(schemaFor(collection), document);
  // The indexer answers nothing when the document does not fit the schema.
  if (!indexes) return KOV_ALT_INVALID_JSON_STRUCTURE;
  if (additionalIndexes.is_object())
    for (auto it = additionalIndexes.begin(); it != additionalIndexes.end(); ++it)
      KovaltIndexer::addIndexValue((*indexes)[it.key()], it.value());
  const std::int64_t id = sqlLayer_->store(document, collection, *indexes, isAdd);
  // Only a positive row id counts as stored; zero or a negative answer becomes the store-failure
  // code.
  return id > 0 ? id : KOV_ALT_PERSISTENT_STORE_FAILURE;
}

Value KovaltQueue::store(const Value& documents, const std::string& collection, bool isAdd,
                         const Value& additionalIndexes, Error* error, bool* rolledBack) {
  // Cleared before the queue work, so a call that fails early still reports no rollback.
  if (rolledBack) *rolledBack = false;
  return onQueue([&]() -> Value {
    Value ids = Value::array();
    // A closed store or a non-array batch answers an empty id list and sets the error.
    if (!sqlLayer_) {
      KovaltErrors::set(error, KOV_ALT_DATABASE_NOT_OPEN);
      return ids;
    }
    if (!documents.is_array()) {
      KovaltErrors::set(error, KOV_ALT_INVALID_JSON_STRUCTURE);
      return ids;
    }
    // Read once: the flag changes only through work on this queue, so it holds for the whole batch.
    const bool storeWide = state_._isTransactionInProgress();
    // Logs one line with the batch's context and sets the error code; numWorked is the number of
    // documents stored before the failure.
    auto fail = [&](std::int64_t code) {
      std::string line = KovaltErrors::line(storeFailureLabel(code), static_cast<std::int32_t>(code));
      KovaltErrors::appendDetail(line, "collection name", collection);
      KovaltErrors::appendDetail(line, "accessor username", username_);
      KovaltErrors::appendDetail(line, "numWorked", std::to_string(ids.size()));
      KovaltErrors::appendDetail(line, "markDirty", KovaltErrors::yesNo(isAdd));
      KovaltErrors::appendDetail(line, "additionalSearchFields", describe(additionalIndexes));
      KovaltErrors::appendDetail(line, "using transaction API", KovaltErrors::yesNo(storeWide));
      kovaltLogger().error(line);
      KovaltErrors::set(error, static_cast<std::int32_t>(code));
    };

    bool failed = false;
    auto storeAll = [&] {
      // Counts from 1, so the trace line reads as "position 2 of 5".
      std::size_t position = 0;
      for (const auto& document : documents) {
        ++position;
        const std::int64_t id = storeObject(document, collection, isAdd, additionalIndexes);
        if (id < 0) {
          fail(id);
          // Where in the batch it failed, never what the document holds.
          kovaltLogger().trace(std::string("Error: ") + storeFailureLabel(id) + ", object to store: position " +
                               std::to_string(position) + " of " + std::to_string(documents.size()) +
                               ", code: " + std::to_string(id));
          failed = true;
          // The first failure ends the batch; later documents are not tried.
          return false;
        }
        ids.push_back(id);
      }
      return true;
    };
    // Directly inside the caller's store-wide transaction the batch takes no savepoint: the documents
    // stored before a failure stay, and the caller's transaction decides.
    const bool callerDecides = storeWide && units_.empty();
    // For example, with three documents directly inside the store-wide transaction and a failure
    // at the second, the first stays stored, ids is [id1], and rolledBack stays false.
    const Unit unit = unitOnQueue(storeAll, documents.size() <= 1 || callerDecides);
    // The unit was not kept although every document stored, so the unit's own BEGIN, COMMIT,
    // RELEASE or a close under it failed.
    if (unit != Unit::Kept && !failed) fail(KOV_ALT_PERSISTENT_STORE_FAILURE);  // BEGIN, COMMIT or the like
    // Reported only where the queue ended the unit itself, not where the caller's transaction
    // decides.
    if (unit == Unit::RolledBack && rolledBack && !callerDecides) *rolledBack = true;
    // On failure, ids still lists the documents stored before it, including where the unit's
    // rollback took them back out.
    return ids;
  });
}

int KovaltQueue::replaceDocument(const Value& documents, const std::string& collection, Value* failures,
                                 bool markDirty) {
  return onQueue([&]() -> int {
    // A closed store or a non-array batch answers -1 and touches no failures list.
    if (!sqlLayer_ || !documents.is_array()) return -1;
    const KovaltSchema& schema = schemaFor(collection);
    int counter = 0;
    auto replaceAll = [&] {
      for (const auto& document : documents) {
        // A document that is not an object, or has no JSON field, gives the indexer a null JSON.
        const Value json = document.is_object() ? document.value(KOV_ALT_FIELD_JSON, Value()) : Value();
        auto indexes = indexer_->findIndexesFromSchema(schema, json);
        // An indexer failure ends the batch without adding the document to failures.
        if (!indexes) return false;
        if (!sqlLayer_->replace(document, collection, *indexes, markDirty)) {
          if (failures) {
            // The failures list is made on first use and gets the one document whose replace
            // failed.
            if (!failures->is_array()) *failures = Value::array();
            failures->push_back(document);
          }
          return false;
        }
        ++counter;
      }
      return true;
    };
    // As for the batch store: directly inside the caller's store-wide transaction, no savepoint.
    const bool callerDecides = state_._isTransactionInProgress() && units_.empty();
    const Unit unit = unitOnQueue(replaceAll, documents.size() <= 1 || callerDecides);
    // Any unit that is not kept answers -1, even when some documents were already replaced.
    return unit == Unit::Kept ? counter : -1;
  });
}

// The queue's constant equals the layer's, so a removal's result passes through unchanged.
static_assert(KovaltQueue::kRemoveWriteFailed == KovaltSQLLite::kRemoveWriteFailed);

int KovaltQueue::removeFromCollection(const std::string& collection, const Value& query, KovaltMatch match,
                                      bool markDirty, const std::function<bool(std::int32_t)>& keepAsRemoval) {
  // -1 when closed; otherwise the layer's own answer.
  return onQueue(
      [&] { return sqlLayer_ ? sqlLayer_->remove(query, collection, markDirty, match, keepAsRemoval) : -1; });
}

std::optional<Value> KovaltQueue::searchCollection(const std::string& collection,
                                                   const std::vector<KovaltQueryPart>& parts,
                                                   const KovaltQueryOptions* options) {
  return onQueue([&]() -> std::optional<Value> {
    // nullopt when closed, which a caller can tell apart from an empty result.
    if (!sqlLayer_) return std::nullopt;
    return sqlLayer_->findWithQueryParts(parts, collection, options);
  });
}

std::optional<Value> KovaltQueue::searchCollection(const std::string& collection,
                                                   const std::vector<KovaltQueryPart>& parts,
                                                   const KovaltQueryOptions* options, int syncPolicy) {
  auto rows = onQueue([&]() -> std::optional<Value> {
    if (!sqlLayer_) return std::nullopt;
    return sqlLayer_->findWithQueryParts(parts, collection, options, syncPolicy);
  });
  // Only this overload turns the revision columns into text, and it does so after the queue work,
  // on the caller's copy of the rows.
  if (rows) revisionColumnsAsText(*rows);
  return rows;
}

std::int64_t KovaltQueue::count(const std::string& collection) {
  // -1 when closed, as for dirtyCount.
  return onQueue([&]() -> std::int64_t { return sqlLayer_ ? sqlLayer_->count(collection) : -1; });
}

// ---- Change tracking -------------------------------------------------------------------------------

bool KovaltQueue::isDirty(std::int32_t docId, const std::string& collection) {
  return onQueue([&] { return sqlLayer_ && sqlLayer_->isDirty(docId, collection); });
}

std::int64_t KovaltQueue::dirtyCount(const std::string& collection) {
  return onQueue([&]() -> std::int64_t { return sqlLayer_ ? sqlLayer_->dirtyCount(collection) : -1; });
}

Value KovaltQueue::allDirtyInCollection(const std::string& collection) {
  // An empty array when closed, as for dirtyRemovalsInCollection.
  return onQueue([&] { return sqlLayer_ ? sqlLayer_->allDirtyInCollection(collection) : Value::array(); });
}

Value KovaltQueue::dirtyRemovalsInCollection(const std::string& collection) {
  Value rows =
      onQueue([&] { return sqlLayer_ ? sqlLayer_->dirtyRemovalsInCollection(collection) : Value::array(); });
  revisionColumnsAsText(rows);
  return rows;
}

KovaltRowWrite KovaltQueue::markClean(std::int32_t docId, const std::string& collection, const std::string& operation) {
  // NoRow when closed.
  return onQueue(
      [&] { return sqlLayer_ ? sqlLayer_->markClean(docId, collection, operation) : KovaltRowWrite::NoRow; });
}

// ---- Keys and passwords ----------------------------------------------------------------------------

bool KovaltQueue::setDatabaseKey(const SecretString& password) {
  return onQueue([&] {
    if (!sqlLayer_) return false;
    KovaltSecurityManager securityManager(username_, state_.environment().keychain);
    std::optional<std::string> unwrapped;
    {
      // The braces end the plain copy of the password once getDPK has answered.
      const PlainSecretText text(password.view());
      unwrapped = securityManager.getDPK(text.text());
    }
    // An empty unwrapped key counts as no key: nothing is applied and false is answered.
    if (unwrapped && !unwrapped->empty()) {
      const PlainSecretText dpk(std::move(*unwrapped));
      return sqlLayer_->setDatabaseKey(SecretString(dpk.text()));
    }
    const PlainSecretText text(password.view());
    // The trace carries the password's UTF-16 length and the two usernames, never its text.
    kovaltLogger().trace("Invalid password, pwd length: " + std::to_string(SecurityHelper::utf16Length(text.text())) +
                         ", security manager username: " + securityManager.username() + ", username: " + username_);
    return false;
  });
}

bool KovaltQueue::changePassword(const SecretString& oldPassword, const SecretString& newPassword,
                                 const std::string& username) {
  return onQueue([&] {
    if (!sqlLayer_) return false;
    // Uses the username passed in, not the queue's own, and leaves the open database's key as it
    // is.
    KovaltSecurityManager securityManager(username, state_.environment().keychain);
    const PlainSecretText oldText(oldPassword.view());
    const PlainSecretText newText(newPassword.view());
    return securityManager.changeOldPassword(oldText.text(), newText.text());
  });
}

// ---- Store-wide transaction ------------------------------------------------------------------------

int KovaltQueue::startStoreWideTransaction() {
  return onQueue([&]() -> int {
    // The nesting check comes first, so even a closed queue throws when called inside a unit.
    refuseInsideUnit(!units_.empty());
    if (!sqlLayer_) return KOV_ALT_DATABASE_NOT_OPEN;
    // No second BEGIN is issued while the flag is set.
    if (state_._isTransactionInProgress()) return KOV_ALT_TRANSACTION_IN_PROGRESS;
    const bool begun = sqlLayer_->startTransaction();
    // The flag follows BEGIN's result, so a failed start leaves no transaction marked active.
    state_.set_transactionActive(begun);
    return begun ? KOV_ALT_RC_OK : KOV_ALT_TRANSACTION_FAILURE;
  });
}

int KovaltQueue::commitStoreWideTransaction() { return endStoreWideTransaction(true); }

int KovaltQueue::rollbackStoreWideTransaction() { return endStoreWideTransaction(false); }

int KovaltQueue::endStoreWideTransaction(bool commit) {
  return onQueue([&]() -> int {
    refuseInsideUnit(!units_.empty());
    if (!sqlLayer_) return KOV_ALT_DATABASE_NOT_OPEN;
    if (!state_._isTransactionInProgress()) return KOV_ALT_NO_TRANSACTION_IN_PROGRESS;
    const bool ended = commit ? sqlLayer_->commitTransaction() : sqlLayer_->rollbackTransaction();
    // A COMMIT that failed leaves the engine's transaction open; nobody would end it any more.
    if (commit && !ended) sqlLayer_->rollbackTransaction();
    // The flag is cleared whether or not the end succeeded.
    state_.set_transactionActive(false);
    return ended ? KOV_ALT_RC_OK : KOV_ALT_TRANSACTION_FAILURE;
  });
}

// ---- The store -------------------------------------------------------------------------------------

int KovaltQueue::destroy() {
  return onQueue([&]() -> int {
    if (!sqlLayer_) return KOV_ALT_DATABASE_NOT_OPEN;
    KovaltSecurityManager securityManager(state_.environment().keychain);
    // The keys go first; when clearing them fails, the files are left in place.
    if (!securityManager.clearKeyChain()) return KOV_ALT_DESTROY_REMOVE_KEYS_FAILED;
    // The layer stays set after the directory is removed; the queue is not closed here.
    if (sqlLayer_->destroyDbDirectory() != 0) return KOV_ALT_DESTROY_REMOVE_FILE_FAILED;
    return KOV_ALT_RC_OK;
  });
}

}  // namespace qv
