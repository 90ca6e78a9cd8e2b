// The collection's adapter sync: sync(), the downstream exchange and the upstream pushes.
//
// Requests are sent from the caller's thread; their completions run on the main loop and apply the
// reply through the collection's own operations (which wait for the store's operation queue). A
// completion keeps its collection alive (keptAlive) and catches everything: a reply never ends the
// process.

#include "Features/Kovalt/KovaltCollection.h"

#include "Features/Kovalt/KovaltCollectionSupport.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltDownstreamReply.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltPushesInFlight.h"
#include "Features/Kovalt/KovaltQueue.h"
#include "Features/Kovalt/KovaltState.h"
#include "platform/client/ResourceRequest.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/URL.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

using kovalt_collection::integerValue;

namespace {

constexpr char kSequenceIdKeyPrefix[] = "lastRemoteDownstreamSyncSeqID";
constexpr char kFirstSequenceId[] = "0";
constexpr char kAdapterNamePrefix[] = "/adapters/";
constexpr char kNoConfirmation[] = "Failed to complete sync. No confirmation from adapter";
constexpr char kDownstreamFailed[] = "Kovalt downstream sync failed with error : ";

// The first list under a reply key: reply[key][0] when that is an array whose first element is not
// null. Everything else ([], [null], [[null]], [[]], a missing key, another kind) means "none".
const Value* firstList(const Value& reply, const char* key) {
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_array() || it->empty()) return nullptr;
  const Value& first = (*it)[0];
  if (!first.is_array() || first.empty() || first[0].is_null()) return nullptr;
  return &first;
}

// A remote id, revision or sequence id as the adapter sent it: a text, or an integer in decimal.
std::optional<std::string> remoteText(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer() || value.is_number_unsigned()) return describe(value);
  return std::nullopt;
}

// The list text's entry for one document: the pair written as JSON, then every blank and line
// break taken out (the adapter reads the text in this form).
std::string pairText(const Value& remoteId, const Value& remoteRev) {
  std::string text = jsonText(Value{{KOV_ALT_FIELD_REMOTE_ID, remoteId}, {KOV_ALT_FIELD_REMOTE_REV_ID, remoteRev}});
  std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  return text;
}

// Documents read with one find when a push goes through its ids: bounds the rows held at once and
// the statement (each id is one term of its condition, and the engine refuses a condition about a
// thousand terms deep).
constexpr std::size_t kPushReadRun = 256;

// Whether a found row is dirty, from its "_dirty" column (a number as text, > 0 when dirty), or
// nullopt when the row does not carry it (a collection without a sync policy is found without it).
std::optional<bool> dirtyMark(const Value& row) {
  auto it = row.find(KOV_ALT_FIELD_DIRTY);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  char* end = nullptr;
  const double mark = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return std::nullopt;
  return mark > 0;
}

bool isDotSegment(std::string_view text) { return text == "." || text == ".."; }

std::string errorText(const std::optional<Error>& error) { return error ? error->localizedDescription() : ""; }

// The first sequence id asks for everything, as a missing one does, so it is only noted in memory
// when its request goes: an exchange costs one write of the defaults, made at its end. An exchange
// that does not store its reply's id (after the reply's commit) writes the noted one instead, so that
// the file holds the id the exchange asked from. The key is written as memory holds it: a reply that
// came in between may have replaced the id, and a destroyed store's id stays removed.
void writeFirstSequenceId(const std::shared_ptr<UserDefaults>& defaults, const std::string& key) {
  if (!defaults) return;
  if (std::optional<DefaultsObject> current = defaults->objectForKey(key))
    defaults->setObject(key, std::move(*current));
}

// A completion runs on the main loop: whatever it raises is logged there and goes no further.
template <typename Body, typename OnFailure>
void guarded(const Body& body, const OnFailure& onFailure) {
  try {
    body();
  } catch (const std::exception& e) {
    KovaltErrors::logException(e);
    onFailure(std::string(e.what()));
  } catch (...) {
    kovaltLogger().error("Exception: an exception of unknown kind");
    onFailure(std::string("an exception of unknown kind"));
  }
}

// The store user whose store is open on `state` now ("" when none).
std::string openUser(const std::shared_ptr<KovaltState>& state) {
  const std::shared_ptr<KovaltQueue> queue = state ? state->currentQueue() : nullptr;
  return queue ? queue->username() : std::string();
}

// The claim for one document's push (see KovaltPushesInFlight), or null when the document is not
// to be pushed now: a push of it is still on the wire (the registry notes it, so that it goes once
// that one is answered), or no store state is left.
std::shared_ptr<KovaltPushesInFlight::Claim> claimPush(const std::shared_ptr<KovaltState>& state,
                                                       const KovaltPushesInFlight::Place& place,
                                                       KovaltPushesInFlight::Lane lane, std::int64_t id) {
  if (!state) return nullptr;
  auto claim = state->pushesInFlight()->claim(place.first, place.second, lane, id);
  if (!claim) {
    kovaltLogger().trace("Upstream sync held back a document whose push is on the wire, collection: " + place.second +
                         ", _id: " + std::to_string(id));
  }
  return claim;
}

// The report of a push the adapter confirmed whose answer could not be kept in its store yet.
std::string notKept(const std::string& operation, const std::string& collection) {
  const char* what = operation == KOV_ALT_OP_ADD ? "add" : operation == KOV_ALT_OP_DELETE ? "remove" : "replace";
  return std::string("Upstream sync for ") + what + " confirmed by the adapter, not yet kept, collection " + collection;
}

}  // namespace

