/*
 * Carries each page command to the document store and sends back one answer per call. Each public
 * action passes a pointer to one of Work's members to dispatch. dispatch wraps the command into a
 * self-contained call, appends it to the shared PendingCalls deque and schedules a background
 * block. That block enters the serial operation queue and runs the oldest pending call. Work
 * checks the positional arguments, calls the Kovalt facade or one of its collections, and turns
 * the store's result and Error record into a PluginResult through the answer helpers. Any
 * exception is logged and answered with the persistent-store failure code.
 */
#include "Features/Kovalt/Bridge/StoragePlugin.h"

#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltAddOptions.h"
#include "Features/Kovalt/KovaltCollection.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltInternal.h"
#include "Features/Kovalt/KovaltOpenOptions.h"
#include "Features/Kovalt/KovaltQueryOperators.h"
#include "Features/Kovalt/KovaltQueryOptions.h"
#include "Features/Kovalt/KovaltQueryPart.h"
#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "common/ValueConversions.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/ActionChannel.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv {

namespace {

PluginResult succeeded(Value message) { return PluginResult::ok(std::move(message)); }
// The message is the bare integer code with Error status, so the page sees only a number.
PluginResult failed(std::int64_t code) { return PluginResult(CommandStatus::Error, Value(code)); }

// The store writes an error record only on failure, and every record it makes names a domain.
bool written(const Error& error) { return !error.domain.empty(); }

// A store answer that failed: the record's code, or -1 when the store caught an exception on its own
// side and wrote nothing.
PluginResult storeFailure(const Error& error) {
  // A record with a domain and code 5 answers Error with 5. A record with an empty domain answers
  // the persistent-store failure code, whatever its code field holds.
  return failed(written(error) ? error.code : KOV_ALT_PERSISTENT_STORE_FAILURE);
}

// Operations that answer YES or NO.
PluginResult answerDone(bool done, const Error& error) {
  // A written record wins even when done is true, so YES together with a record is still a
  // failure.
  if (written(error) || !done) return storeFailure(error);
  return succeeded(KOV_ALT_RC_OK);
}

// Operations that answer a value or nothing.
template <class T>
PluginResult answerValue(std::optional<T> value, const Error& error) {
  // Only an empty optional fails without a record; an engaged 0 is a success with 0.
  if (written(error) || !value) return storeFailure(error);
  return succeeded(Value(std::move(*value)));
}

// Rows go to the page as JSON, which has no form for bytes. A find whose filter leaves the stored
// document unparsed (under sync every column comes back, the document too, as the bytes it is kept
// as) gives the page the stored JSON text instead. Text that is not UTF-8 is a damaged document and
// raises, naming only its id.
Value storedDocumentsAsText(Value rows) {
  // Non-arrays, non-object rows and rows whose json is already parsed pass through untouched.
  if (!rows.is_array()) return rows;
  for (Value& row : rows) {
    if (!row.is_object()) continue;
    const auto json = row.find(KOV_ALT_FIELD_JSON);
    if (json == row.end() || !json->is_binary()) continue;
    const auto& bytes = json->get_binary();
    std::string text(bytes.begin(), bytes.end());
    // Checked before any replacement, so a damaged row aborts the whole answer. dispatch's call
    // catches the exception, logs it and answers failure.
    if (!isValidUTF8(text)) {
      const Value id = row.value(KOV_ALT_FIELD_ID, Value());
      // Only a numeric id is printed; any other id prints "?", so no stored content reaches the
      // message.
      throw InvalidArgumentException("The stored JSON of document " + (id.is_number() ? id.dump() : std::string("?")) +
                                     " is not UTF-8 text");
    }
    *json = std::move(text);
  }
  return rows;
}

// Finds: the rows found, their stored documents as the page can read them.
PluginResult answerRows(std::optional<Value> rows, const Error& error) {
  if (written(error) || !rows) return storeFailure(error);
  // Bytes become text only on success; a failure carries no rows.
  return succeeded(storedDocumentsAsText(std::move(*rows)));
}

// Counts that always come back: a count reached before a failure is still a failure.
PluginResult answerCount(std::int64_t count, const Error& error) {
  // A count of 3 with a written record answers the record's code and drops the 3.
  return written(error) ? storeFailure(error) : succeeded(count);
}

// replace and remove hand back the documents that failed when the record carries them.
PluginResult failedDocuments(const Error& error) {
  const auto docs = error.userInfo.find(KOV_ALT_ERROR_OBJ_KEY_DOCS);
  // The docs array is returned only with a written record and only if it is an array; a docs
  // object falls back to the code.
  if (written(error) && docs != error.userInfo.end() && docs->is_array()) {
    return PluginResult(CommandStatus::Error, *docs);
  }
  return storeFailure(error);
}

// The store-wide transaction: NO without a record is an answer of its own (status 1).
PluginResult answerTransaction(bool done, const Error& error) {
  // done true answers OK with the OK code. done false without a record answers OK with the
  // persistent-store failure code, not Error status.
  if (written(error)) return failed(error.code);
  return succeeded(done ? KOV_ALT_RC_OK : KOV_ALT_PERSISTENT_STORE_FAILURE);
}

// The failure report is not JSON: the peer reads it with single quotes, so a quote or backslash in
// the server's message must not end the text early.
std::string failureReportText(const std::string& message) {
  std::string escaped;
  escaped.reserve(message.size());
  // Only backslash and single quote are escaped; newlines and other characters pass as they are.
  // For example it's becomes it\'s, giving {'success':'false','message':'it\'s'}.
  for (char c : message) {
    if (c == '\\' || c == '\'') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "{'success':'false','message':'" + escaped + "'}";
}

// For example [{"greaterThanValue":[1],"x":5}] gives one part with a greaterThan list. [{"x":5}]
// gives no part, and [{"foo":[1]}] gives one part with no list. A non-array queries value gives an
// empty vector.
std::vector<KovaltQueryPart> advancedQueryParts(const Value& queries) {
  std::vector<KovaltQueryPart> parts;
  if (!queries.is_array()) return parts;
  for (const Value& query : queries) {
    if (!query.is_object()) continue;
    KovaltQueryPart part;
    bool hasList = false;
    for (const auto& [key, list] : query.items()) {
      if (!list.is_array()) continue;
      hasList = true;
      // A key matching no operator leaves hasList true, so the part is still added.
      if (const KovaltQueryOperatorRow* row = KovaltQueryOperators::forPageKey(key)) part.setList(row->op, list);
    }
    if (hasList) parts.push_back(std::move(part));
  }
  return parts;
}

// One query part matching `query` as a whole: equal to it, or (fuzzy) like it.
KovaltQueryPart wholeQueryPart(const Value& query, bool exact) {
  // The query is wrapped in a one-element array, so the whole object is the single value compared.
  KovaltQueryPart part;
  if (exact) {
    part.set_equal(Value::array({query}));
  } else {
    part.set_like(Value::array({query}));
  }
  return part;
}

}  // namespace

// The work of one call: reads the call's arguments, calls the store, builds the answer. Every
// refusal raises with a reason that names the action and the position or key, never the value.
class StoragePlugin::Work {
 public:
  // Holds references only. A Work lives for one call inside the dispatched call, whose own copy of
  // the command it reads.
  Work(const CommandRecord& command, Kovalt& kovalt, ActionChannel& channel)
      : command_(command), kovalt_(kovalt), channel_(channel) {}

