#include "common/NativeUtils.h"

#include "platform/foundation/Error.h"

#include <utility>
#include <vector>

namespace qv {

namespace {

// Walks the whole tree; the visits have no effect of their own. Kept as a walk so that a debugging
// build can hook a look at every value in one place. The walk keeps its own stack on the heap: it
// is handed receivers the serializer refused, which may be nested arbitrarily deep.
void visit(const Value& tree) {
  std::vector<const Value*> pending{&tree};
  while (!pending.empty()) {
    const Value* node = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    for (const Value& child : *node) pending.push_back(&child);
  }
}

}  // namespace

Value NativeUtils::forceMutability(const Value& tree) const {
  // The copy recurses once per level; the check ahead of it does not.
  if (!isWithinDepthLimit(tree)) throw InvalidArgumentException("Value nested too deeply to copy");
  return tree;
}

Value NativeUtils::forceMutability(Value&& tree) const { return std::move(tree); }

void NativeUtils::checkMutability(const Value& tree) const { visit(tree); }

void NativeUtils::logKeys(const Value& tree) const { visit(tree); }

}  // namespace qv