// What differs between the add and the replacement push.
struct KovaltCollection::PushKind {
  const char* operation;  // the change-log operation the push clears
  const char* urlSuffix;
  std::string (*confirmed)(const std::string& collection);
  std::string (*answeredWithError)(const std::string& collection, const std::string& description);
  std::string (*failedBeforeSending)(const std::string& collection, const std::string& description);
  Value (*body)(const Value& row);
};

// What the downstream reply needs of its request.
struct KovaltCollection::DownstreamExchange {
  std::string sequenceIdKey;
  std::weak_ptr<KovaltQueue> queue;  // the store the request was made for
  // The defaults that hold the first sequence id in memory only; null when the id was stored before.
  std::shared_ptr<UserDefaults> firstIdUnwritten;
};

// ---- Texts -----------------------------------------------------------------------------------------

std::string KovaltCollection::downstreamSequenceIdKey(const std::string& collection) {
  return std::string(kSequenceIdKeyPrefix) + "-" + collection;
}

std::string KovaltCollection::syncAddText(const Value& document) {
  if (!document.is_object()) throw InvalidArgumentException("A document that is not a dictionary cannot be pushed");
  std::string text = "{";
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (text.size() > 1) text += ',';
    text.append(it.key()).append(":").append(describe(it.value()));
  }
  return text + "}";
}

std::string KovaltCollection::syncReplaceText(const Value& document) {
  if (!document.is_object()) throw InvalidArgumentException("A document that is not a dictionary cannot be pushed");
  std::string text = "{";
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (text.size() > 1) text += ',';
    // Each half between its quotes, escaped as JSON: a quote or a backslash inside cannot end it.
    text.append(jsonText(Value(it.key()))).append(":").append(jsonText(Value(describe(it.value()))));
  }
  return text + "}";
}

// ---- Shared pieces ---------------------------------------------------------------------------------

std::shared_ptr<KovaltCollection> KovaltCollection::keptAlive() {
  if (auto self = weak_from_this().lock()) return self;
  auto copy = std::make_shared<KovaltCollection>(collectionName_);
  copy->searchFields_ = searchFields_;
  copy->additionalSearchFields_ = additionalSearchFields_;
  copy->reopened_ = reopened_;
  copy->syncPolicy_ = syncPolicy_;
  copy->syncAdapterPath_ = syncAdapterPath_;
  copy->completionHandler_ = completionHandler_;
  copy->state_ = state_;
  copy->boundToState_ = boundToState_;
  return copy;
}

std::string KovaltCollection::adapterURL(const std::string& suffix) const {
  if (!syncAdapterPath_) throw InvalidArgumentException("The collection " + collectionName_ + " has no sync adapter path");
  const std::string& path = *syncAdapterPath_;
  // The one rule for all four exchanges: an absolute adapter URL names its scheme, as the client's
  // absolute request texts do.
  return (ResourceClient::isAbsoluteURLText(path) ? path : kAdapterNamePrefix + path) + "/" + suffix;
}

void KovaltCollection::report(bool success, const std::string& message) const {
  if (!completionHandler_) return;
  // The handler is the caller's code: what it raises is logged here, never reported a second time.
  guarded([&] { completionHandler_(success, message); }, [](const std::string&) {});
}

// ---- sync ------------------------------------------------------------------------------------------

void KovaltCollection::sync() {
  if (syncPolicy_ == 0) {
    syncDownstream();
    return;
  }
  if (syncPolicy_ != 1) return;
  try {
    _writeBackUnwritten();
    Value adds = Value::array();
    Value replacements = Value::array();
    bool removals = false;
    if (auto dirty = allDirtyAndReturnError(nullptr)) {
      for (const auto& row : *dirty) {
        if (!row.is_object()) continue;
        const Value operation = row.value(KOV_ALT_FIELD_OPERATION, Value());
        const std::optional<std::int64_t> id = integerValue(row.value(KOV_ALT_FIELD_ID, Value()));
        if (!id.has_value() || !operation.is_string()) continue;
        const std::string idText = describe(Value(id.value()));
        const std::string& name = operation.get_ref<const std::string&>();
        if (name == KOV_ALT_OP_ADD) adds.push_back(idText);
        if (name == KOV_ALT_OP_UPDATE) replacements.push_back(idText);
        if (name == KOV_ALT_OP_DELETE) removals = true;
      }
    }
    syncUpstreamAdd(adds);
    syncUpstreamReplace(replacements);
    // A soft-deleted row is no longer answered by a find: its remote id and revision come from the
    // dirty removals themselves, each as a one-row list.
    if (removals) {
      Value lists = Value::array();
      if (auto rows = _allDirtyRemovals(nullptr))
        for (auto& row : *rows) lists.push_back(Value::array({std::move(row)}));
      syncUpstreamRemove(lists);
    }
  } catch (const std::exception& e) {
    DeviceLog::write(e.what());
    report(false, std::string("Kovalt sync failed with exception : ") + e.what());
  }
}

std::optional<Value> KovaltCollection::_allDirtyRemovals(Error* error) {
  std::optional<Value> result;
  runOperation("allDirty", error, [&](KovaltQueue& queue, std::int64_t&) {
    result = queue.dirtyRemovalsInCollection(collectionName_);
  });
  return result;
}

// ---- Downstream ------------------------------------------------------------------------------------