  PluginResult provision() const {
    // Every argument and option check raises before any collection is built or opened.
    const std::string name = text(0);
    // A NUL would cut the name short on its way to the table; refused before any file is touched.
    if (name.find('\0') != std::string::npos) raise("the collection name holds a NUL character");
    const Value& fields = dictionary(1);
    const Value& opts = options(2);

    auto collection = std::make_shared<KovaltCollection>(name, kovalt_.state());
    collection->setSearchFields(fields);
    if (const Value* additional = option(opts, KOV_ALT_FLAG_ADDITIONAL_SEARCH_FIELDS, Kind::Dictionary)) {
      collection->setAdditionalSearchFields(*additional);
    }
    collection->set_dropFirst(flag(opts, KOV_ALT_FLAG_DROP_COLLECTION));

    KovaltOpenOptions openOptions;
    openOptions.username = optionText(opts, KOV_ALT_FLAG_USERNAME);
    openOptions.password = optionSecret(opts, KOV_ALT_FLAG_COLLECTION_PASSWORD);
    openOptions.analytics = flag(opts, KOV_ALT_FLAG_ANALYTICS);
    const std::int64_t policy = integer(opts, KOV_ALT_SYNC_POLICY);
    // An absent key reads 0 and gives 0, 1 gives 1, and any other value (-1, 5) gives 2.
    openOptions.syncPolicy = policy == 0 ? 0 : policy == 1 ? 1 : 2;
    openOptions.syncAdapterPath = optionText(opts, KOV_ALT_SYNC_ADAPTER);
    SecretString secureRandom = optionSecret(opts, KOV_ALT_FLAG_SECURE_RANDOM);
    // The random text is passed only when local key generation is off and the text is non-empty;
    // otherwise the default stays.
    if (!flag(opts, KOV_ALT_FLAG_LOCAL_KEYGEN) && !secureRandom.empty()) {
      openOptions.secureRandom = std::move(secureRandom);
    }
    const std::optional<std::string> receiver = optionText(opts, KOV_ALT_SYNC_ACTION_RECEIVER);

    // Looked up before the open, so a refused reopen can be told apart from a real failure.
    const bool alreadyOpen = kovalt_.getCollectionWithName(name) != nullptr;
    Error error;
    // syncReporter reserves the receiver name before the open runs, so the name stays reserved
    // even when the open fails.
    const bool opened = kovalt_.openCollections({collection}, openOptions, &error, syncReporter(receiver));
    // An open of a name already open answers NO without a record; the web content counts it a success.
    if (written(error) || (!opened && !alreadyOpen)) return storeFailure(error);
    return succeeded(collection->wasReopened() ? KOV_ALT_PROVISION_TABLE_EXISTS : KOV_ALT_RC_OK);
  }

