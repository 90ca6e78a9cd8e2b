/*
 * Checks isEmpty and the JSON text helpers. jsonStringWithPrettyPrint returns the serializer's
 * compact or pretty text. When the serializer refuses a value, it returns an empty container of
 * the outer kind instead of raising. JSONString gives the pretty text but raises
 * InvalidArgumentException with the refusal's reason. Refused values run as a parameterized table.
 * Values nested far beyond kMaxValueDepth get their own test, because table cases are copied.
 */
#include "common/ContainerHelpers.h"

#include "platform/foundation/Error.h"
#include "tests/support/NestedValues.h"
#include "tests/support/ExpectRaises.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

namespace qv::test {
namespace {

// Emptiness counts entries, so a lone null entry still makes a container non-empty. Null and a
// text are not containers and raise.
TEST(ContainerHelpers, IsEmptyAnswersForDictionariesAndArrays) {
  EXPECT_TRUE(isEmpty(Value::object()));
  EXPECT_TRUE(isEmpty(Value::array()));
  EXPECT_FALSE(isEmpty(Value{{"a", nullptr}}));
  EXPECT_FALSE(isEmpty(Value::array({nullptr})));
  EXPECT_THROW(isEmpty(Value(nullptr)), InvalidArgumentException);
  EXPECT_THROW(isEmpty(Value("")), InvalidArgumentException);
}

TEST(ContainerHelpers, JsonTextIsTheSerializersTextCompactOrPretty) {
  const Value d = {{"b", 1}, {"a", Value::array({1.5, "x", nullptr, true})}, {"c", {{"d", "é"}}}};
  // The compact text keeps insertion order (b before a), writes 1.5 as it is and leaves é
  // unescaped.
  EXPECT_EQ(jsonStringWithPrettyPrint(d, false), R"({"b":1,"a":[1.5,"x",null,true],"c":{"d":"é"}})");
  EXPECT_EQ(jsonStringWithPrettyPrint(d, true), jsonText(d, true));
  // The pretty text must differ from the compact one, so the flag really changes the output.
  EXPECT_NE(jsonStringWithPrettyPrint(d, true), jsonText(d, false));
  EXPECT_EQ(JSONString(d), jsonText(d, true));
  const Value a = Value::array({1, {{"k", "v"}}});
  EXPECT_EQ(jsonStringWithPrettyPrint(a, false), R"([1,{"k":"v"}])");
  EXPECT_EQ(JSONString(a), jsonText(a, true));
}

// Values the serializer refuses, each with the reason JSONString raises and the fallback of
// jsonStringWithPrettyPrint.
struct RefusedCase {
  const char* name;
  Value value;
  const char* reason;
  const char* fallback;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }


class RefusedJson : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedJson, FallsBackWithoutRaisingWhileJSONStringRaises) {
  const auto& c = GetParam();
  // The fallback is the same with or without pretty printing: [] when the outer value is an array,
  // and {} for a dictionary or any non-container.
  EXPECT_EQ(jsonStringWithPrettyPrint(c.value, false), c.fallback);
  EXPECT_EQ(jsonStringWithPrettyPrint(c.value, true), c.fallback);
  try {
    JSONString(c.value);
    FAIL() << "no exception";
  } catch (const InvalidArgumentException& e) {
    EXPECT_EQ(e.reason(), c.reason);
  }
}

// Values the serializer cannot write as JSON numbers.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    ContainerHelpers, RefusedJson,
    ::testing::Values(
        RefusedCase{"nanInDictionary", {{"a", kNaN}}, "Invalid number value (NaN) in JSON write", "{}"},
        RefusedCase{"infinityInArray", Value::array({1, -kInf}), "Invalid number value (infinite) in JSON write",
                    "[]"},
        RefusedCase{"nestedNaN", {{"a", Value::array({{{"b", kNaN}}})}}, "Invalid number value (NaN) in JSON write",
                    "{}"},
        RefusedCase{"badUtf8Text", {{"a", "\xff"}}, "Invalid UTF-8 text in JSON write", "{}"},
        RefusedCase{"truncatedUtf8Text", Value::array({"ok", "\xc3"}), "Invalid UTF-8 text in JSON write", "[]"},
        RefusedCase{"surrogateInUtf8", Value::array({"\xed\xa0\x80"}), "Invalid UTF-8 text in JSON write", "[]"},
        RefusedCase{"badUtf8Key", {{"\xc0\xaf", 1}}, "Invalid UTF-8 text in JSON write", "{}"},
        RefusedCase{"byteBuffer", {{"a", Value::binary({1, 2})}}, "Invalid type in JSON write (NSData)", "{}"},
        RefusedCase{"topLevelNumber", Value(1), "Invalid top-level type in JSON write", "{}"},
        RefusedCase{"topLevelNull", Value(nullptr), "Invalid top-level type in JSON write", "{}"},
        RefusedCase{"arraysNestedTooDeeply", nestedValue(kMaxValueDepth + 1), "Value nested too deeply in JSON write",
                    "[]"},
        // The depth is refused first, whatever else the value holds.
        RefusedCase{"dictionariesNestedTooDeeply", {{"nan", kNaN}, {"deep", nestedValue(kMaxValueDepth, Nesting::Dictionaries)}},
                    "Value nested too deeply in JSON write", "{}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Far beyond the limit: the refusal and the fallback's walk must not recurse once per level (the
// cases above are copied into the table, which only a value of bounded depth survives).
TEST(ContainerHelpers, ValuesNestedFarTooDeeplyAreRefusedWithoutRecursing) {
  for (const Nesting kind : {Nesting::Arrays, Nesting::Dictionaries}) {
    SCOPED_TRACE(kind == Nesting::Arrays ? "arrays" : "dictionaries");
    // Depth 200000 is far past kMaxValueDepth, and the fallback still follows the outer kind: []
    // for the arrays, {} for the dictionaries.
    const Value deep = nestedValue(200000, kind);
    EXPECT_EQ(jsonStringWithPrettyPrint(deep, false), kind == Nesting::Arrays ? "[]" : "{}");
    expectRaisesReason<InvalidArgumentException>([&] { JSONString(deep); }, "Value nested too deeply in JSON write");
  }
}

}  // namespace
}  // namespace qv::test