void KovaltCollection::syncDownstream() {
  std::shared_ptr<UserDefaults> firstIdUnwritten;
  try {
    const std::shared_ptr<KovaltState> state = this->state();
    std::shared_ptr<KovaltQueue> queue = state ? state->currentQueue() : nullptr;
    if (!queue) throw InternalInconsistencyException("The store is not open");

    DownstreamExchange exchange;
    exchange.sequenceIdKey = downstreamSequenceIdKey(collectionName_);
    exchange.queue = queue;
    std::string list = "[";
    if (auto documents = findAllWithOptions(nullptr, nullptr)) {
      for (const auto& row : *documents) {
        if (!row.is_object()) continue;
        auto remoteId = row.find(KOV_ALT_FIELD_REMOTE_ID);
        auto remoteRev = row.find(KOV_ALT_FIELD_REMOTE_REV_ID);
        if (remoteId == row.end() || remoteRev == row.end()) continue;
        if (list.size() > 1) list += ',';
        list += pairText(*remoteId, *remoteRev);
      }
    }
    list += ']';

    const std::shared_ptr<UserDefaults>& defaults = state->environment().userDefaults;
    std::optional<std::string> sequenceId = defaults->stringForKey(exchange.sequenceIdKey);
    if (!sequenceId) {
      sequenceId = kFirstSequenceId;
      if (defaults->setObjectInMemory(exchange.sequenceIdKey, Value(*sequenceId))) firstIdUnwritten = defaults;
      exchange.firstIdUnwritten = firstIdUnwritten;
    }

    ResourceRequest request(adapterURL("modifications/"), ResourceRequest::Method::Post, state->environment().client());
    request.setQueryParameter(collectionName_, "db_name");
    request.setQueryParameter(*sequenceId, "seqid");
    request.sendWithJSON(Value{{KOV_ALT_FIELD_JSON, list}},
                         [self = keptAlive(), exchange = std::move(exchange), pushes = state->pushesInFlight()](
                             const ResourceResponse& response, const std::optional<Error>& error) {
                           // Pushes answered before this reply are written back first: replies are
                           // applied in the order they came.
                           writeBackHeld(*pushes);
                           bool sequenceIdStored = false;
                           guarded(
                               [&] {
                                 if (error) {
                                   DeviceLog::write(errorText(error));
                                   self->report(false, kDownstreamFailed + errorText(error));
                                   return;
                                 }
                                 DeviceLog::write("Successfully fetched modifications data to client from DB");
                                 std::optional<KovaltDownstreamReply> reply =
                                     KovaltDownstreamReply::read(response.responseText());
                                 if (!reply) {
                                   self->report(false, kDownstreamFailed + std::string("the reply is not a JSON object"));
                                   return;
                                 }
                                 sequenceIdStored = self->applyDownstreamReply(exchange, *reply);
                               },
                               [&](const std::string& what) { self->report(false, kDownstreamFailed + what); });
                           if (!sequenceIdStored)
                             writeFirstSequenceId(exchange.firstIdUnwritten, exchange.sequenceIdKey);
                         });
  } catch (const std::exception& e) {
    writeFirstSequenceId(firstIdUnwritten, downstreamSequenceIdKey(collectionName_));
    DeviceLog::write(e.what());
    report(false, kDownstreamFailed + std::string(e.what()));
  }
}

bool KovaltCollection::applyDownstreamReply(const DownstreamExchange& exchange, KovaltDownstreamReply& downstream) {
  const Value& reply = downstream.json();
  const std::shared_ptr<KovaltState> state = this->state();
  const std::shared_ptr<KovaltQueue> queue = state ? state->currentQueue() : nullptr;
  if (!queue || queue != exchange.queue.lock()) {
    report(false, kDownstreamFailed + std::string("the store was closed"));
    return false;
  }

  auto skipped = [&](const char* list, std::size_t position, const char* why) {
    kovaltLogger().warn(std::string("Downstream sync skipped an element, collection: ") + collectionName_ +
                        ", list: " + list + ", position: " + std::to_string(position) + ", reason: " + why);
  };
  constexpr char kUnknownRemoteId[] = "no local document has this remote id";
  constexpr char kNotAnObject[] = "not the text of a JSON object";

  // The whole reply is gathered first and then applied, with its sequence id, as one change of the
  // store: a reply that fails half-way keeps nothing, so that the next exchange asks for it again.
  std::vector<KovaltRemoteChange> changes;
  std::string summary = "{deletedDocs : ";
  if (const Value* ids = firstList(reply, "deletedDocIDs")) {
    summary += std::to_string(ids->size());
    for (std::size_t i = 0; i < ids->size(); ++i) {
      const std::optional<std::string> remoteId = remoteText((*ids)[i]);
      if (!remoteId || remoteId->empty()) {
        skipped("deletedDocIDs", i + 1, kUnknownRemoteId);
        continue;
      }
      changes.push_back({KovaltRemoteChange::Kind::Remove, *remoteId, Value(), i + 1});
    }
  } else {
    summary += "0";
  }
  auto gatherDocuments = [&](KovaltDownstreamReply::DocumentList list, KovaltRemoteChange::Kind kind) {
    const char* key = KovaltDownstreamReply::key(list);
    const Value* texts = firstList(reply, key);
    if (!texts) {
      summary += "0";
      return;
    }
    summary += std::to_string(texts->size());
    for (std::size_t i = 0; i < texts->size(); ++i) {
      std::optional<Value> document = downstream.takeDocument(list, i);
      if (!document) {
        skipped(key, i + 1, kNotAnObject);
        continue;
      }
      const std::string remoteId = remoteText(document->value(KOV_ALT_FIELD_REMOTE_ID, Value())).value_or("");
      if (remoteId.empty() && kind == KovaltRemoteChange::Kind::Modify) {
        skipped(key, i + 1, kUnknownRemoteId);
        continue;
      }
      changes.push_back({kind, remoteId, std::move(*document), i + 1});
    }
  };
  summary += ",newDocs : ";
  gatherDocuments(KovaltDownstreamReply::DocumentList::New, KovaltRemoteChange::Kind::Add);
  summary += ",modifiedDocs : ";
  gatherDocuments(KovaltDownstreamReply::DocumentList::Modified, KovaltRemoteChange::Kind::Modify);
  summary += "}";

  // Without a usable sequence id the stored one stays: a blank one would make the next exchange
  // start from the beginning and fetch every document again.
  const auto lastSeqID = reply.find("lastSeqID");
  std::optional<std::string> sequenceId;
  if (lastSeqID != reply.end() && lastSeqID->is_array() && !lastSeqID->empty()) sequenceId = remoteText((*lastSeqID)[0]);
  if (sequenceId && sequenceId->empty()) sequenceId.reset();

  KovaltQueue::RemoteApply applied = KovaltQueue::RemoteApply::Failed;
  runOperation("sync", nullptr, [&](KovaltQueue& current, std::int64_t& code) {
    if (&current != queue.get()) {  // closed and another store opened since the check above
      code = KOV_ALT_DATABASE_NOT_OPEN;
      return;
    }
    applied = current.applyRemoteChanges(collectionName_, changes, [&](const KovaltRemoteChange& change) {
      skipped(change.kind == KovaltRemoteChange::Kind::Remove ? "deletedDocIDs" : "modifiedDocs", change.position,
              kUnknownRemoteId);
    });
    if (applied != KovaltQueue::RemoteApply::Applied) code = KOV_ALT_PERSISTENT_STORE_FAILURE;
  });
  if (applied == KovaltQueue::RemoteApply::Refused) {
    // A store-wide transaction belongs to its caller: applying the reply inside it would make the
    // server's changes part of a rollback.
    report(false, kDownstreamFailed + std::string("store transaction in progress"));
    return false;
  }
  if (applied != KovaltQueue::RemoteApply::Applied) {
    report(false, kDownstreamFailed + std::string("the reply could not be stored"));
    return false;
  }

  // Written only once the documents are kept. Should the process end before it is, the next
  // exchange fetches the same changes again, and applying them again adds nothing twice.
  if (sequenceId) {
    UserDefaults& defaults = state->environment().defaults();
    defaults.setString(exchange.sequenceIdKey, *sequenceId);
    defaults.synchronize();
  } else {
    kovaltLogger().warn("Downstream sync reply without a usable lastSeqID, the stored sequence id is kept, collection: " +
                        collectionName_);
  }
  report(true, summary);
  return sequenceId.has_value();
}