  PluginResult isKeyGenRequired() const {
    const Value& user = argument(0);
    std::optional<std::string> username;
    // A null user leaves username empty; any other non-text value raises through text(0).
    if (!user.is_null()) username = text(0);
    KovaltSecurityManager securityManager(username, kovalt_.environment().keychain);
    return succeeded(securityManager.isKeyChainFullyPopulated() ? KOV_ALT_RC_JS_TRUE : KOV_ALT_RC_JS_FALSE);
  }

  PluginResult store() const {
    return withCollection([&](KovaltCollection& collection) {
      // The documents are passed as they are, without a kind check here.
      const Value& documents = argument(1);
      const Value& opts = options(2);
      KovaltAddOptions addOptions;
      if (const Value* additional = option(opts, KOV_ALT_FLAG_ADDITIONAL_SEARCH_FIELDS, Kind::Dictionary)) {
        addOptions.setAdditionalSearchFields(*additional);
      }
      Error error;
      const std::int64_t added = collection.addData(documents, flag(opts, KOV_ALT_FLAG_IS_ADD), &addOptions, &error);
      return answerCount(added, error);
    });
  }

  PluginResult advancedFind() const {
    return withCollection([&](KovaltCollection& collection) {
      // argument(1) is not kind-checked; a non-array yields no parts.
      const std::vector<KovaltQueryPart> parts = advancedQueryParts(argument(1));
      const KovaltQueryOptions queryOptions = findOptions(options(2));
      Error error;
      return answerRows(collection.findWithQueryParts(parts, &queryOptions, &error), error);
    });
  }

  PluginResult find() const {
    return withCollection([&](KovaltCollection& collection) {
      const Value& queries = list(1);
      const Value& opts = options(2);
      const KovaltQueryOptions queryOptions = findOptions(opts);
      const bool exact = flag(opts, KOV_ALT_FLAG_EXACT);
      Value merged = Value::array();
      // Rows are compared whole after the bytes-to-text step. If queries A and B both match
      // document 4, it appears once, in A's position.
      std::set<Value> seen;
      for (const Value& query : queries) {
        Error error;
        const std::optional<Value> rows =
            collection.findWithQueryParts({wholeQueryPart(query, exact)}, &queryOptions, &error);
        // The first failing query answers alone; rows gathered from earlier queries are dropped.
        if (written(error) || !rows) return storeFailure(error);
        for (Value& row : storedDocumentsAsText(std::move(*rows))) {
          if (seen.insert(row).second) merged.push_back(std::move(row));
        }
      }
      return succeeded(std::move(merged));
    });
  }

