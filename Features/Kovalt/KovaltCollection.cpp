// The collection's description, the stored JSON's parsing, and the frame every operation runs in.

#include "Features/Kovalt/KovaltCollection.h"

#include "Features/Kovalt/KovaltAnalytics.h"
#include "Features/Kovalt/KovaltCollectionSupport.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltQueue.h"
#include "Features/Kovalt/KovaltState.h"
#include "Features/Kovalt/KovaltValidator.h"
#include "platform/foundation/Text.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace qv {

namespace kovalt_collection {

// Brings any JSON scalar to int64. An unsigned value above INT64_MAX is clamped to the maximum. A
// float is truncated toward zero. true and false give 1 and 0. A string is read as leading decimal
// digits, so "42abc" gives 42 and "abc" gives nullopt. Null, arrays and objects give nullopt.
std::optional<std::int64_t> integerValue(const Value& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 9.2e18 stays below INT64_MAX (about 9.223e18), so the cast below never receives a double
    // outside the int64 range; NaN and infinities are refused too.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    // When strtoll consumed nothing, end stays at the start. Text after the digits is ignored.
    if (end == text.c_str()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// Narrows to int32 without wrapping: 3000000000 gives nullopt instead of a negative id.
std::optional<std::int32_t> documentId(const Value& value) {
  const auto id = integerValue(value);
  if (!id || *id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*id);
}

// Lists only ids for the log, never document bodies. An item with a number or string id shows that
// id. Any other item shows its 1-based position, because position is incremented before use. An id
// followed by an item without one gives "[<id>, #2]"; a non-array gives "[]".
std::string idsForLog(const Value& items) {
  std::string out = "[";
  if (items.is_array()) {
    std::size_t position = 0;
    for (const auto& item : items) {
      if (position++) out += ", ";
      auto id = item.is_object() ? item.find(KOV_ALT_FIELD_ID) : item.end();
      if (item.is_object() && id != item.end() && (id->is_number() || id->is_string())) {
        out += describe(*id);
      } else {
        out += "#" + std::to_string(position);
      }
    }
  }
  return out + "]";
}

// A negative count marks a failed count. It becomes the store failure code and no answer, while
// zero is a valid count.
std::optional<std::int64_t> countAnswer(std::int64_t count, std::int64_t& code) {
  if (count >= 0) return count;
  code = KOV_ALT_PERSISTENT_STORE_FAILURE;
  return std::nullopt;
}

std::string failureLine(const char* label, std::int32_t code, const std::string& collection, const std::string& user) {
  std::string line = KovaltErrors::line(label, code);
  KovaltErrors::appendDetail(line, "collection name", collection);
  KovaltErrors::appendDetail(line, "accessor username", user);
  return line;
}

// Logs the failure with the number of items and their ids, then puts the items themselves into the
// error record, so the caller learns which ones failed.
void reportFailedItems(const char* label, std::int32_t code, const std::string& collection, const std::string& user,
                       const char* countName, const char* listName, const Value& items, Error* error) {
  std::string line = failureLine(label, code, collection, user);
  KovaltErrors::appendDetail(line, countName, std::to_string(items.size()));
  KovaltErrors::appendDetail(line, listName, idsForLog(items));
  kovaltLogger().error(line);
  KovaltErrors::set(error, code, items);
}

}  // namespace kovalt_collection

// boundToState_ remembers whether a state was given. That lets state() tell a state that has since
// gone (null) from a collection never bound (the shared state).
KovaltCollection::KovaltCollection(std::string name, std::shared_ptr<KovaltState> state)
    : collectionName_(std::move(name)), state_(state), boundToState_(state != nullptr) {}

KovaltCollection::~KovaltCollection() = default;

std::shared_ptr<KovaltState> KovaltCollection::state() const {
  // A bound collection whose state has expired gets null here, not the shared state.
  return boundToState_ ? state_.lock() : KovaltState::shared();
}

void KovaltCollection::setState(std::shared_ptr<KovaltState> state) {
  // Passing null unbinds the collection, so later calls reach KovaltState::shared().
  boundToState_ = state != nullptr;
  state_ = std::move(state);
}

// ---- Description -----------------------------------------------------------------------------------

std::string KovaltCollection::_typeStringFromKovaltSearchFieldType(int type) {
  // Any code other than 1, 2 or 3, including 0 and negatives, is described as "string".
  switch (type) {
    case 1: return "boolean";
    case 2: return "integer";
    case 3: return "number";
    default: return "string";
  }
}

void KovaltCollection::setSearchField(const std::string& field, int type) {
  // The first call turns a null or non-object value into an empty object. Setting the same field
  // again overwrites its type.
  if (!searchFields_.is_object()) searchFields_ = Value::object();
  searchFields_[field] = _typeStringFromKovaltSearchFieldType(type);
}

void KovaltCollection::setAdditionalSearchField(const std::string& field, int type) {
  if (!additionalSearchFields_.is_object()) additionalSearchFields_ = Value::object();
  additionalSearchFields_[field] = _typeStringFromKovaltSearchFieldType(type);
}

// ---- Stored JSON -----------------------------------------------------------------------------------

void KovaltCollection::_changeJSONBlobToDictionary(Value& row) {
  // A row that is not an object, or whose JSON field is missing or not bytes, is left untouched.
  // That makes a second conversion of the same row harmless.
  if (!row.is_object()) return;
  auto json = row.find(KOV_ALT_FIELD_JSON);
  if (json == row.end() || !json->is_binary()) return;
  const auto& bytes = json->get_binary();
  Value document;
  if (!parseJSON(std::string(bytes.begin(), bytes.end()), &document)) {
    // Named by its id only: the damaged text may hold anything.
    const auto id = kovalt_collection::integerValue(row.value(KOV_ALT_FIELD_ID, Value()));
    throw InvalidArgumentException("The stored JSON of document " + (id ? std::to_string(*id) : std::string("?")) +
                                   " cannot be read");
  }
  *json = std::move(document);
}

void KovaltCollection::_changeJSONBlobToDictionary(const KovaltQueryOptions* options, Value& rows) {
  // Only a non-empty filter array limits the conversion. Filter names are compared after ASCII
  // lowercasing. If a row cannot be parsed, the throw stops the loop, and earlier rows stay
  // converted.
  if (options && options->_filter().is_array() && !options->_filter().empty()) {
    bool namesJson = false;
    for (const auto& field : options->_filter())
      if (field.is_string() && asciiLowercase(field.get_ref<const std::string&>()) == KOV_ALT_FIELD_JSON)
        namesJson = true;
    if (!namesJson) return;  // the rows hold no document, or one the caller asked to keep as bytes
  }
  if (!rows.is_array()) return;
  for (auto& row : rows) _changeJSONBlobToDictionary(row);
}

// ---- Operation frame -------------------------------------------------------------------------------

void KovaltCollection::runOperation(const char* operation, Error* error, const Work& work,
                                    const Refusal& refuse) const {
  // A state that has gone has no store open, and no analytics flag to honour.
  const std::shared_ptr<KovaltState> state = this->state();
  const bool analytics = state && state->_isAnalyticsEnabled();
  // The start time is taken only while analytics is on; otherwise -1 is kept.
  const std::int64_t start = analytics ? KovaltAnalytics::millis(state->environment().now()) : -1;

  std::shared_ptr<KovaltQueue> queue;
  std::int64_t code = KOV_ALT_RC_OK;
  try {
    // refuse can set code and return true to skip both the queue lookup and the work. A null
    // refuse never refuses.
    if (!refuse || !refuse(code)) {
      if (state) queue = state->currentQueue();
      if (queue) {
        work(*queue, code);
      } else {
        kovaltLogger().error(KovaltErrors::line("KOV_ALT_DATABASE_NOT_OPEN", KOV_ALT_DATABASE_NOT_OPEN));
        KovaltErrors::set(error, KOV_ALT_DATABASE_NOT_OPEN);
        code = KOV_ALT_DATABASE_NOT_OPEN;
      }
    }
  } catch (const std::exception& e) {
    // Exceptions set code -1 for analytics but write no error record, since error is not passed to
    // logException; only the not-open case above fills *error here.
    KovaltErrors::logException(e);
    code = KOV_ALT_PERSISTENT_STORE_FAILURE;
  } catch (...) {
    kovaltLogger().error("Exception: an exception of unknown kind");
    code = KOV_ALT_PERSISTENT_STORE_FAILURE;
  }

  // The flag is read again at the end. If analytics was turned on during the operation, the record
  // is written with start -1. With no queue the user is absent, and the writer substitutes the
  // default user.
  if (state && state->_isAnalyticsEnabled()) {
    const std::optional<std::string> user = queue ? std::optional<std::string>(queue->username()) : std::nullopt;
    KovaltAnalytics::write(true, user, collectionName_, operation, start, code, state->environment().now());
  }
}

}  // namespace qv