// ---- Upstream --------------------------------------------------------------------------------------

const KovaltCollection::PushKind& KovaltCollection::addPush() {
  static const PushKind kind{
      KOV_ALT_OP_ADD,
      "",
      [](const std::string& collection) { return "Upstream sync for add succeeded for collection " + collection; },
      [](const std::string&, const std::string& description) {
        return "Kovalt upstream sync add failed with error : " + description;
      },
      [](const std::string&, const std::string& description) {
        return "Kovalt upstream sync add failed with exception : " + description;
      },
      [](const Value& row) {
        return Value{{KOV_ALT_FIELD_JSON, KovaltCollection::syncAddText(row.value(KOV_ALT_FIELD_JSON, Value()))}};
      }};
  return kind;
}

const KovaltCollection::PushKind& KovaltCollection::replacePush() {
  static const PushKind kind{
      KOV_ALT_OP_UPDATE,
      "update",
      [](const std::string& collection) { return "Upstream sync for replace succeeded for collection " + collection; },
      [](const std::string& collection, const std::string& description) {
        return "Upstream sync for replace failed for collection " + collection + " with error - " + description;
      },
      [](const std::string& collection, const std::string& description) {
        return "Upstream sync for replace failed for collection " + collection + " with exception - " + description;
      },
      [](const Value& row) {
        return Value{{KOV_ALT_FIELD_JSON, KovaltCollection::syncReplaceText(row.value(KOV_ALT_FIELD_JSON, Value()))},
                     {"_id", row.value(KOV_ALT_FIELD_REMOTE_ID, Value(""))},
                     {"_rev", row.value(KOV_ALT_FIELD_REMOTE_REV_ID, Value(""))}};
      }};
  return kind;
}

KovaltPushesInFlight::Place KovaltCollection::place() const { return {openUser(state()), collectionName_}; }

void KovaltCollection::syncUpstreamAdd(const Value& ids) { pushUpstream(ids, addPush()); }

void KovaltCollection::syncUpstreamReplace(const Value& ids) { pushUpstream(ids, replacePush()); }