  PluginResult findById() const {
    return withCollection([&](KovaltCollection& collection) {
      Value found = Value::array();
      KovaltQueryPart part;
      // The same part is reused and set_ids replaces its ids on each pass. Rows are appended
      // without removing repeats, so ids [3,3] give document 3 twice.
      for (const Value& id : list(1)) {
        part.set_ids(Value::array({id}));
        Error error;
        // No query options are passed, so limit, offset, sort and filter do not apply.
        const std::optional<Value> rows = collection.findWithQueryParts({part}, nullptr, &error);
        if (written(error) || !rows) return storeFailure(error);
        for (const Value& row : *rows) found.push_back(row);
      }
      return succeeded(std::move(found));
    });
  }

  PluginResult sync() const {
    return withCollection([](KovaltCollection& collection) {
      // Answers OK as soon as sync() returns; outcomes arrive through the handler set at
      // provision.
      collection.sync();
      return succeeded(KOV_ALT_RC_OK);
    });
  }

  PluginResult replace() const {
    return withCollection([&](KovaltCollection& collection) {
      const Value& documents = argument(1);
      const bool refresh = flag(options(2), KOV_ALT_FLAG_IS_REFRESH);
      Error error;
      // The store receives the negation of isRefresh, so an absent flag passes true.
      const std::optional<std::int64_t> replaced = collection.replaceDocuments(documents, !refresh, &error);
      if (written(error) || !replaced) return failedDocuments(error);
      return succeeded(*replaced);
    });
  }

  PluginResult remove() const {
    return withCollection([&](KovaltCollection& collection) {
      const Value& queries = argument(1);
      const Value& opts = options(2);
      const bool erase = flag(opts, KOV_ALT_FLAG_IS_ERASE);
      const KovaltMatch match = flag(opts, KOV_ALT_FLAG_EXACT) ? KovaltMatch::Exact : KovaltMatch::Contains;
      Error error;
      // erase is passed negated, and exact picks Exact over Contains. A removed count comes back
      // only without a written record.
      const std::int64_t removed = collection._removeWithQueries(queries, !erase, match, &error);
      return written(error) ? failedDocuments(error) : succeeded(removed);
    });
  }

  PluginResult localCount() const {
    return withCollection([](KovaltCollection& collection) {
      Error error;
      return answerValue(collection.countAllDirtyDocumentsWithError(&error), error);
    });
  }

  PluginResult count() const {
    return withCollection([&](KovaltCollection& collection) {
      const Value& query = dictionary(1);
      const bool exact = flag(options(2), KOV_ALT_FLAG_EXACT);
      Error error;
      // An empty dictionary counts every document; any other dictionary counts matches of the
      // whole query.
      if (query.empty()) return answerValue(collection.countAllDocumentsAndReturnError(&error), error);
      const std::vector<KovaltQueryPart> parts{wholeQueryPart(query, exact)};
      return answerValue(collection.countWithQueryParts(&parts, &error), error);
    });
  }

  PluginResult isDirty() const {
    return withCollection([&](KovaltCollection& collection) {
      const Value& document = dictionary(1);
      const auto id = document.find(KOV_ALT_FIELD_ID);
      if (id == document.end()) raise("argument 1 has no \"_id\"");
      // The id is converted like an integer option. 2147483648 raises, while -2147483648 is
      // accepted.
      const std::int64_t docId = integerValueOf(*id);
      if (docId < std::numeric_limits<std::int32_t>::min() || docId > std::numeric_limits<std::int32_t>::max()) {
        raise("the \"_id\" of argument 1 is out of range");
      }
      Error error;
      const bool dirty = collection.isDirtyWithDocumentId(static_cast<std::int32_t>(docId), &error);
      // NO without a record is an answer here, not a failure.
      if (written(error)) return storeFailure(error);
      return succeeded(dirty ? KOV_ALT_RC_JS_TRUE : KOV_ALT_RC_JS_FALSE);
    });
  }

  PluginResult dropTable() const {
    return withCollection([](KovaltCollection& collection) {
      Error error;
      const bool done = collection.removeCollectionWithError(&error);
      return answerDone(done, error);
    });
  }

  PluginResult closeDatabase() const {
    Error error;
    const bool done = kovalt_.closeAllCollectionsAndReturnError(&error);
    return answerDone(done, error);
  }

  PluginResult markClean() const {
    return withCollection([&](KovaltCollection& collection) {
      Error error;
      const std::int64_t marked = collection.markDocumentsClean(argument(1), &error);
      return answerCount(marked, error);
    });
  }

