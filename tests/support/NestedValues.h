#pragma once
// Test helper: arrays or dictionaries nested to a chosen depth, built with a loop so that values far
// deeper than the parser would ever accept can be made (and handed to the walks that must cope).

#include "platform/foundation/Value.h"

#include <cstddef>

namespace qv::test {

enum class Nesting { Arrays, Dictionaries };

// `depth` containers, each holding the next, the innermost holding the number 1 ([[1]] for depth 2
// with arrays, {"k":{"k":1}} with dictionaries). Depth 0 is the number itself.
inline Value nestedValue(std::size_t depth, Nesting kind = Nesting::Arrays) {
  if (depth == 0) return Value(1);
  Value root = kind == Nesting::Arrays ? Value::array() : Value::object();
  Value* innermost = &root;
  for (std::size_t level = 1; level < depth; ++level) {
    if (kind == Nesting::Arrays) {
      innermost->push_back(Value::array());
      innermost = &innermost->back();
    } else {
      innermost = &((*innermost)["k"] = Value::object());
    }
  }
  if (kind == Nesting::Arrays) {
    innermost->push_back(1);
  } else {
    (*innermost)["k"] = 1;
  }
  return root;
}

}  // namespace qv::test
