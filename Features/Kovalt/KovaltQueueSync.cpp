// The operation queue's sync write-back: a downstream reply's changes (applyRemoteChanges) and the
// adapter's confirmations of pushes and removals (confirmPushes, confirmRemoval), each written in one
// piece of work on the operation queue.

#include "Features/Kovalt/KovaltQueue.h"

#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltState.h"
#include "Features/Kovalt/Storage/KovaltIndexer.h"
#include "Features/Kovalt/Storage/KovaltSQLLite.h"
#include "Features/Kovalt/Storage/KovaltSchema.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace qv {

namespace {

// The reply's list a change came from, for log lines.
const char* remoteChangeList(KovaltRemoteChange::Kind kind) {
  switch (kind) {
    case KovaltRemoteChange::Kind::Remove:
      return "deletedDocIDs";
    case KovaltRemoteChange::Kind::Add:
      return "newDocs";
    case KovaltRemoteChange::Kind::Modify:
      return "modifiedDocs";
  }
  return "";
}

// The text a remote id becomes in its column (the column keeps text; an integer becomes its
// decimal digits), or nullopt when that text is not known here (a number of another kind, ...).
std::optional<std::string> remoteIdColumnText(const Value& remoteId) {
  if (remoteId.is_string()) return remoteId.get<std::string>();
  if (remoteId.is_number_integer() && !remoteId.is_number_unsigned()) return std::to_string(remoteId.get<std::int64_t>());
  if (remoteId.is_number_unsigned() && remoteId.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return std::to_string(remoteId.get<std::uint64_t>());
  return std::nullopt;
}

}  // namespace

KovaltQueue::RemoteApply KovaltQueue::applyRemoteChanges(
    const std::string& collection, const std::vector<KovaltRemoteChange>& changes,
    const std::function<void(const KovaltRemoteChange&)>& unmatched) {
  return onQueue([&]() -> RemoteApply {
    if (!sqlLayer_) return RemoteApply::Failed;
    if (state_._isTransactionInProgress()) return RemoteApply::Refused;
    auto fail = [&](const KovaltRemoteChange* change) {
      std::string line = KovaltErrors::line("KOV_ALT_PERSISTENT_STORE_FAILURE", KOV_ALT_PERSISTENT_STORE_FAILURE);
      KovaltErrors::appendDetail(line, "collection name", collection);
      KovaltErrors::appendDetail(line, "accessor username", username_);
      if (change) {
        KovaltErrors::appendDetail(line, "downstream list", remoteChangeList(change->kind));
        KovaltErrors::appendDetail(line, "position", std::to_string(change->position));
      }
      KovaltErrors::appendDetail(line, "changes rolled back", std::to_string(changes.size()));
      kovaltLogger().error(line);
      return RemoteApply::Failed;
    };
    if (!sqlLayer_->startTransaction()) return fail(nullptr);

    // The document as a replacement of the local document `id`: its content without the revision
    // keys, which go to their columns.
    auto replaceWith = [&](std::int32_t id, const Value& document) {
      Value replacement{{KOV_ALT_FIELD_ID, id}};
      Value json = document;
      for (const char* column : {KOV_ALT_FIELD_REMOTE_ID, KOV_ALT_FIELD_REMOTE_REV_ID}) {
        if (auto it = json.find(column); it != json.end()) {
          replacement[column] = std::move(*it);
          json.erase(column);
        }
      }
      auto indexes = indexer_->findIndexesFromSchema(schemaFor(collection), json);
      replacement[KOV_ALT_FIELD_JSON] = std::move(json);
      return indexes && sqlLayer_->replace(replacement, collection, *indexes, false);
    };

    // Which present documents carry which remote id, read once and kept in step with every change
    // below, instead of a search of the table per change. Should a change store a remote id whose
    // column text cannot be told here, the rest of the reply asks the table again.
    auto carriers = sqlLayer_->idsByRemoteId(collection);
    // A new document's columns are written only when it has both revision keys; a replacement's
    // remote id whenever it has one.
    auto track = [&](const Value& document, std::int32_t id, bool stored) {
      auto it = document.find(KOV_ALT_FIELD_REMOTE_ID);
      if (!carriers || it == document.end() || it->is_null()) return;
      if (stored && !document.contains(KOV_ALT_FIELD_REMOTE_REV_ID)) return;
      if (const auto key = remoteIdColumnText(*it)) {
        auto& ids = (*carriers)[*key];
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.insert(std::upper_bound(ids.begin(), ids.end(), id), id);
      } else {
        carriers.reset();
      }
    };

    for (const auto& change : changes) {
      std::optional<std::vector<std::int32_t>> local = std::vector<std::int32_t>();
      if (!change.remoteId.empty()) {
        if (carriers) {
          auto it = carriers->find(change.remoteId);
          if (it != carriers->end()) local = it->second;
        } else {
          local = sqlLayer_->idsWithRemoteId(collection, change.remoteId);
        }
      }
      bool ok = local.has_value();  // false: the documents carrying it could not be read
      if (ok && local->empty()) {
        if (change.kind == KovaltRemoteChange::Kind::Add) {
          const std::int64_t id = storeObject(change.document, collection, false, Value());
          ok = id > 0;
          if (ok) track(change.document, static_cast<std::int32_t>(id), true);
        } else if (unmatched) {
          unmatched(change);
        }
      } else if (ok) {
        for (const std::int32_t id : *local) {
          // Each row was just read inside this transaction: anything but one row changed is a failure.
          ok = change.kind == KovaltRemoteChange::Kind::Remove ? sqlLayer_->deleteFromCollection(collection, id) == 1
                                                               : replaceWith(id, change.document);
          if (!ok) break;
        }
        // A removal takes them out for good; a replacement keeps them under the same remote id,
        // unless its column text is one that cannot be told here.
        if (ok && carriers && change.kind == KovaltRemoteChange::Kind::Remove) carriers->erase(change.remoteId);
        if (ok && change.kind != KovaltRemoteChange::Kind::Remove)
          for (const std::int32_t id : *local) track(change.document, id, false);
      }
      if (!ok) {
        finishImplicitTransaction(true);
        return fail(&change);
      }
    }
    return finishImplicitTransaction(false) ? RemoteApply::Applied : fail(nullptr);
  });
}

bool KovaltQueue::confirmPushes(const std::string& collection, std::vector<KovaltPushConfirmation>& confirmations) {
  using Outcome = KovaltPushConfirmation::Outcome;
  return onQueue([&] {
    for (auto& confirmation : confirmations) confirmation.outcome = Outcome::Failed;
    if (state_._isTransactionInProgress()) return false;
    if (!sqlLayer_ || confirmations.empty()) return true;
    if (!sqlLayer_->startTransaction()) return true;
    // The documents as they are now, read inside the transaction that writes them, a run at a time
    // (each id is one term of the find's condition, which the engine bounds in depth).
    constexpr std::size_t kReadRun = 256;
    for (std::size_t begin = 0; begin < confirmations.size(); begin += kReadRun) {
      const std::size_t end = std::min(confirmations.size(), begin + kReadRun);
      KovaltQueryPart part;
      Value ids = Value::array();
      for (std::size_t i = begin; i < end; ++i) ids.push_back(confirmations[i].id);
      part.set_ids(std::move(ids));
      const std::optional<Value> rows = sqlLayer_->findWithQueryParts({part}, collection, nullptr);
      if (!rows || !rows->is_array()) continue;  // all of the run stay Failed
      std::map<std::int32_t, const Value*> stored;
      for (const auto& row : *rows)
        if (row.is_object()) stored.emplace(row.value(KOV_ALT_FIELD_ID, Value(-1)).get<std::int32_t>(), &row);
      for (std::size_t i = begin; i < end; ++i) {
        KovaltPushConfirmation& confirmation = confirmations[i];
        auto found = stored.find(confirmation.id);
        if (found == stored.end()) {
          // Not present: removed since the push left, or gone altogether.
          const KovaltRowWrite removal = sqlLayer_->confirmPushOfRemoval(collection, confirmation.id,
                                                                        confirmation.remoteId, confirmation.remoteRev);
          if (removal != KovaltRowWrite::Failed)
            confirmation.outcome = removal == KovaltRowWrite::Done ? Outcome::Removed : Outcome::Gone;
          continue;
        }
        const Value json = found->second->value(KOV_ALT_FIELD_JSON, Value());
        Value current;
        if (!json.is_binary() || !parseJSON(std::string(json.get_binary().begin(), json.get_binary().end()), &current))
          continue;
        const bool changed = current != confirmation.pushedJson;
        if (sqlLayer_->confirmPush(collection, confirmation.id, confirmation.remoteId, confirmation.remoteRev, changed))
          confirmation.outcome = changed ? Outcome::StillDirty : Outcome::Clean;
      }
    }
    if (!finishImplicitTransaction(false))
      for (auto& confirmation : confirmations) confirmation.outcome = Outcome::Failed;
    return true;
  });
}

std::optional<KovaltRowWrite> KovaltQueue::confirmRemoval(const std::string& collection, std::int32_t docId,
                                                          bool onlyWithoutRemoteId) {
  return onQueue([&]() -> std::optional<KovaltRowWrite> {
    if (state_._isTransactionInProgress()) return std::nullopt;
    return sqlLayer_ ? sqlLayer_->deleteRemoval(collection, docId, onlyWithoutRemoteId) : KovaltRowWrite::Failed;
  });
}

}  // namespace qv
