#pragma once
// Whole-tree helpers on JSON-like values (dictionaries, arrays, texts, numbers, nulls).

#include "platform/foundation/Value.h"

namespace qv {

// Stateless: an instance holds nothing, so any thread may use any instance.
class NativeUtils {
 public:
  // A mutable version of `tree`: a deep copy that the caller owns and may change freely without
  // touching `tree`. Throws InvalidArgumentException ("Value nested too deeply to copy") when
  // `tree` nests deeper than kMaxValueDepth (checked before anything is copied); otherwise never
  // throws (beyond std::bad_alloc).
  Value forceMutability(const Value& tree) const;
  // The same, taking over `tree` instead of copying it; any depth, never throws.
  Value forceMutability(Value&& tree) const;

  // A debugging aid: visits every dictionary value and array element looking for an immutable
  // container or text. A Value owned by the caller is always mutable, so it finds none. Handles
  // any depth (the walk does not recurse); never throws (beyond std::bad_alloc).
  void checkMutability(const Value& tree) const;

  // Visits every dictionary value and array element and has no further effect; called on a
  // receiver that the JSON serializer refused, so it handles any depth (the walk does not
  // recurse). Never throws (beyond std::bad_alloc).
  void logKeys(const Value& tree) const;
};

}  // namespace qv
