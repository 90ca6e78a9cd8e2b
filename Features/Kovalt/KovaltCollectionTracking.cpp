// The collection's change tracking (dirty state, mark clean) and the operations on the collection
// as a whole (clear, remove).

#include "Features/Kovalt/KovaltCollection.h"

#include "Features/Kovalt/KovaltCollectionSupport.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltQueue.h"
#include "Features/Kovalt/KovaltState.h"


namespace qv {

using kovalt_collection::countAnswer;
using kovalt_collection::documentId;
using kovalt_collection::failureLine;
using kovalt_collection::integerValue;
using kovalt_collection::reportFailedItems;

namespace {

void logClearingFailure(const std::string& collection, const KovaltQueue& queue) {
  kovaltLogger().error(failureLine("KOV_ALT_ERROR_CLEARING_COLLECTION", KOV_ALT_ERROR_CLEARING_COLLECTION, collection,
                                   queue.username()));
}

}  // namespace

// ---- Dirty state -----------------------------------------------------------------------------------

bool KovaltCollection::isDirtyWithDocumentId(std::int32_t docId, Error* error) {
  bool dirty = false;
  runOperation("isDirty", error,
               [&](KovaltQueue& queue, std::int64_t&) { dirty = queue.isDirty(docId, collectionName_); });
  return dirty;
}

std::optional<std::int64_t> KovaltCollection::countAllDirtyDocumentsWithError(Error* error) {
  std::optional<std::int64_t> result = 0;
  runOperation("countAllDirty", error, [&](KovaltQueue& queue, std::int64_t& code) {
    result = countAnswer(queue.dirtyCount(collectionName_), code);
  });
  return result;
}

std::optional<Value> KovaltCollection::allDirtyAndReturnError(Error* error) {
  return _allDirtyWithDocuments(Value(), error);
}

std::optional<Value> KovaltCollection::_allDirtyWithDocuments(const Value& documents, Error* error) {
  std::optional<Value> result;
  runOperation("allDirty", error, [&](KovaltQueue& queue, std::int64_t&) {
    Value rows = queue.allDirtyInCollection(collectionName_);
    const bool filtered = documents.is_array() && !documents.empty();
    std::vector<std::int64_t> wanted;
    if (filtered)
      for (const auto& document : documents)
        if (document.is_object())
          if (auto id = integerValue(document.value(KOV_ALT_FIELD_ID, Value()))) wanted.push_back(*id);
    // Filled row by row, so a row whose JSON cannot be read leaves the rows kept before it.
    result = Value::array();
    for (auto& row : rows) {
      if (filtered) {
        const auto id = row.is_object() ? integerValue(row.value(KOV_ALT_FIELD_ID, Value())) : std::nullopt;
        if (!id || std::find(wanted.begin(), wanted.end(), *id) == wanted.end()) continue;
      }
      _changeJSONBlobToDictionary(row);
      result->push_back(std::move(row));
    }
  });
  return result;
}

std::int64_t KovaltCollection::markDocumentsClean(const Value& documents, Error* error) {
  std::int64_t marked = 0;
  runOperation("markClean", error, [&](KovaltQueue& queue, std::int64_t& code) {
    Value failed = Value::array();
    std::int64_t count = 0;
    // One unit: a statement that fails half-way takes back every document marked before it. A
    // document with no row to mark is a failure of its own and stops nothing.
    auto markAll = [&] {
      if (!documents.is_array()) return true;
      for (const auto& document : documents) {
        const auto id = document.is_object() ? documentId(document.value(KOV_ALT_FIELD_ID, Value())) : std::nullopt;
        const Value operation = document.is_object() ? document.value(KOV_ALT_FIELD_OPERATION, Value()) : Value();
        const std::string operationText = operation.is_string() ? operation.get<std::string>() : std::string();
        const KovaltRowWrite written =
            id ? queue.markClean(*id, collectionName_, operationText) : KovaltRowWrite::NoRow;
        if (written == KovaltRowWrite::Done) {
          ++count;
          continue;
        }
        failed.push_back(document);
        if (written == KovaltRowWrite::Failed) return false;
      }
      return true;
    };
    const KovaltQueue::Unit unit = queue.runAsOneUnit(markAll, !documents.is_array() || documents.size() <= 1);
    if (unit == KovaltQueue::Unit::Kept) {
      marked = count;
    } else {
      // Nothing of the call was kept: every document is still to be marked.
      failed = documents.is_array() ? documents : Value::array();
    }
    if (!failed.empty()) {
      reportFailedItems("KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED", KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED,
                        collectionName_, queue.username(), "failedDocs count", "failedDocs", failed, error);
      code = KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED;
    }
  });
  return marked;
}

// ---- The collection --------------------------------------------------------------------------------

bool KovaltCollection::clearCollectionWithError(Error* error) {
  bool cleared = false;
  runOperation("clear", error, [&](KovaltQueue& queue, std::int64_t& code) {
    // In the operation queue's order like every other write: straight to the connection it could
    // land inside another caller's unit and be taken back with it.
    cleared = queue.clearTable(collectionName_);
    if (!cleared) {
      logClearingFailure(collectionName_, queue);
      KovaltErrors::set(error, KOV_ALT_ERROR_CLEARING_COLLECTION);
      code = KOV_ALT_ERROR_CLEARING_COLLECTION;
    }
  });
  return cleared;
}

bool KovaltCollection::removeCollectionWithError(Error* error) {
  bool removed = false;
  const std::shared_ptr<KovaltState> state = this->state();
  runOperation(
      "removeCollection", error,
      [&](KovaltQueue& queue, std::int64_t& code) {
        if (!queue.dropTable(collectionName_)) {
          logClearingFailure(collectionName_, queue);
          KovaltErrors::set(error, KOV_ALT_ERROR_CLEARING_COLLECTION);
          code = KOV_ALT_ERROR_CLEARING_COLLECTION;
          return;
        }
        if (state) {
          state->_removeAccessor(collectionName_);
          // Its document ids are free again: answers still to come belong to documents that are gone.
          state->pushesInFlight()->forgetPlace({queue.username(), collectionName_});
        }
        removed = true;
      },
      [&](std::int64_t& code) {
        if (!state || !state->_isTransactionInProgress()) return false;
        kovaltLogger().error(KovaltErrors::line("KOV_ALT_TRANSACTION_FAILURE_DURING_REMOVE_COLLECTION",
                                                KOV_ALT_TRANSACTION_FAILURE_DURING_REMOVE_COLLECTION));
        KovaltErrors::set(error, KOV_ALT_TRANSACTION_FAILURE_DURING_REMOVE_COLLECTION);
        code = KOV_ALT_TRANSACTION_FAILURE_DURING_REMOVE_COLLECTION;
        return true;
      });
  return removed;
}

}  // namespace qv