void KovaltCollection::pushUpstream(const Value& ids, const PushKind& kind) {
  if (!ids.is_array() || ids.empty()) return;
  try {
    const std::shared_ptr<KovaltState> state = this->state();
    // What the adapter confirmed earlier goes into the store before anything of it is sent again.
    _writeBackUnwritten();
    const KovaltPushesInFlight::Place pushedFor = place();
    const std::uint64_t generation = state ? state->pushesInFlight()->generation(pushedFor) : 0;
    // Sends one claimed dirty document (`found`: its rows as the find answered them); its answer
    // goes to writeBackHeld.
    auto send = [&](Value found, std::shared_ptr<KovaltPushesInFlight::Claim> claim) {
      const std::shared_ptr<ResourceClient> client = state->environment().client();
      ResourceRequest request(adapterURL(kind.urlSuffix), ResourceRequest::Method::Post, client);
      request.setQueryParameter(collectionName_, "db_name");
      const Value body = kind.body(found[0]);
      request.sendWithJSON(body, [self = keptAlive(), rows = std::move(found), &kind, claim = std::move(claim),
                                  pushes = state->pushesInFlight(), pushedFor, generation,
                                  // Not kept alive by its own pending completion: that would be a cycle.
                                  transport = std::weak_ptr<HttpTransport>(client->transport())](
                                     const ResourceResponse& response, const std::optional<Error>& error) {
        const std::string& name = self->collectionName();
        KovaltPushesInFlight::HeldAnswer answer{self, claim, {}, false, {}, pushedFor, generation,
                                                KovaltPushesInFlight::Lane::Content, kind.operation, {}};
        for (const auto& pushed : rows)
          if (const auto id = pushed.is_object() ? kovalt_collection::documentId(pushed.value(KOV_ALT_FIELD_ID, Value()))
                                                 : std::nullopt)
            answer.ids.push_back(*id);
        guarded(
            [&] {
              if (error) {
                answer.message = kind.answeredWithError(name, errorText(error));
                return;
              }
              const std::optional<Value> reply = response.responseJSON();
              std::optional<std::string> remoteId, remoteRev;
              if (reply && reply->is_object()) {
                if (auto it = reply->find(KOV_ALT_FIELD_REMOTE_ID); it != reply->end()) remoteId = remoteText(*it);
                if (auto it = reply->find(KOV_ALT_FIELD_REMOTE_REV_ID); it != reply->end()) remoteRev = remoteText(*it);
              }
              if (!remoteId || !remoteRev) {
                answer.message = kNoConfirmation;
                return;
              }
              for (const auto& pushed : rows) {
                const auto id = pushed.is_object()
                                    ? kovalt_collection::documentId(pushed.value(KOV_ALT_FIELD_ID, Value()))
                                    : std::nullopt;
                if (id)
                  answer.confirmations.push_back(
                      {*id, pushed.value(KOV_ALT_FIELD_JSON, Value()), *remoteId, *remoteRev});
              }
              answer.success = true;
              answer.message = kind.confirmed(name);
            },
            [&](const std::string& what) {
              answer.confirmations.clear();
              answer.success = false;
              answer.message = kind.answeredWithError(name, what);
            });
        // Written back and reported now, unless more answers wait on the loop right behind this one:
        // then the last of them writes the whole run back in one transaction. The block posted with
        // the first one held does it should none of them be a push's.
        const std::shared_ptr<HttpTransport> answering = transport.lock();
        const bool more = MainLoop::main().isCurrent() && answering && answering->answersWaiting() > 0;
        const bool first = pushes->hold(std::move(answer));
        if (!more) {
          writeBackHeld(*pushes);
        } else if (first) {
          MainLoop::main().post([pushes] { writeBackHeld(*pushes); });
        }
      });
    };
    std::size_t next = 0;
    while (next < ids.size()) {
      // A run of ids, each claimed before its document is read: a claim is given back only once its
      // answer has been written back, so a document read dirty here is not being confirmed at the
      // same time. The run's documents are then read with one find, not two reads per document.
      std::vector<std::pair<std::int32_t, std::shared_ptr<KovaltPushesInFlight::Claim>>> run;
      bool notANumber = false;
      for (; next < ids.size() && run.size() < kPushReadRun; ++next) {
        const auto number = kovalt_collection::documentId(ids[next]);
        if (!number) {
          notANumber = true;  // the ids before it still go
          next = ids.size();
          break;
        }
        if (auto claim = claimPush(state, pushedFor, KovaltPushesInFlight::Lane::Content, *number))
          run.emplace_back(*number, std::move(claim));
      }
      std::map<std::int32_t, Value> present;
      if (!run.empty()) {
        Value runIds = Value::array();
        for (const auto& claimed : run) runIds.push_back(claimed.first);
        if (std::optional<Value> rows = findWithIds(runIds, nullptr, nullptr); rows && rows->is_array())
          for (auto& row : *rows)
            if (const auto id = row.is_object() ? kovalt_collection::documentId(row.value(KOV_ALT_FIELD_ID, Value()))
                                                : std::nullopt)
              present.emplace(*id, std::move(row));
      }
      for (auto& [number, claim] : run) {
        auto found = present.find(number);
        // A find answers a row's dirty mark under the sync policies; without it (or without the
        // row: a soft-deleted document is dirty but not found) the document itself is asked.
        const std::optional<bool> marked = found != present.end() ? dirtyMark(found->second) : std::nullopt;
        if (!(marked ? *marked : isDirtyWithDocumentId(number, nullptr))) continue;
        if (found == present.end())
          throw InvalidArgumentException("Document " + std::to_string(number) + " is dirty but can no longer be found");
        send(Value::array({std::move(found->second)}), std::move(claim));
      }
      if (notANumber) throw InvalidArgumentException("A document id to push is not a number");
    }
  } catch (const std::exception& e) {
    DeviceLog::write(e.what());
    report(false, kind.failedBeforeSending(collectionName_, e.what()));
  }
}