  PluginResult allDirty() const {
    return withCollection([&](KovaltCollection& collection) {
      Error error;
      return answerRows(collection._allDirtyWithDocuments(argument(1), &error), error);
    });
  }

  PluginResult changePassword() const {
    // Both passwords are read before the username, and each must be text; a failure reason names
    // only the position.
    const SecretString oldPassword = secret(0);
    const SecretString newPassword = secret(1);
    const std::string username = text(2);
    Error error;
    const bool done = kovalt_.changeCurrentPassword(oldPassword, newPassword, username, &error);
    return answerDone(done, error);
  }

  PluginResult destroyDbFileAndKeychain() const {
    const Value& user = argument(0);
    Error error;
    bool done = false;
    // Null or empty text destroys everything. A non-null, non-text user raises through text(0).
    if (user.is_null() || text(0).empty()) {
      done = kovalt_.destroyDataAndReturnError(&error);
    } else {
      done = kovalt_.destroyWithUsername(text(0), &error);
    }
    return answerDone(done, error);
  }

  PluginResult clear() const {
    return withCollection([](KovaltCollection& collection) {
      Error error;
      const bool done = collection.clearCollectionWithError(&error);
      return answerDone(done, error);
    });
  }

  PluginResult change() const {
    return withCollection([&](KovaltCollection& collection) {
      const Value& items = argument(1);
      const Value& opts = options(2);
      // An absent or null criteria key passes a null Value; any kind other than an array raises.
      const Value* criteria = option(opts, KOV_ALT_FLAG_REPLACE_CRITERIA, Kind::Array);
      Error error;
      const std::int64_t changed =
          collection.changeData(items, criteria ? *criteria : Value(nullptr), flag(opts, KOV_ALT_FLAG_ADD_NEW),
                                flag(opts, KOV_ALT_FLAG_MARK_DIRTY), &error);
      return answerCount(changed, error);
    });
  }

  // The three transaction actions differ only in the facade member that transactionStep calls.
  PluginResult startTransaction() const { return transactionStep(&Kovalt::startTransactionAndReturnError); }

  PluginResult commitTransaction() const { return transactionStep(&Kovalt::commitTransactionAndReturnError); }

  PluginResult rollbackTransaction() const { return transactionStep(&Kovalt::rollbackTransactionAndReturnError); }

  PluginResult fileInfo() const {
    // Any failure here is the file listing's, whatever the file system said.
    try {
      Error error;
      std::optional<Value> files = kovalt_.fileInfoAndReturnError(&error);
      // An empty result answers the file-info code too, whatever the record holds.
      if (files) return succeeded(std::move(*files));
    } catch (const std::exception& e) {
      KovaltErrors::logException(e);
    }
    return failed(KOV_ALT_FILE_INFO_ERROR);
  }

  PluginResult _isStoreEncrypted() const {
    Error error;
    const bool encrypted = kovalt_internal::_isStoreEncryptedAndReturnError(kovalt_, &error);
    if (written(error)) return storeFailure(error);
    // NO without a record is answered as false, not as a failure.
    return succeeded(encrypted ? KOV_ALT_RC_JS_TRUE : KOV_ALT_RC_JS_FALSE);
  }

 private:
  enum class Kind { Text, Array, Dictionary };

  // Marked noreturn so callers can use it in a branch and carry on as if the value were valid.
  [[noreturn]] void raise(const std::string& what) const {
    throw InvalidArgumentException(command_.methodName() + ": " + what);
  }

  static bool isKind(const Value& value, Kind kind) {
    switch (kind) {
      case Kind::Text:
        return value.is_string();
      case Kind::Array:
        return value.is_array();
      case Kind::Dictionary:
        return value.is_object();
    }
    // Reached only for a value outside the three enumerators.
    return false;
  }
  static const char* kindName(Kind kind) {
    switch (kind) {
      case Kind::Text:
        return "a text";
      case Kind::Array:
        return "an array";
      case Kind::Dictionary:
        return "a dictionary";
    }
    return "?";
  }

