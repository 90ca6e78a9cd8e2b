// The collection's document operations: add, find, count, replace, remove and change.

#include "Features/Kovalt/KovaltCollection.h"

#include "Features/Kovalt/KovaltCollectionSupport.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltQueryOperators.h"
#include "Features/Kovalt/KovaltQueue.h"
#include "Features/Kovalt/KovaltState.h"

namespace qv {

using kovalt_collection::countAnswer;
using kovalt_collection::failureLine;
using kovalt_collection::integerValue;
using kovalt_collection::reportFailedItems;

namespace {

// The lists a query part holds, for the find failure line: operator names and the field names of
// their entries (values stay out of the line).
std::string describeParts(const std::vector<KovaltQueryPart>& parts) {
  Value out = Value::array();
  for (const auto& part : parts) {
    Value fields = Value::object();
    auto add = [&](const char* name, const Value& list) {
      if (!list.is_array()) return;
      Value names = Value::array();
      for (const auto& entry : list)
        if (entry.is_object())
          for (auto it = entry.begin(); it != entry.end(); ++it) names.push_back(it.key());
      fields[name] = std::move(names);
    };
    for (const auto& row : KovaltQueryOperators::kRows) add(row.pageKey, part.list(row.op));
    if (part._ids().is_array()) fields["ids"] = part._ids().size();
    out.push_back(std::move(fields));
  }
  return describe(out);
}

// The document ids among `ids` (numbers or decimal texts); others are left out.
std::vector<std::int32_t> documentIds(const Value& ids) {
  std::vector<std::int32_t> out;
  if (ids.is_array())
    for (const auto& id : ids)
      if (const auto number = kovalt_collection::documentId(id)) out.push_back(*number);
  return out;
}

// The ids of found-document lists' first rows.
std::vector<std::int32_t> foundIds(const Value& found) {
  Value ids = Value::array();
  if (found.is_array())
    for (const auto& list : found)
      if (list.is_array() && !list.empty() && list[0].is_object()) ids.push_back(list[0].value(KOV_ALT_FIELD_ID, Value()));
  return documentIds(ids);
}

// True when the removal queries name one document at most (none, or one query by "_id"), so that
// the removal is one statement.
bool removesOneDocumentAtMost(const Value& queries) {
  if (!queries.is_array() || queries.empty()) return true;
  return queries.size() == 1 && queries[0].is_object() && queries[0].contains(KOV_ALT_FIELD_ID);
}

}  // namespace

// ---- Add -------------------------------------------------------------------------------------------

std::int64_t KovaltCollection::addData(const Value& documents, bool markDirty, const KovaltAddOptions* options,
                                       Error* error) {
  Value ids = Value::array();
  const std::int64_t stored = storeDocuments(documents, markDirty, options, error, ids);
  if (syncPolicy_ == 1 && !holdPushesForTransaction(documentIds(ids))) syncUpstreamAdd(ids);
  return stored;
}

std::int64_t KovaltCollection::storeDocuments(const Value& documents, bool markDirty, const KovaltAddOptions* options,
                                              Error* error, Value& ids) {
  std::int64_t stored = 0;
  ids = Value::array();
  runOperation("add", error, [&](KovaltQueue& queue, std::int64_t& code) {
    Error failure;
    bool rolledBack = false;
    const Value additional = options ? options->additionalSearchFields() : Value();
    ids = queue.store(documents, collectionName_, markDirty, additional, &failure, &rolledBack);
    if (!failure.domain.empty()) {
      code = failure.code;
      if (error) *error = std::move(failure);
    }
    // Ids whose rows were taken back again are not stored documents.
    if (rolledBack) ids = Value::array();
    stored = static_cast<std::int64_t>(ids.size());
  });
  return stored;
}

// ---- Find ------------------------------------------------------------------------------------------

std::optional<Value> KovaltCollection::findWithIds(const Value& ids, const KovaltQueryOptions* options, Error* error) {
  KovaltQueryPart part;
  part.set_ids(ids.is_array() ? ids : Value::array());
  return findWithQueryParts({part}, options, error);
}

std::optional<Value> KovaltCollection::findAllWithOptions(const KovaltQueryOptions* options, Error* error) {
  return findWithQueryParts({}, options, error);
}

std::optional<Value> KovaltCollection::findWithQueryParts(const std::vector<KovaltQueryPart>& parts,
                                                          const KovaltQueryOptions* options, Error* error) {
  std::optional<Value> result;
  runOperation("find", error, [&](KovaltQueue& queue, std::int64_t& code) {
    auto rows = syncPolicy_ == 2 ? queue.searchCollection(collectionName_, parts, options)
                                 : queue.searchCollection(collectionName_, parts, options, syncPolicy_);
    if (!rows) {
      std::string line =
          failureLine("KOV_ALT_INVALID_SEARCH_FIELD", KOV_ALT_INVALID_SEARCH_FIELD, collectionName_, queue.username());
      KovaltErrors::appendDetail(line, "currentQuery", describeParts(parts));
      KovaltErrors::appendDetail(line, "KovaltQueryOptions", options ? options->description() : "(null)");
      kovaltLogger().error(line);
      KovaltErrors::set(error, KOV_ALT_INVALID_SEARCH_FIELD);
      code = KOV_ALT_INVALID_SEARCH_FIELD;
      return;
    }
    // A stored text that no longer parses throws here; the answer stays empty.
    _changeJSONBlobToDictionary(options, *rows);
    result = std::move(rows);
  });
  return result;
}

// ---- Count -----------------------------------------------------------------------------------------

std::optional<std::int64_t> KovaltCollection::countAllDocumentsAndReturnError(Error* error) {
  return countWithQueryParts(nullptr, error);
}

std::optional<std::int64_t> KovaltCollection::countWithQueryParts(const std::vector<KovaltQueryPart>* parts,
                                                                  Error* error) {
  std::optional<std::int64_t> result = 0;
  runOperation("count", error, [&](KovaltQueue& queue, std::int64_t& code) {
    std::int64_t count = -1;
    if (parts && !parts->empty()) {
      KovaltQueryOptions countOnly;
      countOnly.set_count(true);
      auto answer = findWithQueryParts(*parts, &countOnly, error);
      // A statement that gave no row has no count.
      if (answer && answer->is_array() && !answer->empty()) count = integerValue((*answer)[0]).value_or(-1);
    } else {
      count = queue.count(collectionName_);
    }
    result = countAnswer(count, code);
  });
  return result;
}

// ---- Replace ---------------------------------------------------------------------------------------

std::optional<std::int64_t> KovaltCollection::replaceDocuments(const Value& documents, bool markDirty, Error* error,
                                                               bool syncRequired) {
  std::optional<std::int64_t> result = 0;
  runOperation("replace", error, [&](KovaltQueue& queue, std::int64_t& code) {
    Value failures = Value::array();
    const int replaced = queue.replaceDocument(documents, collectionName_, &failures, markDirty);
    if (replaced < 0) {
      reportFailedItems("KOV_ALT_REPLACE_DOCUMENTS_FAILURE", KOV_ALT_REPLACE_DOCUMENTS_FAILURE, collectionName_,
                        queue.username(), "failures count", "query failures", failures, error);
      code = KOV_ALT_REPLACE_DOCUMENTS_FAILURE;
      result = std::nullopt;
    } else {
      result = replaced;
    }
  });
  // After the operation's own record: the push runs operations of its own.
  if (syncPolicy_ == 1 && syncRequired) {
    Value ids = Value::array();
    if (documents.is_array())
      for (const auto& document : documents)
        ids.push_back(document.is_object() ? document.value(KOV_ALT_FIELD_ID, Value()) : Value());
    if (!holdPushesForTransaction(documentIds(ids))) syncUpstreamReplace(ids);
  }
  return result;
}

// ---- Remove ----------------------------------------------------------------------------------------

std::int64_t KovaltCollection::removeWithIds(const Value& ids, bool markDirty, Error* error) {
  Value found = Value::array();
  Value queries = Value::array();
  // The rows found are kept only for the removal push, and each find leaves nothing else behind but
  // its analytics record: without either, the finds are left out (they would double the call's time).
  const std::shared_ptr<KovaltState> state = this->state();
  const bool findFirst = syncPolicy_ == 1 || (state && state->_isAnalyticsEnabled());
  if (ids.is_array()) {
    for (const auto& id : ids) {
      // Kept for the removal push: each document's rows as they were before it went.
      if (findFirst) {
        if (auto rows = findWithIds(Value::array({id}), nullptr, nullptr); rows && rows->is_array() && !rows->empty())
          found.push_back(std::move(*rows));
      }
      queries.push_back(Value{{KOV_ALT_FIELD_ID, id}});
    }
  }
  bool undone = false;
  const std::int64_t removed = removeMatching(queries, markDirty, KovaltMatch::Exact, error, undone);
  if (syncPolicy_ == 1 && !undone && !holdPushesForTransaction(foundIds(found))) syncUpstreamRemove(found);
  return removed;
}

std::int64_t KovaltCollection::_removeWithQueries(const Value& queries, bool markDirty, KovaltMatch match,
                                                  Error* error) {
  // Under policy 1 the rows are found first, as removal by ids does, so that the push has the remote
  // id and revision of each document the queries remove.
  const Value found = syncPolicy_ == 1 ? foundListsForQueries(queries, match) : Value::array();
  bool undone = false;
  const std::int64_t removed = removeMatching(queries, markDirty, match, error, undone);
  if (syncPolicy_ == 1 && !undone && !holdPushesForTransaction(foundIds(found))) syncUpstreamRemove(found);
  return removed;
}

Value KovaltCollection::foundListsForQueries(const Value& queries, KovaltMatch match) {
  Value found = Value::array();
  if (!queries.is_array()) return found;
  for (const auto& query : queries) {
    if (!query.is_object()) continue;
    auto rows = findWithQueryParts({KovaltQueryPart::forRemovalQuery(query, match)}, nullptr, nullptr);
    if (!rows || !rows->is_array()) continue;
    for (auto& row : *rows) found.push_back(Value::array({std::move(row)}));
  }
  return found;
}

std::int64_t KovaltCollection::removeMatching(const Value& queries, bool markDirty, KovaltMatch match, Error* error,
                                              bool& undone) {
  std::int64_t total = 0;
  runOperation("remove", error, [&](KovaltQueue& queue, std::int64_t& code) {
    Value failed = Value::array();
    std::int64_t count = 0;
    undone = true;  // until the unit is kept
    // One unit: a delete or update that fails half-way takes back every removal before it. A query
    // that cannot run removes nothing; it is a failure of its own and stops nothing.
    // A document whose add is on the wire is kept as a removal: the adapter will hold it once the add
    // is answered, and the removal's push then deletes it there.
    std::function<bool(std::int32_t)> keepAsRemoval;
    if (const std::shared_ptr<KovaltState> state = this->state(); state && syncPolicy_ == 1)
      keepAsRemoval = [pushes = state->pushesInFlight(), user = queue.username(), this](std::int32_t id) {
        return pushes->isClaimed(user, collectionName_, KovaltPushesInFlight::Lane::Content, id);
      };
    auto removeAll = [&] {
      if (!queries.is_array()) return true;
      for (const auto& query : queries) {
        const int removed = queue.removeFromCollection(collectionName_, query, match, markDirty, keepAsRemoval);
        if (removed == KovaltQueue::kRemoveWriteFailed) return false;
        if (removed < 0) {
          failed.push_back(query);
        } else {
          count += removed;
        }
      }
      return true;
    };
    const KovaltQueue::Unit unit = queue.runAsOneUnit(removeAll, removesOneDocumentAtMost(queries));
    undone = unit != KovaltQueue::Unit::Kept;
    if (undone) {
      // Nothing of the call was kept: no query removed anything.
      failed = queries.is_array() ? queries : Value::array();
    } else {
      total = count;
    }
    if (!failed.empty()) {
      reportFailedItems("KOV_ALT_REMOVE_WITH_QUERIES_FAILURE", KOV_ALT_REMOVE_WITH_QUERIES_FAILURE, collectionName_,
                        queue.username(), "failures count", "query failures", failed, error);
      code = KOV_ALT_REMOVE_WITH_QUERIES_FAILURE;
    }
  });
  return total;
}

// ---- Change ----------------------------------------------------------------------------------------

std::int64_t KovaltCollection::changeData(const Value& items, const Value& replaceCriteria, bool addNew, bool markDirty,
                                          Error* error) {
  std::int64_t total = 0;
  // The pushes of the steps (policy 1), in their order: add (true) or replacement, and the ids. They
  // go once the call's changes are kept; a push must never send a change that is then taken back.
  std::vector<std::pair<bool, Value>> pushes;
  bool kept = false;
  runOperation("change", error, [&](KovaltQueue& queue, std::int64_t& code) {
    if (!items.is_array()) return;
    std::optional<Error> slot;         // the last failed find: the item is added instead, and the call goes on
    std::optional<Error> stepFailure;  // a replacement or add that failed: the call is taken back
    std::int64_t count = 0;
    const KovaltQueue::Unit unit = queue.runAsOneUnit([&] {
      for (const auto& item : items) {
        Value criteria = Value::object();
        if (item.is_object() && replaceCriteria.is_array()) {
          for (const auto& field : replaceCriteria) {
            if (!field.is_string()) continue;
            auto value = item.find(field.get_ref<const std::string&>());
            if (value != item.end()) criteria[field.get_ref<const std::string&>()] = *value;
          }
        }
        if (!criteria.empty()) {
          KovaltQueryPart part;
          part.set_equal(Value::array({criteria}));
          Error findError;
          auto rows = findWithQueryParts({part}, nullptr, &findError);
          if (!findError.domain.empty()) slot = std::move(findError);
          if (rows && rows->is_array() && !rows->empty()) {
            Value replacements = Value::array();
            Value ids = Value::array();
            for (const auto& row : *rows) {
              ids.push_back(row.value(KOV_ALT_FIELD_ID, Value()));
              replacements.push_back(Value{{KOV_ALT_FIELD_ID, ids.back()}, {KOV_ALT_FIELD_JSON, item}});
            }
            Error replaceError;
            auto replaced = replaceDocuments(replacements, markDirty, &replaceError, false);
            if (!replaceError.domain.empty()) {
              stepFailure = std::move(replaceError);
              return false;
            }
            if (replaced && *replaced >= 0) count += *replaced;
            pushes.emplace_back(false, std::move(ids));
            continue;
          }
        }
        if (addNew) {
          Error addError;
          Value ids;
          count += storeDocuments(Value::array({item}), markDirty, nullptr, &addError, ids);
          if (!addError.domain.empty()) {
            stepFailure = std::move(addError);
            return false;
          }
          pushes.emplace_back(true, std::move(ids));
        }
      }
      return true;
    });
    kept = unit == KovaltQueue::Unit::Kept;
    if (kept) {
      total = count;
    } else {
      if (!stepFailure) {  // the unit could not begin or end
        kovaltLogger().error(failureLine("KOV_ALT_PERSISTENT_STORE_FAILURE", KOV_ALT_PERSISTENT_STORE_FAILURE,
                                         collectionName_, queue.username()));
        stepFailure = KovaltErrors::make(KOV_ALT_PERSISTENT_STORE_FAILURE);
      }
      slot = std::move(stepFailure);
    }
    if (slot) {
      code = slot->code;
      if (error) *error = std::move(*slot);
    }
  });
  // After the operation's own record, as the steps would have pushed.
  if (syncPolicy_ == 1 && kept) {
    std::vector<std::int32_t> changed;
    for (const auto& step : pushes) {
      const std::vector<std::int32_t> ids = documentIds(step.second);
      changed.insert(changed.end(), ids.begin(), ids.end());
    }
    if (!holdPushesForTransaction(changed))
      for (const auto& [isAdd, ids] : pushes) isAdd ? syncUpstreamAdd(ids) : syncUpstreamReplace(ids);
  }
  return total;
}

}  // namespace qv
