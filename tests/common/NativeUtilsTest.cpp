#include "common/NativeUtils.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

TEST(NativeUtils, ForceMutabilityGivesAnIndependentDeepCopy) {
  const Value tree = {{"a", Value::array({"x", {{"b", 1}}})}, {"n", nullptr}};
  NativeUtils utils;
  Value copy = utils.forceMutability(tree);
  ASSERT_EQ(copy, tree);
  copy["a"][0] = "changed";
  copy["a"][1]["b"] = 2;
  copy["a"].push_back(3);
  EXPECT_EQ(tree["a"], Value::array({"x", {{"b", 1}}}));

  Value owned = tree;
  const Value moved = utils.forceMutability(std::move(owned));
  EXPECT_EQ(moved, tree);
}

TEST(NativeUtils, TreeVisitsAcceptEveryKindOfValue) {
  const Value tree = {{"a", Value::array({1, 1.5, true, nullptr, "t", Value::binary({1}), Value::object()})}};
  NativeUtils utils;
  EXPECT_NO_THROW(utils.checkMutability(tree));
  EXPECT_NO_THROW(utils.logKeys(tree));
  EXPECT_NO_THROW(utils.logKeys(Value(3)));
}

}  // namespace
}  // namespace qv::test