  const Value& argument(std::size_t index) const {
    // A present null passes here; only a position beyond the argument count is missing.
    if (index >= command_.argumentCount()) raise("argument " + std::to_string(index) + " is missing");
    return command_.arguments()[index];
  }
  const Value& argument(std::size_t index, Kind kind) const {
    const Value& value = argument(index);
    if (!isKind(value, kind)) raise("argument " + std::to_string(index) + " is not " + kindName(kind));
    return value;
  }
  // text copies the string, while secret builds its SecretString straight from a reference to the
  // stored text.
  std::string text(std::size_t index) const { return argument(index, Kind::Text).get<std::string>(); }
  SecretString secret(std::size_t index) const {
    return SecretString(argument(index, Kind::Text).get_ref<const std::string&>());
  }
  const Value& list(std::size_t index) const { return argument(index, Kind::Array); }
  const Value& dictionary(std::size_t index) const { return argument(index, Kind::Dictionary); }
  // Same check as dictionary; an empty dictionary is accepted.
  const Value& options(std::size_t index) const { return argument(index, Kind::Dictionary); }

  // The value under `key`, or null when the key is absent or holds null; raises for another kind.
  const Value* option(const Value& opts, const char* key, Kind kind) const {
    const auto found = opts.find(key);
    if (found == opts.end() || found->is_null()) return nullptr;
    if (!isKind(*found, kind)) raise(std::string("option \"") + key + "\" is not " + kindName(kind));
    return &*found;
  }
  std::optional<std::string> optionText(const Value& opts, const char* key) const {
    const Value* value = option(opts, key, Kind::Text);
    return value ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
  }
  SecretString optionSecret(const Value& opts, const char* key) const {
    const Value* value = option(opts, key, Kind::Text);
    return value ? SecretString(value->get_ref<const std::string&>()) : SecretString();
  }
  // Flags and numbers convert as the values would answer boolValue / integerValue; a list or a
  // dictionary raises there.
  static bool flag(const Value& opts, const char* key) {
    const auto found = opts.find(key);
    // An absent or null key reads false and never raises.
    return found != opts.end() && !found->is_null() && boolValueOf(*found);
  }
  static std::int64_t integer(const Value& opts, const char* key) {
    const auto found = opts.find(key);
    // An absent or null key reads 0.
    return found != opts.end() && !found->is_null() ? integerValueOf(*found) : 0;
  }

  // "limit" and "offset" go in as the numbers they are, "sort" and "filter" as the arrays they are.
  KovaltQueryOptions findOptions(const Value& opts) const {
    KovaltQueryOptions queryOptions;
    // Captures this through [&], so raise is reachable. An absent key yields a null Value and a
    // string such as "10" raises.
    const auto number = [&](const char* key) -> Value {
      const auto found = opts.find(key);
      if (found == opts.end() || found->is_null()) return nullptr;
      if (!found->is_number()) raise(std::string("option \"") + key + "\" is not a number");
      return *found;
    };
    queryOptions.setLimit(number(KOV_ALT_FLAG_LIMIT));
    queryOptions.setOffset(number(KOV_ALT_FLAG_OFFSET));
    if (const Value* sort = option(opts, KOV_ALT_FLAG_SORT, Kind::Array)) queryOptions.set_sort(*sort);
    if (const Value* filter = option(opts, KOV_ALT_FLAG_FILTER, Kind::Array)) queryOptions.set_filter(*filter);
    return queryOptions;
  }

  PluginResult transactionStep(bool (Kovalt::*step)(Error*)) const {
    Error error;
    // Calls the chosen facade member on the facade this Work holds.
    const bool done = (kovalt_.*step)(&error);
    return answerTransaction(done, error);
  }

  // Runs `work` on the open collection named by [0]; -50 when there is none.
  template <class F>
  PluginResult withCollection(F&& work) const {
    // The name is read first, so a non-text name raises before the lookup. A collection that is
    // not open returns without running work.
    const std::shared_ptr<KovaltCollection> collection = kovalt_.getCollectionWithName(text(0));
    if (!collection) return failed(KOV_ALT_DATABASE_NOT_OPEN);
    return work(*collection);
  }

  // The handler that reports the collection's sync outcomes as the action `receiver`.
  KovaltCollection::CompletionHandler syncReporter(const std::optional<std::string>& receiver) const {
    // With no name or an empty one, no handler is returned and no name is reserved.
    if (!receiver || receiver->empty()) return nullptr;
    channel_.reserveName(*receiver);
    ActionChannel* channel = &channel_;
    // Captures the channel pointer and a copy of the name, not Work or the plug-in, so the handler
    // can outlive the call.
    return [channel, name = *receiver](bool success, const std::string& message) {
      if (success) {
        channel->sendAction(name, Value{{"success", "true"}, {"message", message}});
      } else {
        // Failure goes out as a single-quoted text Value, not an object.
        channel->sendAction(name, Value(failureReportText(message)));
      }
    };
  }

