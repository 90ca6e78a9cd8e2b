/*
 * Checks the array membership helpers. containsInteger and containsFloat convert each numeric
 * element and compare it with the argument, and containsNumber tries the integer value before the
 * exact value. containsString compares texts byte for byte and compares any other element by its
 * description text. Table cases run as parameterized suites, each test named after its case, and
 * all four helpers raise InvalidArgumentException when the receiver is not an array.
 */
#include "common/ArrayHelpers.h"

#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace qv::test {
namespace {

// One containsInteger case: the array searched, the int64 looked for and the expected answer. The
// name labels the generated test.
struct IntegerCase {
  const char* name;
  Value array;
  std::int64_t number;
  bool expected;
};
// Prints only the case name, so gtest reports a failing parameter by name instead of as a byte
// dump.
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }


class ContainsInteger : public ::testing::TestWithParam<IntegerCase> {};

// Elements are compared by integer value cut toward zero, so 1.5 gives 1 and -1.9 gives -1. True
// counts as 1, and 1e300 clamps to the int64 maximum. Texts, null and nested arrays never match,
// even when they spell or hold the number.
TEST_P(ContainsInteger, MatchesNumbersByIntegerValueOnly) {
  EXPECT_EQ(containsInteger(GetParam().array, GetParam().number), GetParam().expected);
}

// The last argument turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    ArrayHelpers, ContainsInteger,
    ::testing::Values(IntegerCase{"exact", Value::array({3, 1}), 1, true},
                      IntegerCase{"fractionCut", Value::array({1.5}), 1, true},
                      IntegerCase{"negativeFractionCut", Value::array({-1.9}), -1, true},
                      IntegerCase{"textNeverMatches", Value::array({"1"}), 1, false},
                      IntegerCase{"booleanIsOne", Value::array({true}), 1, true},
                      IntegerCase{"nullNeverMatches", Value::array({nullptr}), 0, false},
                      IntegerCase{"nestedNeverMatches", Value::array({Value::array({1})}), 1, false},
                      IntegerCase{"hugeClamps", Value::array({1e300}), std::numeric_limits<std::int64_t>::max(),
                                  true},
                      IntegerCase{"empty", Value::array(), 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each numeric element is narrowed to float and compared exactly. The double 10.65 narrows to the
// same float as 10.65f, and the integer 2 becomes 2.0f. The text "1.5" is skipped rather than
// parsed, and NaN never equals NaN.
TEST(ArrayHelpers, ContainsFloatComparesSinglePrecisionValuesExactly) {
  EXPECT_TRUE(containsFloat(Value::array({10.65}), 10.65f));
  EXPECT_TRUE(containsFloat(Value::array({"x", 0.1}), 0.1f));
  EXPECT_TRUE(containsFloat(Value::array({2}), 2.0f));
  EXPECT_FALSE(containsFloat(Value::array({1.5}), 1.0f));
  EXPECT_FALSE(containsFloat(Value::array({"1.5"}), 1.5f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(containsFloat(Value::array({std::numeric_limits<double>::quiet_NaN()}), nan));
}

TEST(ArrayHelpers, ContainsNumberTriesTheIntegerValueFirst) {
  // Both have integer value 1, so 1.7 is found although no element equals it.
  EXPECT_TRUE(containsNumber(Value::array({1.5}), Value(1.7)));
  // The integer value of 2.5 is 2, and neither 2 nor 2.5 equals 1.7, so nothing is found.
  EXPECT_FALSE(containsNumber(Value::array({2.5}), Value(1.7)));
  EXPECT_TRUE(containsNumber(Value::array({0.25}), Value(0.25)));
  // The argument converts like any stored value: a text by its leading digits.
  EXPECT_TRUE(containsNumber(Value::array({1.5}), Value("1abc")));
  // A null argument has no number to convert, so the call raises instead of answering false.
  EXPECT_THROW(containsNumber(Value::array({1}), Value(nullptr)), InvalidArgumentException);
}

struct StringCase {
  const char* name;
  Value array;
  std::string text;
  bool expected;
};
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }


class ContainsString : public ::testing::TestWithParam<StringCase> {};

// Texts must match exactly, so a different case or a leading space fails. Other elements match by
// description: 2.0 describes as "2", true as "1", null as "<null>", and an array as a
// parenthesised list with each item on its own indented line.
TEST_P(ContainsString, ComparesTextsAsTheyAreAndOtherElementsByDescription) {
  EXPECT_EQ(containsString(GetParam().array, GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ArrayHelpers, ContainsString,
    ::testing::Values(StringCase{"text", Value::array({"a", "b"}), "b", true},
                      StringCase{"caseMatters", Value::array({"a"}), "A", false},
                      StringCase{"integerByDescription", Value::array({1}), "1", true},
                      StringCase{"doubleByDescription", Value::array({1.5}), "1.5", true},
                      StringCase{"wholeDoubleByDescription", Value::array({2.0}), "2", true},
                      StringCase{"booleanByDescription", Value::array({true}), "1", true},
                      StringCase{"nullByDescription", Value::array({nullptr}), "<null>", true},
                      StringCase{"arrayByDescription", Value::array({Value::array({"x"})}), "(\n    x\n)", true},
                      StringCase{"textIsNotTrimmed", Value::array({" 1"}), "1", false},
                      StringCase{"emptyText", Value::array({""}), "", true},
                      StringCase{"empty", Value::array(), "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArrayHelpers, AReceiverThatIsNoArrayRaisesInvalidArgument) {
  // Null, a dictionary, a text and a number are each tried against all four helpers.
  for (const Value& receiver : {Value(nullptr), Value::object(), Value("1"), Value(1)}) {
    EXPECT_THROW(containsInteger(receiver, 1), InvalidArgumentException) << receiver.dump();
    EXPECT_THROW(containsFloat(receiver, 1.0f), InvalidArgumentException) << receiver.dump();
    EXPECT_THROW(containsNumber(receiver, Value(1)), InvalidArgumentException) << receiver.dump();
    EXPECT_THROW(containsString(receiver, "1"), InvalidArgumentException) << receiver.dump();
  }
  try {
    containsString(Value::object(), "a");
    FAIL() << "no exception";
  } catch (const InvalidArgumentException& e) {
    // The reason names the receiver's class and the called method, as for an unrecognized
    // selector.
    EXPECT_EQ(e.reason(), "-[NSDictionary containsString:]: unrecognized selector sent to instance");
  }
}

}  // namespace
}  // namespace qv::test
