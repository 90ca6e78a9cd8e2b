/*
 * Checks NativeUtils on value trees. forceMutability returns a copy that equals its input but
 * shares no nested storage with it. A copy refuses trees nested deeper than kMaxValueDepth with
 * InvalidArgumentException, but taking the tree over by move accepts any depth. checkMutability
 * and logKeys accept every kind of value and trees of any depth without throwing.
 */
#include "common/NativeUtils.h"

#include "platform/foundation/Error.h"
#include "tests/support/NestedValues.h"
#include "tests/support/ExpectRaises.h"

#include <gtest/gtest.h>

#include <utility>

namespace qv::test {
namespace {

TEST(NativeUtils, ForceMutabilityGivesAnIndependentDeepCopy) {
  const Value tree = {{"a", Value::array({"x", {{"b", 1}}})}, {"n", nullptr}};
  NativeUtils utils;
  Value copy = utils.forceMutability(tree);
  ASSERT_EQ(copy, tree);
  // Each edit hits a different level of the copy: an element, a member inside a nested object, and
  // an appended element, so the unchanged original shows that no level is shared.
  copy["a"][0] = "changed";
  copy["a"][1]["b"] = 2;
  copy["a"].push_back(3);
  EXPECT_EQ(tree["a"], Value::array({"x", {{"b", 1}}}));

  Value owned = tree;
  // The rvalue overload takes the tree over instead of copying it, and still yields an equal
  // value.
  const Value moved = utils.forceMutability(std::move(owned));
  EXPECT_EQ(moved, tree);
}

TEST(NativeUtils, TreeVisitsAcceptEveryKindOfValue) {
  // The array holds one value of each kind: integer, floating point, boolean, null, string, binary
  // and an empty object.
  const Value tree = {{"a", Value::array({1, 1.5, true, nullptr, "t", Value::binary({1}), Value::object()})}};
  NativeUtils utils;
  EXPECT_NO_THROW(utils.checkMutability(tree));
  EXPECT_NO_THROW(utils.logKeys(tree));
  EXPECT_NO_THROW(utils.logKeys(Value(3)));
}

TEST(NativeUtils, WalksCopeWithValuesNestedBeyondTheLimit) {
  NativeUtils utils;
  for (const Nesting kind : {Nesting::Arrays, Nesting::Dictionaries}) {
    SCOPED_TRACE(kind == Nesting::Arrays ? "arrays" : "dictionaries");
    const Value atLimit = nestedValue(kMaxValueDepth, kind);
    EXPECT_EQ(utils.forceMutability(atLimit), atLimit);
    // One level past the limit and a far deeper tree both have to be refused by the copy.
    for (const std::size_t depth : {kMaxValueDepth + 1, std::size_t{200000}}) {
      SCOPED_TRACE(depth);
      Value deep = nestedValue(depth, kind);
      expectRaisesReason<InvalidArgumentException>([&] { (void)utils.forceMutability(deep); },
                                                   "Value nested too deeply to copy");
      EXPECT_NO_THROW(utils.checkMutability(deep));
      EXPECT_NO_THROW(utils.logKeys(deep));
      // Taking the tree over copies nothing, so any depth is fine.
      const Value taken = utils.forceMutability(std::move(deep));
      // The taken tree keeps its full depth, which proves it was not cut down to the limit.
      EXPECT_FALSE(isWithinDepthLimit(taken));
    }
  }
}

}  // namespace
}  // namespace qv::test
