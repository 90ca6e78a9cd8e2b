/*
 * Checks the dictionary getters. Every getter looks the key up under its given first letter and
 * under that letter's other case, and the capitalized entry wins when both exist. Every getter
 * raises RangeException on an empty key and InvalidArgumentException when the receiver is no
 * dictionary. The object getters return a pointer to the stored value whatever its type. The typed
 * getters convert numbers by value and texts by their leading characters, and raise on null, array
 * or dictionary values.
 */
#include "common/DictionaryHelpers.h"

#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// Bounds that out-of-range integer conversions clamp to.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// What float and double conversions give when a value overflows them.
const float kFloatInf = std::numeric_limits<float>::infinity();
const double kDoubleInf = std::numeric_limits<double>::infinity();

// ---- case-tolerant lookup ---------------------------------------------------------------------

struct LookupCase {
  const char* name;
  Value dictionary;
  std::string key;
  std::optional<Value> expected;  // nullopt: not found
};
// Labels each parameterized test with its case name instead of a byte dump.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }


class Lookup : public ::testing::TestWithParam<LookupCase> {};

// get returns a pointer into the dictionary, or null when neither spelling of the key is present.
TEST_P(Lookup, FindsTheEntryUnderEitherFirstLetterCase) {
  const auto& c = GetParam();
  const Value* found = get(c.dictionary, c.key);
  if (!c.expected) {
    EXPECT_EQ(found, nullptr);
    return;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, *c.expected);
}

// Only the first character's case changes, so "productid" does not match "productID", and
// "PRODUCT" finds "pRODUCT". First characters that are not letters, or not valid UTF-8, must match
// exactly. Two-byte letters such as Ä/ä, É/é and Ω/ω toggle. ß upper-cases to SS, so "ßx" finds
// "SSx".
INSTANTIATE_TEST_SUITE_P(
    DictionaryHelpers, Lookup,
    ::testing::Values(
        LookupCase{"lowerCamelKey", {{"productID", 1}}, "productID", Value(1)},
        LookupCase{"lowerKeyFindsUpperEntry", {{"X", 5}}, "x", Value(5)},
        LookupCase{"upperKeyFindsLowerEntry", {{"units", 3}}, "Units", Value(3)},
        LookupCase{"upperWinsForLowerKey", {{"productID", 2}, {"ProductID", 1}}, "productID", Value(1)},
        LookupCase{"upperWinsForUpperKey", {{"productID", 2}, {"ProductID", 1}}, "ProductID", Value(1)},
        LookupCase{"onlyFirstLetterChanges", {{"productid", 1}}, "productID", std::nullopt},
        LookupCase{"allCapsKeyFindsLowerFirst", {{"pRODUCT", 4}}, "PRODUCT", Value(4)},
        LookupCase{"digitFirst", {{"1abc", 3}}, "1abc", Value(3)},
        LookupCase{"symbolFirst", {{"$id", 9}}, "$id", Value(9)},
        LookupCase{"storedNullIsFound", {{"k", nullptr}}, "k", Value(nullptr)},
        LookupCase{"absent", {{"a", 1}}, "b", std::nullopt},
        LookupCase{"twoByteLetter", {{"Ärger", 7}}, "ärger", Value(7)},
        LookupCase{"twoByteLetterDown", {{"élan", 8}}, "Élan", Value(8)},
        LookupCase{"greekLetter", {{"Ωmega", 6}}, "ωmega", Value(6)},
        LookupCase{"fullMappingSharpS", {{"SSx", 1}}, "ßx", Value(1)},
        LookupCase{"invalidUtf8FirstByte", {{"\xffkey", 2}}, "\xffkey", Value(2)},
        LookupCase{"singleCharacterKey", {{"Q", "q"}}, "q", Value("q")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DictionaryHelpers, EveryGetterRefusesAnEmptyKeyWithARangeError) {
  // An entry is stored under the empty key, so the raise must come from the key check and not from
  // a failed lookup.
  const Value d = {{"", 1}};
  const std::vector<std::function<void()>> calls = {
      [&] { get(d, ""); },           [&] { getString(d, ""); },    [&] { stringForKey(d, ""); },
      [&] { getArray(d, ""); },      [&] { arrayForKey(d, ""); },  [&] { dictionaryForKey(d, ""); },
      [&] { getInteger(d, ""); },    [&] { integerForKey(d, ""); }, [&] { getFloat(d, ""); },
      [&] { floatForKey(d, ""); },   [&] { getDouble(d, ""); },    [&] { doubleForKey(d, ""); },
      [&] { getBOOL(d, ""); },       [&] { boolForKey(d, ""); }};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The index in the message tells which getter failed to raise.
    EXPECT_THROW(calls[i](), RangeException) << "call " << i;
  }
}

TEST(DictionaryHelpers, AReceiverThatIsNoDictionaryRaisesInvalidArgument) {
  // Null, an array, a number and a text each stand in the receiver's place, and each must raise
  // before any lookup.
  for (const Value& receiver : {Value(nullptr), Value::array({1}), Value(3), Value("text")}) {
    EXPECT_THROW(get(receiver, "a"), InvalidArgumentException) << receiver.dump();
    EXPECT_THROW(getInteger(receiver, "a"), InvalidArgumentException) << receiver.dump();
    EXPECT_THROW(containsKeyInteger(receiver, 1), InvalidArgumentException) << receiver.dump();
  }
  try {
    getBOOL(Value(nullptr), "a");
    FAIL() << "no exception";
  } catch (const InvalidArgumentException& e) {
    // The exception's name and its reason both identify the receiver's class and the getter that
    // was called.
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    EXPECT_EQ(e.reason(), "-[NSNull getBOOL:]: unrecognized selector sent to instance");
  }
}

TEST(DictionaryHelpers, ObjectGettersReturnTheStoredObjectWithoutTypeCheck) {
  const Value d = {{"count", 12}, {"items", {{"a", 1}}}, {"name", Value::array({"x"})}};
  // stringForKey does not check types: a stored number is handed back as the very value in the
  // dictionary.
  EXPECT_EQ(stringForKey(d, "count"), &d["count"]);
  // The key's other first-letter case still reaches the same stored value.
  EXPECT_EQ(getString(d, "Count"), &d["count"]);
  EXPECT_EQ(getArray(d, "items"), &d["items"]);
  EXPECT_EQ(arrayForKey(d, "items"), &d["items"]);
  EXPECT_EQ(dictionaryForKey(d, "name"), &d["name"]);
  // A missing key gives null rather than raising.
  EXPECT_EQ(getString(d, "missing"), nullptr);
}

// ---- typed getters --------------------------------------------------------------------------

struct TypedCase {
  // The expected results of the integer, float, double and bool conversions for one stored value.
  const char* name;
  std::optional<Value> stored;  // nullopt: key absent
  std::int64_t integer;
  float floatValue;
  double doubleValue;
  bool boolean;
};
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }


