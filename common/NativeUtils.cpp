#include "common/NativeUtils.h"

#include <utility>

namespace qv {

namespace {

// Walks the whole tree; the visits have no effect of their own. Kept as a walk so that a debugging
// build can hook a look at every value in one place.
void visit(const Value& tree) {
  if (!tree.is_structured()) return;
  for (const auto& child : tree) visit(child);
}

}  // namespace

Value NativeUtils::forceMutability(const Value& tree) const { return tree; }

Value NativeUtils::forceMutability(Value&& tree) const { return std::move(tree); }

void NativeUtils::checkMutability(const Value& tree) const { visit(tree); }

void NativeUtils::logKeys(const Value& tree) const { visit(tree); }

}  // namespace qv