void KovaltCollection::syncUpstreamRemove(const Value& documents) {
  if (!documents.is_array() || documents.empty()) return;
  try {
    const std::shared_ptr<KovaltState> state = this->state();
    _writeBackUnwritten();
    const KovaltPushesInFlight::Place pushedFor = place();
    const std::shared_ptr<KovaltPushesInFlight> pushes = state ? state->pushesInFlight() : nullptr;
    const std::uint64_t generation = pushes ? pushes->generation(pushedFor) : 0;
    // The soft-deleted rows as they are now, read once: a content push answered since the rows were
    // found may have brought a newer revision, which the DELETE must carry.
    std::optional<std::map<std::int32_t, Value>> removals;
    auto removalNow = [&](std::int32_t id) -> const Value* {
      if (!removals) removals = dirtyRemovalsNow(pushedFor);
      auto it = removals->find(id);
      return it != removals->end() ? &it->second : nullptr;
    };
    for (std::size_t i = 0; i < documents.size(); ++i) {
      const Value& list = documents[i];
      const Value* row = list.is_array() && !list.empty() && list[0].is_object() ? &list[0] : nullptr;
      const std::optional<std::int32_t> number =
          row ? kovalt_collection::documentId(row->value(KOV_ALT_FIELD_ID, Value())) : std::nullopt;
      std::shared_ptr<KovaltPushesInFlight::Claim> claim;
      if (number && pushes) {
        // The answer to the document's content push is still to come, and with it the revision the
        // DELETE needs: the removal goes once that answer has been written back.
        if (pushes->holdBackIfClaimed(pushedFor, KovaltPushesInFlight::Lane::Content, *number)) {
          kovaltLogger().trace("Upstream sync held back a removal whose document's push is on the wire, collection: " +
                               collectionName_ + ", _id: " + std::to_string(*number));
          continue;
        }
        claim = claimPush(state, pushedFor, KovaltPushesInFlight::Lane::Removal, *number);
        if (!claim) continue;
      }
      static const Value kNoRow = Value::object();
      const Value* now = number ? removalNow(*number) : nullptr;
      const Value& identity = now ? *now : row ? *row : kNoRow;
      const auto remoteId = remoteText(identity.value(KOV_ALT_FIELD_REMOTE_ID, Value()));
      if (!remoteId || remoteId->empty()) {
        kovaltLogger().warn("Upstream sync for remove skipped a document without a remote id, collection: " +
                            collectionName_ + ", position: " + std::to_string(i + 1));
        continue;
      }
      const std::string remoteRev = remoteText(identity.value(KOV_ALT_FIELD_REMOTE_REV_ID, Value())).value_or("");
      // "." and ".." stay as they are when encoded, and a client resolves them as steps up the
      // adapter's path: the DELETE would reach another resource. The adapter gave them; they are
      // not sent.
      if (isDotSegment(*remoteId) || isDotSegment(remoteRev)) {
        kovaltLogger().warn("Upstream sync for remove skipped a remote id or revision that is a path step, "
                            "collection: " + collectionName_ + ", position: " + std::to_string(i + 1));
        continue;
      }
      ResourceRequest request(adapterURL(percentEncode(*remoteId) + "/" + percentEncode(remoteRev)),
                              ResourceRequest::Method::Delete,
                              state ? state->environment().client() : ResourceClient::shared());
      request.setQueryParameter(collectionName_, "db_name");
      request.send([self = keptAlive(), number, claim, pushes, pushedFor, generation](
                       const ResourceResponse&, const std::optional<Error>& error) {
        KovaltPushesInFlight::HeldAnswer answer{self, claim, {}, false, {}, pushedFor, generation,
                                                KovaltPushesInFlight::Lane::Removal, KOV_ALT_OP_DELETE, {}};
        if (number) answer.ids.push_back(*number);
        guarded(
            [&] {
              if (error) {
                answer.message = "Kovalt upstream sync delete failed with error : " + errorText(error);
                return;
              }
              DeviceLog::write("Upstream sync for remove succeeded");
              if (number) answer.confirmations.push_back({*number, Value(), "", ""});
              answer.success = true;
              answer.message = "Upstream sync for remove succeeded for collection " + self->collectionName();
            },
            [&](const std::string& what) {
              answer.confirmations.clear();
              answer.success = false;
              answer.message = "Kovalt upstream sync delete failed with error : " + what;
            });
        if (!pushes) {
          self->report(answer.success, answer.message);
          return;
        }
        // Answers that came before this one are written back and reported first.
        pushes->hold(std::move(answer));
        writeBackHeld(*pushes);
      });
    }
  } catch (const std::exception& e) {
    DeviceLog::write(e.what());
    report(false, std::string("Upstream sync for remove failed with exception : ") + e.what());
  }
}

std::map<std::int32_t, Value> KovaltCollection::dirtyRemovalsNow(const KovaltPushesInFlight::Place& pushedFor) const {
  std::map<std::int32_t, Value> rows;
  const std::shared_ptr<KovaltState> state = this->state();
  const std::shared_ptr<KovaltQueue> queue = state ? state->currentQueue() : nullptr;
  if (!queue || queue->username() != pushedFor.first) return rows;
  for (auto& row : queue->dirtyRemovalsInCollection(collectionName_))
    if (const auto id = row.is_object() ? kovalt_collection::documentId(row.value(KOV_ALT_FIELD_ID, Value()))
                                        : std::nullopt)
      rows.emplace(*id, std::move(row));
  return rows;
}

// ---- Writing the adapter's answers back -----------------------------------------------------------

bool KovaltCollection::writeConfirmations(const KovaltPushesInFlight::Place& place,
                                          std::vector<KovaltPushConfirmation>& content,
                                          std::vector<KovaltPushConfirmation>& removals,
                                          const std::vector<std::int32_t>& unpushedRemovals) {
  using Outcome = KovaltPushConfirmation::Outcome;
  for (auto& confirmation : content) confirmation.outcome = Outcome::Failed;
  for (auto& confirmation : removals) confirmation.outcome = Outcome::Failed;
  if (content.empty() && removals.empty() && unpushedRemovals.empty()) return true;
  // Only the store that made the push: with another user's store open, or none, nothing is
  // written (and nothing is logged as a store failure: the answer waits for its own store).
  const std::shared_ptr<KovaltState> state = this->state();
  const std::shared_ptr<KovaltQueue> open = state ? state->currentQueue() : nullptr;
  if (!open || open->username() != place.first) return false;
  // A removal made while the document's first push was on the wire, whose push then did not go
  // through: nothing on the server carries the document, so its soft-deleted row goes for good.
  // (This belongs to the failed push's answer, not an operation of its own: no record.)
  for (const std::int32_t id : unpushedRemovals) open->confirmRemoval(collectionName_, id, true);
  if (content.empty() && removals.empty()) return true;
  bool refused = false;
  runOperation("markClean", nullptr, [&](KovaltQueue& queue, std::int64_t& code) {
    if (queue.username() != place.first) return;
    if (!content.empty() && !queue.confirmPushes(collectionName_, content)) refused = true;
    for (auto& confirmation : removals) {
      const std::optional<KovaltRowWrite> written = queue.confirmRemoval(collectionName_, confirmation.id);
      if (!written) {
        refused = true;
        continue;
      }
      confirmation.outcome = *written == KovaltRowWrite::Done    ? Outcome::Clean
                             : *written == KovaltRowWrite::NoRow ? Outcome::Gone
                                                                 : Outcome::Failed;
    }
    for (const auto* list : {&content, &removals}) {
      for (const auto& confirmation : *list) {
        if (confirmation.outcome == Outcome::Gone) {
          kovaltLogger().warn("Upstream sync confirmed a document that is no longer present, collection: " +
                              collectionName_ + ", _id: " + std::to_string(confirmation.id));
        } else if (confirmation.outcome == Outcome::Failed && !refused) {
          std::string line = KovaltErrors::line("KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED", KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED);
          KovaltErrors::appendDetail(line, "collection name", collectionName_);
          KovaltErrors::appendDetail(line, "accessor username", queue.username());
          KovaltErrors::appendDetail(line, "_id", std::to_string(confirmation.id));
          kovaltLogger().error(line);
          code = KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED;
        }
      }
    }
  });
  return !refused;
}