class TypedGetters : public ::testing::TestWithParam<TypedCase> {};

// NaN never compares equal, so an expected NaN is checked with isnan instead. Float results widen
// to double exactly before the comparison.
void expectSameFloat(double actual, double expected, const char* what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what;
  } else {
    EXPECT_EQ(actual, expected) << what;
  }
}

// For texts, the cases show that boolean truth depends on the first character after white space, a
// sign and leading zeros. That character must be Y, y, T, t or a digit from 1 to 9. So "00y",
// "+01" and "1.5kg" are true, while "0.5", "-0.25", "- 7" and "-000" are false.
TEST_P(TypedGetters, ConvertNumbersByValueAndTextsByTheirLeadingCharacters) {
  const auto& c = GetParam();
  Value d = Value::object();
  // An unrelated entry keeps the absent case from being an empty dictionary, so a wrong match
  // would show.
  d["other"] = "ignored";
  if (c.stored) d["value"] = *c.stored;
  // Both first-letter spellings and both names of each getter must agree.
  for (const char* key : {"value", "Value"}) {
    EXPECT_EQ(getInteger(d, key), c.integer) << key;
    EXPECT_EQ(integerForKey(d, key), c.integer) << key;
    expectSameFloat(getFloat(d, key), c.floatValue, "getFloat");
    expectSameFloat(floatForKey(d, key), c.floatValue, "floatForKey");
    expectSameFloat(getDouble(d, key), c.doubleValue, "getDouble");
    expectSameFloat(doubleForKey(d, key), c.doubleValue, "doubleForKey");
    EXPECT_EQ(getBOOL(d, key), c.boolean) << key;
    EXPECT_EQ(boolForKey(d, key), c.boolean) << key;
  }
}