  const CommandRecord& command_;
  Kovalt& kovalt_;
  ActionChannel& channel_;
};

// Empty Options, so the shared facade and channel are resolved at each call.
StoragePlugin::StoragePlugin() : StoragePlugin(Options{}) {}

// pending_ is shared so the scheduled blocks keep the deque alive past the plug-in.
StoragePlugin::StoragePlugin(Options options) : options_(options), pending_(std::make_shared<PendingCalls>()) {
  addAction("provision", &StoragePlugin::provision);
  addAction("isKeyGenRequired", &StoragePlugin::isKeyGenRequired);
  addAction("store", &StoragePlugin::store);
  addAction("advancedFind", &StoragePlugin::advancedFind);
  addAction("find", &StoragePlugin::find);
  addAction("findById", &StoragePlugin::findById);
  addAction("sync", &StoragePlugin::sync);
  addAction("replace", &StoragePlugin::replace);
  addAction("remove", &StoragePlugin::remove);
  addAction("localCount", &StoragePlugin::localCount);
  addAction("count", &StoragePlugin::count);
  addAction("isDirty", &StoragePlugin::isDirty);
  addAction("dropTable", &StoragePlugin::dropTable);
  addAction("closeDatabase", &StoragePlugin::closeDatabase);
  addAction("markClean", &StoragePlugin::markClean);
  addAction("allDirty", &StoragePlugin::allDirty);
  addAction("changePassword", &StoragePlugin::changePassword);
  addAction("destroyDbFileAndKeychain", &StoragePlugin::destroyDbFileAndKeychain);
  addAction("clear", &StoragePlugin::clear);
  addAction("change", &StoragePlugin::change);
  addAction("startTransaction", &StoragePlugin::startTransaction);
  addAction("commitTransaction", &StoragePlugin::commitTransaction);
  addAction("rollbackTransaction", &StoragePlugin::rollbackTransaction);
  addAction("fileInfo", &StoragePlugin::fileInfo);
  addAction("_isStoreEncrypted", &StoragePlugin::_isStoreEncrypted);
}

StoragePlugin::~StoragePlugin() = default;

void StoragePlugin::pluginInitialize() {
  Plugin::pluginInitialize();
  std::lock_guard<std::mutex> lock(queueMutex_);
  // Made only if none was set before, under the same mutex as the setter, so an earlier
  // setOperationQueue wins.
  if (!operationQueue_) operationQueue_ = std::make_shared<SerialQueue>(kOperationQueueLabel);
}

std::shared_ptr<SerialQueue> StoragePlugin::operationQueue() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return operationQueue_;
}

void StoragePlugin::setOperationQueue(std::shared_ptr<SerialQueue> queue) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  operationQueue_ = std::move(queue);
}

std::shared_ptr<SerialQueue> StoragePlugin::queueForDispatch() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  // Made lazily, so an action dispatched before pluginInitialize still gets a queue.
  if (!operationQueue_) operationQueue_ = std::make_shared<SerialQueue>(kOperationQueueLabel);
  return operationQueue_;
}

// The calls not yet run, oldest first. Whichever background block reaches the operation queue runs
// the oldest call, so the calls run in the order they came, however the pool orders its blocks.
struct StoragePlugin::PendingCalls {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;

  void runOldest() {
    // Each dispatch pushes one call and schedules one block, so each block pops exactly one. An
    // empty deque only returns.
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (calls.empty()) return;
      call = std::move(calls.front());
      calls.pop_front();
    }
    // Runs outside the lock, so new calls can be pushed while this one works.
    call();
  }
};