void KovaltCollection::writeBackHeld(KovaltPushesInFlight& pushes) {
  using Outcome = KovaltPushConfirmation::Outcome;
  using Lane = KovaltPushesInFlight::Lane;
  std::vector<KovaltPushesInFlight::HeldAnswer> held = pushes.takeHeld();
  // Consecutive answers of one collection of one store user are written back together.
  struct Run {
    std::size_t begin, end;
    std::vector<std::int64_t> followUp;  // documents to push again once the run is reported
  };
  std::vector<Run> runs;
  for (std::size_t begin = 0; begin < held.size();) {
    std::size_t end = begin + 1;
    while (end < held.size() && held[end].collection->collectionName_ == held[begin].collection->collectionName_ &&
           held[end].place == held[begin].place)
      ++end;
    runs.push_back({begin, end, {}});
    begin = end;
  }
  for (Run& run : runs) {
    KovaltCollection& collection = *held[run.begin].collection;
    const KovaltPushesInFlight::Place& place = held[run.begin].place;
    const std::uint64_t generation = pushes.generation(place);
    std::vector<KovaltPushConfirmation> content, removals;
    std::vector<std::int32_t> unpushed;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      auto& answer = held[i];
      if (answer.generation != generation) continue;  // its documents went with their table
      if (!answer.success && answer.lane == Lane::Content) unpushed.insert(unpushed.end(), answer.ids.begin(), answer.ids.end());
      for (auto& confirmation : answer.confirmations)
        (answer.lane == Lane::Content ? content : removals).push_back(confirmation);
    }
    collection.writeConfirmations(place, content, removals, unpushed);
    std::size_t nextContent = 0, nextRemoval = 0;
    std::vector<std::int64_t> answered;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      auto& answer = held[i];
      answered.insert(answered.end(), answer.ids.begin(), answer.ids.end());
      if (answer.generation != generation) {
        for (auto& confirmation : answer.confirmations) confirmation.outcome = Outcome::Gone;
        continue;
      }
      auto& written = answer.lane == Lane::Content ? content : removals;
      auto& next = answer.lane == Lane::Content ? nextContent : nextRemoval;
      for (auto& confirmation : answer.confirmations) confirmation.outcome = written[next++].outcome;
    }
    // Claims go back before anything is reported or pushed again: a handler that syncs at once sends
    // a failed push again, and a push held back while this answer was on its way goes now.
    for (std::size_t i = run.begin; i < run.end; ++i) {
      auto& answer = held[i];
      const bool kept = std::none_of(answer.confirmations.begin(), answer.confirmations.end(),
                                     [](const auto& c) { return c.outcome == Outcome::Failed; });
      if (answer.success && !kept) {
        for (const auto& confirmation : answer.confirmations) {
          KovaltPushesInFlight::Unwritten unwritten{place, answer.generation, answer.lane, confirmation,
                                                    answer.message, answer.collection};
          pushes.keepUnwritten(std::move(unwritten), answer.claim);
        }
        answer.message = notKept(answer.operation, collection.collectionName_);
        answer.success = false;
        continue;
      }
      if (answer.claim) answer.claim->release();
      for (const auto& confirmation : answer.confirmations)
        if (confirmation.outcome == Outcome::StillDirty || confirmation.outcome == Outcome::Removed)
          run.followUp.push_back(confirmation.id);
    }
    pushes.takeHeldBack(place, answered, run.followUp);
  }
  for (auto& answer : held) answer.collection->report(answer.success, answer.message);
  for (const Run& run : runs)
    if (!run.followUp.empty()) held[run.begin].collection->pushDirty(held[run.begin].place, run.followUp);
}

void KovaltCollection::_writeBackUnwritten() {
  const std::shared_ptr<KovaltState> state = this->state();
  if (!state) return;
  const KovaltPushesInFlight::Place here = place();
  const std::shared_ptr<KovaltPushesInFlight>& pushes = state->pushesInFlight();
  if (here.first.empty() || !pushes->hasUnwritten(here.first, &here.second)) return;
  writeBackTaken(pushes->takeUnwritten(here.first, &here.second));
}

