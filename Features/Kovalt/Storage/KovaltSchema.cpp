/*
 * Holds a collection's two field dictionaries and turns any non-object input into an empty
 * dictionary, so every later loop runs over an object. The combined dictionary copies the search
 * fields and lays the additional fields over them. getKeys lists the search fields alone.
 */
#include "Features/Kovalt/Storage/KovaltSchema.h"

namespace qv {

namespace {
Value asDictionary(Value v) { return v.is_object() ? std::move(v) : Value::object(); }
}  // namespace

KovaltSchema::KovaltSchema(Value searchFields, Value additionalSearchFields)
    : indexes_(asDictionary(std::move(searchFields))),
      additionalIndexes_(asDictionary(std::move(additionalSearchFields))) {}

void KovaltSchema::setIndexes(Value indexes) { indexes_ = asDictionary(std::move(indexes)); }

void KovaltSchema::setAdditionalIndexes(Value additionalIndexes) {
  additionalIndexes_ = asDictionary(std::move(additionalIndexes));
}

Value KovaltSchema::getCombinedDictionary() const {
  Value combined = indexes_;
  // Assigning by key replaces a search field of the same name: {a:"string"} combined with
  // {a:"number"} gives {a:"number"}.
  for (auto it = additionalIndexes_.begin(); it != additionalIndexes_.end(); ++it) combined[it.key()] = it.value();
  return combined;
}

std::vector<std::string> KovaltSchema::getKeys() const {
  std::vector<std::string> keys;
  keys.reserve(indexes_.size());
  for (auto it = indexes_.begin(); it != indexes_.end(); ++it) keys.push_back(it.key());
  return keys;
}

std::string KovaltSchema::description() const { return describe(getCombinedDictionary()); }

}  // namespace qv