void StoragePlugin::dispatch(const CommandRecord& command, Body body) {
  CommandDelegate* delegate = commandDelegate();
  // Raised before anything is queued, so no orphan call is left in the deque.
  if (!delegate) throw InternalInconsistencyException("StoragePlugin: no command delegate");
  // The call keeps what it needs, not the plug-in. It answers exactly once and lets nothing escape.
  auto call = [delegate, command, body, options = options_] {
    // Stays the failure answer when the body throws.
    PluginResult result = failed(KOV_ALT_PERSISTENT_STORE_FAILURE);
    try {
      // Resolved on each run, so a shared facade set up later is still used.
      Kovalt& kovalt = options.kovalt ? *options.kovalt : Kovalt::sharedInstance();
      ActionChannel& channel = options.actionChannel ? *options.actionChannel : ActionChannel::shared();
      const Work work(command, kovalt, channel);
      result = (work.*body)();
    } catch (const std::exception& e) {
      KovaltErrors::logException(e);
    } catch (...) {
      kovaltLogger().error("Exception: an exception of unknown kind");
    }
    try {
      // A separate try, so a failed send is logged and never triggers a second answer.
      delegate->sendPluginResult(result, command.callbackId());
    } catch (const std::exception& e) {
      KovaltErrors::logException(e);
    }
  };
  {
    std::lock_guard<std::mutex> lock(pending_->mutex);
    // Pushed under the lock before the block is scheduled, so the block always finds a call to
    // take.
    pending_->calls.push_back(std::move(call));
  }
  delegate->runInBackground([pending = pending_, queue = queueForDispatch()] {
    try {
      // sync runs the block on the serial queue and waits for it, so no two calls' work overlaps.
      queue->sync([&] { pending->runOldest(); });
    } catch (...) {
      // sync() refused to run the block at all: the call still runs, and is answered, here.
      pending->runOldest();
    }
  });
}

// Each public action only hands its Work member to dispatch and returns at once.
void StoragePlugin::provision(const CommandRecord& command) { dispatch(command, &Work::provision); }
void StoragePlugin::isKeyGenRequired(const CommandRecord& command) { dispatch(command, &Work::isKeyGenRequired); }
void StoragePlugin::store(const CommandRecord& command) { dispatch(command, &Work::store); }
void StoragePlugin::advancedFind(const CommandRecord& command) { dispatch(command, &Work::advancedFind); }
void StoragePlugin::find(const CommandRecord& command) { dispatch(command, &Work::find); }
void StoragePlugin::findById(const CommandRecord& command) { dispatch(command, &Work::findById); }
void StoragePlugin::sync(const CommandRecord& command) { dispatch(command, &Work::sync); }
void StoragePlugin::replace(const CommandRecord& command) { dispatch(command, &Work::replace); }
void StoragePlugin::remove(const CommandRecord& command) { dispatch(command, &Work::remove); }
void StoragePlugin::localCount(const CommandRecord& command) { dispatch(command, &Work::localCount); }
void StoragePlugin::count(const CommandRecord& command) { dispatch(command, &Work::count); }
void StoragePlugin::isDirty(const CommandRecord& command) { dispatch(command, &Work::isDirty); }
void StoragePlugin::dropTable(const CommandRecord& command) { dispatch(command, &Work::dropTable); }
void StoragePlugin::closeDatabase(const CommandRecord& command) { dispatch(command, &Work::closeDatabase); }
void StoragePlugin::markClean(const CommandRecord& command) { dispatch(command, &Work::markClean); }
void StoragePlugin::allDirty(const CommandRecord& command) { dispatch(command, &Work::allDirty); }
void StoragePlugin::changePassword(const CommandRecord& command) { dispatch(command, &Work::changePassword); }
void StoragePlugin::destroyDbFileAndKeychain(const CommandRecord& command) {
  dispatch(command, &Work::destroyDbFileAndKeychain);
}
void StoragePlugin::clear(const CommandRecord& command) { dispatch(command, &Work::clear); }
void StoragePlugin::change(const CommandRecord& command) { dispatch(command, &Work::change); }
void StoragePlugin::startTransaction(const CommandRecord& command) { dispatch(command, &Work::startTransaction); }
void StoragePlugin::commitTransaction(const CommandRecord& command) { dispatch(command, &Work::commitTransaction); }
void StoragePlugin::rollbackTransaction(const CommandRecord& command) {
  dispatch(command, &Work::rollbackTransaction);
}
void StoragePlugin::fileInfo(const CommandRecord& command) { dispatch(command, &Work::fileInfo); }
void StoragePlugin::_isStoreEncrypted(const CommandRecord& command) { dispatch(command, &Work::_isStoreEncrypted); }

}  // namespace qv