void KovaltCollection::writeBackTaken(std::vector<KovaltPushesInFlight::Unwritten> taken) {
  using Outcome = KovaltPushConfirmation::Outcome;
  using Lane = KovaltPushesInFlight::Lane;
  const std::shared_ptr<KovaltState> state = this->state();
  if (!state || taken.empty()) return;
  KovaltPushesInFlight& pushes = *state->pushesInFlight();
  const KovaltPushesInFlight::Place place = taken.front().place;
  std::vector<KovaltPushConfirmation> content, removals;
  for (const auto& unwritten : taken)
    (unwritten.lane == Lane::Content ? content : removals).push_back(unwritten.confirmation);
  writeConfirmations(place, content, removals, {});
  std::size_t nextContent = 0, nextRemoval = 0;
  std::vector<std::int64_t> followUp, answered;
  std::vector<std::string> reports;
  for (auto& unwritten : taken) {
    const Outcome outcome =
        (unwritten.lane == Lane::Content ? content[nextContent++] : removals[nextRemoval++]).outcome;
    if (outcome == Outcome::Failed) {
      pushes.keepUnwritten(std::move(unwritten), nullptr);
      continue;
    }
    pushes.releaseUnwritten(unwritten);
    answered.push_back(unwritten.confirmation.id);
    if (outcome == Outcome::StillDirty || outcome == Outcome::Removed) followUp.push_back(unwritten.confirmation.id);
    kovaltLogger().info("Upstream sync kept a confirmation that had waited for its store, collection: " +
                        collectionName_ + ", _id: " + std::to_string(unwritten.confirmation.id));
    reports.push_back(std::move(unwritten.confirmedMessage));
  }
  pushes.takeHeldBack(place, answered, followUp);
  for (const auto& message : reports) report(true, message);
  if (!followUp.empty()) pushDirty(place, followUp);
}

void KovaltCollection::pushDirty(const KovaltPushesInFlight::Place& pushedFor, const std::vector<std::int64_t>& ids) {
  // Only into the store the documents belong to, while it is the open one.
  if (ids.empty() || place() != pushedFor) return;
  try {
    Value adds = Value::array();
    Value replacements = Value::array();
    std::vector<std::int64_t> missing;
    for (std::size_t begin = 0; begin < ids.size(); begin += kPushReadRun) {
      const std::size_t end = std::min(ids.size(), begin + kPushReadRun);
      Value run = Value::array();
      for (std::size_t i = begin; i < end; ++i) run.push_back(ids[i]);
      std::map<std::int64_t, Value> present;
      if (std::optional<Value> rows = findWithIds(run, nullptr, nullptr); rows && rows->is_array())
        for (auto& row : *rows)
          if (const auto id = row.is_object() ? integerValue(row.value(KOV_ALT_FIELD_ID, Value())) : std::nullopt)
            present.emplace(*id, std::move(row));
      for (std::size_t i = begin; i < end; ++i) {
        auto found = present.find(ids[i]);
        if (found == present.end()) {
          missing.push_back(ids[i]);
          continue;
        }
        if (!dirtyMark(found->second).value_or(false)) continue;
        const Value operation = found->second.value(KOV_ALT_FIELD_OPERATION, Value());
        if (operation == KOV_ALT_OP_ADD) adds.push_back(ids[i]);
        if (operation == KOV_ALT_OP_UPDATE) replacements.push_back(ids[i]);
      }
    }
    syncUpstreamAdd(adds);
    syncUpstreamReplace(replacements);
    if (!missing.empty()) {
      Value lists = Value::array();
      std::map<std::int32_t, Value> removals = dirtyRemovalsNow(pushedFor);
      for (const std::int64_t id : missing)
        if (auto it = removals.find(static_cast<std::int32_t>(id)); it != removals.end())
          lists.push_back(Value::array({std::move(it->second)}));
      syncUpstreamRemove(lists);
    }
  } catch (const std::exception& e) {
    DeviceLog::write(e.what());
    report(false, std::string("Kovalt sync failed with exception : ") + e.what());
  }
}

bool KovaltCollection::holdPushesForTransaction(const std::vector<std::int32_t>& ids) {
  const std::shared_ptr<KovaltState> state = this->state();
  if (!state || !state->_isTransactionInProgress()) return false;
  state->pushesInFlight()->holdForTransaction(keptAlive(), place(), ids);
  return true;
}

void KovaltCollection::_storeWideTransactionEnded(const std::shared_ptr<KovaltState>& state, bool committed) {
  if (!state) return;
  KovaltPushesInFlight& pushes = *state->pushesInFlight();
  std::vector<KovaltPushesInFlight::HeldForTransaction> held = pushes.takeHeldForTransaction();
  const std::string user = openUser(state);
  if (user.empty()) return;
  // Answers that waited for the transaction's end go in first, each through a collection of its
  // own name (the one that pushed it while it lives, else the open one, else a plain handle).
  std::vector<KovaltPushesInFlight::Unwritten> waiting = pushes.takeUnwritten(user, nullptr);
  while (!waiting.empty()) {
    const std::string name = waiting.front().place.second;
    std::vector<KovaltPushesInFlight::Unwritten> ofName;
    std::shared_ptr<KovaltCollection> collection;
    std::erase_if(waiting, [&](KovaltPushesInFlight::Unwritten& unwritten) {
      if (unwritten.place.second != name) return false;
      if (!collection) collection = unwritten.collection.lock();
      ofName.push_back(std::move(unwritten));
      return true;
    });
    if (!collection) collection = state->getCollectionWithName(name);
    if (!collection) collection = std::make_shared<KovaltCollection>(name, state);
    collection->writeBackTaken(std::move(ofName));
  }
  if (!committed) return;  // what the rollback took back is not sent
  for (const auto& changes : held) {
    if (changes.place.first != user) continue;
    changes.collection->pushDirty(changes.place, std::vector<std::int64_t>(changes.ids.begin(), changes.ids.end()));
  }
}

}  // namespace qv
