/*
 * Walks a document and collects, for each search field of a schema, the distinct plain values
 * found at that field's lower-cased dotted path. It also turns such a set into column text.
 * findIndexesFromSchema first gives returnDict_ an empty array for each field. The recursive
 * handlers then share one path buffer, adding a key before descending and cutting it off
 * afterwards. Only paths that were seeded in this way receive values, so the indexer carries state
 * between calls.
 */
#include "Features/Kovalt/Storage/KovaltIndexer.h"

#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltValidator.h"
#include "platform/foundation/Text.h"

namespace qv {

std::string KovaltIndexer::textForm(const Value& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  return describe(value);
}

std::string KovaltIndexer::encodeValues(const Value& values) {
  if (!values.is_array()) return textForm(values);
  std::string out;
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += kSeparator;
    out += textForm(v);
    first = false;
  }
  return out;
}

bool KovaltIndexer::sameIndexValue(const Value& a, const Value& b) {
  // Comparing is_string first keeps the text "1" apart from the number 1, even though both have
  // the text form "1".
  return a.is_string() == b.is_string() && textForm(a) == textForm(b);
}

void KovaltIndexer::addIndexValue(Value& set, Value value) {
  if (!set.is_array()) set = Value::array();
  for (const auto& existing : set)
    if (sameIndexValue(existing, value)) return;
  set.push_back(std::move(value));
}

std::optional<Value> KovaltIndexer::findIndexesFromSchema(const KovaltSchema& schema, const Value& jsonObject,
                                                          Error* error) {
  // Reset on every run; keys are lower-cased so that they match the lower-cased paths the walk
  // builds.
  returnDict_ = Value::object();
  for (const auto& key : schema.getKeys()) returnDict_[asciiLowercase(key)] = Value::array();

  std::string path;
  // The walk below recurses once per level, so a document nested deeper than any parsed text may be
  // is refused before it starts, like a document of the wrong kind.
  const bool walkable = isWithinDepthLimit(jsonObject);
  if (walkable && jsonObject.is_array()) {
    handleArray(jsonObject, path);
  } else if (walkable && jsonObject.is_object()) {
    handleDictionary(jsonObject, path);
  } else {
    std::string line = KovaltErrors::line("KOV_ALT_INVALID_JSON_STRUCTURE", KOV_ALT_INVALID_JSON_STRUCTURE);
    KovaltErrors::appendDetail(line, "schema", schema.description());
    kovaltLogger().error(line);
    // The kind of object only: a document's content never reaches a log line.
    kovaltLogger().trace(std::string("Error: KOV_ALT_INVALID_JSON_STRUCTURE, jsonObject: ") +
                         (walkable ? jsonObject.type_name() : "nested too deeply"));
    KovaltErrors::set(error, KOV_ALT_INVALID_JSON_STRUCTURE);
    return std::nullopt;
  }
  return returnDict_;
}

void KovaltIndexer::handleDictionary(const Value& dict, std::string& path) {
  // base is the path length on entry, and resize(base) removes each key again: at "a" with key "b"
  // the path becomes "a.b", then "a".
  const std::size_t base = path.size();
  for (auto it = dict.begin(); it != dict.end(); ++it) {
    if (base > 0) path += '.';
    path += asciiLowercase(it.key());
    const Value& value = it.value();
    if (value.is_object()) {
      handleDictionary(value, path);
    } else if (value.is_array()) {
      handleArray(value, path);
    } else {
      handleSimpleType(value, path);
    }
    path.resize(base);
  }
}

void KovaltIndexer::handleArray(const Value& array, std::string& path) {
  // Elements share the array's path, so {"tags":[{"n":1},{"n":2}]} gives "tags.n" the values 1 and
  // 2.
  for (const auto& element : array) {
    if (element.is_object()) {
      handleDictionary(element, path);
    } else if (element.is_array()) {
      handleArray(element, path);
    }
    // Plain values inside an array belong to no field.
  }
}

void KovaltIndexer::handleSimpleType(const Value& value, const std::string& path) {
  auto found = returnDict_.find(path);
  // Paths that are not search fields are skipped; stored values are the database-safe form of the
  // value.
  if (found == returnDict_.end()) return;
  addIndexValue(*found, KovaltValidator::getDatabaseSafeSearchField(value));
}

}  // namespace qv
