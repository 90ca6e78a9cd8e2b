#pragma once
// Builds the engine's answer dictionaries. Their keys are fixed and distinct, so each is appended in
// order without being looked for among the keys before it (as Value::operator[] does, which made the
// 33-key dictionaries cost more than the arithmetic behind them).

#include "platform/foundation/Value.h"

#include <cstddef>
#include <utility>

namespace qv::rateengine {

class DictionaryBuilder {
 public:
  // `size`: how many keys will be added (room is made for them at once).
  explicit DictionaryBuilder(std::size_t size) : dictionary_(Value::object()) { items().reserve(size); }

  // Appends `key` with `value`; `key` must differ from every key added before.
  template <class T>
  DictionaryBuilder& add(const char* key, T&& value) {
    items().emplace_back(key, Value(std::forward<T>(value)));
    return *this;
  }

  Value take() { return std::move(dictionary_); }

 private:
  Value::object_t& items() { return dictionary_.get_ref<Value::object_t&>(); }
  Value dictionary_;
};

}  // namespace qv::rateengine