// Stored as a value to check that NaN reads as integer 0 yet as true.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fractions are cut toward zero (12.9 gives 12, -12.9 gives -12), while float and double keep the
// value. Any nonzero number, NaN included, is true. Integers clamp at the int64 bounds: 2^63
// clamps to kMax, -2^63 fits kMin exactly, and kMax itself reads as 2^63 in float and double,
// which cannot hold it. For texts the integer stops at the first non-digit, so "1e3x" gives 1 but
// float and double give 1000. "1e999" gives 1 and infinity.
INSTANTIATE_TEST_SUITE_P(
    DictionaryHelpers, TypedGetters,
    ::testing::Values(
        TypedCase{"absent", std::nullopt, 0, 0.0f, 0.0, false},
        // numbers
        TypedCase{"integer", Value(12), 12, 12.0f, 12.0, true},
        TypedCase{"zero", Value(0), 0, 0.0f, 0.0, false},
        TypedCase{"negativeInteger", Value(-3), -3, -3.0f, -3.0, true},
        TypedCase{"fractionCutTowardZero", Value(12.9), 12, 12.9f, 12.9, true},
        TypedCase{"negativeFractionCutTowardZero", Value(-12.9), -12, -12.9f, -12.9, true},
        TypedCase{"smallFractionIsTrue", Value(0.25), 0, 0.25f, 0.25, true},
        TypedCase{"negativeZero", Value(-0.0), 0, -0.0f, -0.0, false},
        TypedCase{"hugeDoubleClamps", Value(1e300), kMax, kFloatInf, 1e300, true},
        TypedCase{"hugeNegativeDoubleClamps", Value(-1e300), kMin, -kFloatInf, -1e300, true},
        TypedCase{"justBelowTwoTo63", Value(9223372036854774784.0), 9223372036854774784LL,
                  9223372036854775808.0f, 9223372036854774784.0, true},
        TypedCase{"twoTo63Clamps", Value(9223372036854775808.0), kMax, 9223372036854775808.0f,
                  9223372036854775808.0, true},
        TypedCase{"minusTwoTo63Fits", Value(-9223372036854775808.0), kMin, -9223372036854775808.0f,
                  -9223372036854775808.0, true},
        TypedCase{"nanIsZeroButTrue", Value(kNaN), 0, std::nanf(""), kNaN, true},
        TypedCase{"largestInteger", Value(kMax), kMax, 9223372036854775808.0f, 9223372036854775808.0, true},
        TypedCase{"unsignedBeyondRangeClamps", Value(std::numeric_limits<std::uint64_t>::max()), kMax,
                  18446744073709551616.0f, 18446744073709551616.0, true},
        TypedCase{"floatRange", Value(1e39), kMax, kFloatInf, 1e39, true},
        TypedCase{"true", Value(true), 1, 1.0f, 1.0, true},
        TypedCase{"false", Value(false), 0, 0.0f, 0.0, false},
        // texts
        TypedCase{"digitsThenLetters", Value("12abc"), 12, 12.0f, 12.0, true},
        TypedCase{"letters", Value("abc"), 0, 0.0f, 0.0, false},
        TypedCase{"emptyText", Value(""), 0, 0.0f, 0.0, false},
        TypedCase{"leadingWhiteSpace", Value(" \t\n -7x"), -7, -7.0f, -7.0, true},
        TypedCase{"plusSign", Value("+7"), 7, 7.0f, 7.0, true},
        TypedCase{"signThenSpace", Value("- 7"), 0, 0.0f, 0.0, false},
        TypedCase{"decimalText", Value("1.5kg"), 1, 1.5f, 1.5, true},
        TypedCase{"fractionOnly", Value(".5"), 0, 0.5f, 0.5, false},
        TypedCase{"negativeFraction", Value("-0.25"), 0, -0.25f, -0.25, false},
        TypedCase{"exponent", Value("1e3x"), 1, 1000.0f, 1000.0, true},
        TypedCase{"bareExponentMark", Value("2e"), 2, 2.0f, 2.0, true},
        TypedCase{"signedExponent", Value("25E-1"), 25, 2.5f, 2.5, true},
        TypedCase{"pointThenExponent", Value("5.e1"), 5, 50.0f, 50.0, true},
        TypedCase{"shortestFloatText", Value("10.65"), 10, 10.65f, 10.65, true},
        TypedCase{"infinityIsNoDecimal", Value("inf"), 0, 0.0f, 0.0, false},
        TypedCase{"nanIsNoDecimal", Value("nan"), 0, 0.0f, 0.0, false},
        TypedCase{"hexIsNoDecimal", Value("0x10"), 0, 0.0f, 0.0, false},
        TypedCase{"decimalOverflow", Value("1e999"), 1, kFloatInf, kDoubleInf, true},
        TypedCase{"decimalUnderflow", Value("1e-999"), 1, 0.0f, 0.0, true},
        TypedCase{"integerTextOverflowClamps", Value("99999999999999999999"), kMax, 1e20f, 1e20, true},
        TypedCase{"negativeIntegerTextClamps", Value("-99999999999999999999"), kMin, -1e20f, -1e20, true},
        TypedCase{"smallestIntegerText", Value("-9223372036854775808"), kMin, -9223372036854775808.0f,
                  -9223372036854775808.0, true},
        TypedCase{"largestIntegerText", Value("9223372036854775807"), kMax, 9223372036854775808.0f,
                  9223372036854775808.0, true},
        TypedCase{"trueText", Value("true"), 0, 0.0f, 0.0, true},
        TypedCase{"yesText", Value("yes"), 0, 0.0f, 0.0, true},
        TypedCase{"capitalY", Value("  Y"), 0, 0.0f, 0.0, true},
        TypedCase{"capitalT", Value("T"), 0, 0.0f, 0.0, true},
        TypedCase{"oneText", Value("1"), 1, 1.0f, 1.0, true},
        TypedCase{"signedLeadingZeros", Value("+01"), 1, 1.0f, 1.0, true},
        TypedCase{"nineText", Value("9"), 9, 9.0f, 9.0, true},
        TypedCase{"falseText", Value("false"), 0, 0.0f, 0.0, false},
        TypedCase{"noText", Value("no"), 0, 0.0f, 0.0, false},
        TypedCase{"zeroText", Value("0"), 0, 0.0f, 0.0, false},
        TypedCase{"zerosText", Value("-000"), 0, -0.0f, -0.0, false},
        TypedCase{"zerosThenLetter", Value("00y"), 0, 0.0f, 0.0, true},
        TypedCase{"zeroPointFive", Value("0.5"), 0, 0.5f, 0.5, false},
        TypedCase{"nonAsciiText", Value("\xc3\xa9" "5"), 0, 0.0f, 0.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DictionaryHelpers, TypedGettersRaiseOnNullArrayAndDictionaryValues) {
  // One key for each kind that has no number conversion: null, an array and a dictionary.
  const Value d = {{"null", nullptr}, {"array", Value::array({1})}, {"dict", {{"a", 1}}}};
  const struct {
    const char* key;
    const char* className;
  } kinds[] = {{"null", "NSNull"}, {"array", "NSArray"}, {"dict", "NSDictionary"}};
  for (const auto& kind : kinds) {
    // The reason reads like "-[NSNull integerValue]: unrecognized selector sent to instance". The
    // class names the stored value's kind, and the selector is the conversion the getter applies.
    const std::string prefix = std::string("-[") + kind.className + " ";
    const std::string suffix = "]: unrecognized selector sent to instance";
    // Each pair of getters shares one conversion, so both names must report the same selector.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"integerValue", [&] { getInteger(d, kind.key); }},
        {"integerValue", [&] { integerForKey(d, kind.key); }},
        {"floatValue", [&] { getFloat(d, kind.key); }},
        {"floatValue", [&] { floatForKey(d, kind.key); }},
        {"doubleValue", [&] { getDouble(d, kind.key); }},
        {"doubleValue", [&] { doubleForKey(d, kind.key); }},
        {"boolValue", [&] { getBOOL(d, kind.key); }},
        {"boolValue", [&] { boolForKey(d, kind.key); }}};
    for (const auto& [selector, call] : calls) {
      try {
        call();
        // Reached only when the call returns normally, which counts as a failure for that kind and
        // selector.
        ADD_FAILURE() << kind.key << " " << selector << ": no exception";
      } catch (const InvalidArgumentException& e) {
        EXPECT_EQ(e.reason(), prefix + selector + suffix);
      }
    }
  }
}

TEST(DictionaryHelpers, ContainsKeyIntegerNeverMatchesTextKeys) {
  // Dictionary keys are texts; a key that spells a number is still not a number.
  const Value d = {{"1", 1}, {"2", 2}};
  EXPECT_FALSE(containsKeyInteger(d, 1));
  // An empty dictionary has no keys at all, so 0 is not found either.
  EXPECT_FALSE(containsKeyInteger(Value::object(), 0));
}

}  // namespace
}  // namespace qv::test
