/*
 * Exercises the Value helpers: describe's indented text form, float conversion through shortest
 * text, compact and pretty JSON writing that refuses NaN and bad text, and parseJSON, which leaves
 * its output untouched on failure and reports only a byte position. A depth limit of
 * kMaxValueDepth containers governs both parsing and isWithinDepthLimit. The last tests build
 * values far deeper than the parser accepts, to show that describe, jsonText and destruction stay
 * bounded.
 */
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "tests/support/NestedValues.h"
#include "tests/support/ExpectRaises.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qv::test {
namespace {

struct DescribeCase {
  const char* json;
  const char* text;
};

TEST(Value, DescribeGivesTheDescriptionText) {
  // Booleans describe as 1 and 0, a whole double loses its ".0", arrays use parentheses and
  // dictionaries "key = value;" lines, each level indented four spaces; a string with a space is
  // quoted inside an array but bare at top level.
  const DescribeCase cases[] = {
      {"1", "1"},
      {"-7", "-7"},
      {"2.0", "2"},
      {"0.1", "0.1"},
      {"10.65", "10.65"},
      {"true", "1"},
      {"false", "0"},
      {"null", "<null>"},
      {"\"a b\"", "a b"},
      {"[]", "(\n)"},
      {"{}", "{\n}"},
      {"{\"e\":[]}", "{\n    e = (\n    );\n}"},
      {"[1,\"x\"]", "(\n    1,\n    x\n)"},
      {"[\"a b\"]", "(\n    \"a b\"\n)"},
      {"{\"k\":1,\"n\":[2]}", "{\n    k = 1;\n    n = (\n        2\n    );\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(Value::parse(c.json)), c.text) << c.json;
  }
}

TEST(Value, FloatsReadAsTheirShortestText) {
  EXPECT_EQ(floatValue(10.65f).get<double>(), 10.65);
  EXPECT_EQ(floatValue(0.1f).get<double>(), 0.1);
  EXPECT_EQ(floatValue(3.0f).get<double>(), 3.0);
  EXPECT_TRUE(floatValue(3.0f).is_number_float());
  // Widening 10.65f directly gives a double that is not 10.65; floatValue instead goes through the
  // float's shortest text, so the stored double equals the literal.
  EXPECT_NE(static_cast<double>(10.65f), 10.65);  // the reason for the rule
}

TEST(Value, ShortestTextRoundTrips) {
  // Covers an inexact fraction, a tiny exponent, a value needing many digits, negative zero and
  // the smallest subnormal; strtod of each text must give back the same double.
  for (double d : {0.1, 1.0 / 3, 1e-7, 123456789.125, -0.0, 5e-324}) {
    EXPECT_EQ(std::strtod(shortestText(d).c_str(), nullptr), d) << shortestText(d);
  }
  EXPECT_EQ(shortestText(std::nan("")), "nan");
}

TEST(Value, JsonTextCompactPrettyAndRefusals) {
  Value v = {{"b", 1}, {"a", {1.5, "x"}}};
  EXPECT_EQ(jsonText(v), R"({"b":1,"a":[1.5,"x"]})");
  EXPECT_EQ(jsonText(v, true), "{\n  \"b\": 1,\n  \"a\": [\n    1.5,\n    \"x\"\n  ]\n}");
  // Both a NaN nested in a dictionary and a string that is not UTF-8 throw rather than produce
  // text.
  EXPECT_THROW(jsonText(Value{{"x", std::nan("")}}), InvalidArgumentException);
  EXPECT_THROW(jsonText(Value("\xff\xfe")), InvalidArgumentException);

  Value parsed;
  EXPECT_TRUE(parseJSON("[1, 2.5, true]", &parsed));
  EXPECT_TRUE(parsed[0].is_number_integer());
  EXPECT_TRUE(parsed[1].is_number_float());
  EXPECT_TRUE(parsed[2].is_boolean());
  Value untouched = 5;
  // A failed parse must leave the target exactly as it was.
  EXPECT_FALSE(parseJSON("{nope", &untouched));
  EXPECT_EQ(untouched, 5);
}

// Wraps 1 in depth arrays: depth 2 gives "[[1]]".
std::string nestedArraysText(std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// Each level opens a dictionary under key "k": depth 2 gives {"k":{"k":1}}.
std::string nestedDictionariesText(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"k":)";
  return text + "1" + std::string(depth, '}');
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Restarts one byte past each match, so overlapping matches are counted too.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

const std::string kTooDeep = "JSON text is nested too deeply (more than 512 levels)";

TEST(Value, ParsingStopsAtTheDepthLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"arrays at the limit", nestedArraysText(kMaxValueDepth), ""},
      {"dictionaries at the limit", nestedDictionariesText(kMaxValueDepth), ""},
      {"arrays one beyond", nestedArraysText(kMaxValueDepth + 1), kTooDeep},
      {"dictionaries one beyond", nestedDictionariesText(kMaxValueDepth + 1), kTooDeep},
      {"mixed one beyond", std::string(256, '[') + nestedDictionariesText(257) + std::string(256, ']'), kTooDeep},
      {"a line 100,000 deep", nestedArraysText(100000), kTooDeep},
      // Refused at the first level too many, long before the missing ends would be noticed.
      {"100,000 opened and never closed", std::string(100000, '['), kTooDeep},
      {"malformed", "{nope", "JSON text is malformed at byte 3"},
      {"trailing text", "[1] x", "JSON text is malformed at byte 5"},
      {"empty", "", "JSON text is malformed at byte 1"},
      // The reason never quotes the text, which may be a secret.
      {"malformed secret", R"({"password": hunter2})", "JSON text is malformed at byte 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value parsed = "untouched";
    std::string error;
    EXPECT_EQ(parseJSON(c.text, &parsed, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      // A text at the limit passes the default check but fails a limit one lower, so the parser
      // admits exactly kMaxValueDepth levels.
      EXPECT_TRUE(isWithinDepthLimit(parsed));
      EXPECT_FALSE(isWithinDepthLimit(parsed, kMaxValueDepth - 1));
    } else {
      // A refusal leaves the output unchanged, and the overload without an error string refuses
      // the same text.
      EXPECT_EQ(parsed, "untouched");
      EXPECT_FALSE(parseJSON(c.text, &parsed));
    }
  }
}

TEST(Value, DepthCheckCountsContainersOnTheDeepestPath) {
  Value wide = Value::array();
  // wide holds 1000 one-element arrays, so it has many containers yet a depth of only 2.
  for (int i = 0; i < 1000; ++i) wide.push_back(Value::array({i}));
  Value deepAfterWide = Value::object();
  deepAfterWide["wide"] = wide;
  deepAfterWide["deep"] = nestedValue(kMaxValueDepth);
  struct Case {
    const char* name;
    Value value;
    std::size_t limit;
    bool within;
  };
  // Depth counts containers on the deepest path: a scalar is 0, an empty array or dictionary 1,
  // and deepAfterWide is kMaxValueDepth + 1 because its dictionary adds a level above the deep
  // branch, which is found even after the wide one.
  const Case cases[] = {
      {"scalar, limit 0", Value("text"), 0, true},
      {"empty array, limit 0", Value::array(), 0, false},
      {"empty dictionary, limit 1", Value::object(), 1, true},
      {"[[1]], limit 1", nestedValue(2), 1, false},
      {"[[1]], limit 2", nestedValue(2), 2, true},
      {"wide, limit 2", wide, 2, true},
      {"wide, limit 1", wide, 1, false},
      {"arrays at the limit", nestedValue(kMaxValueDepth), kMaxValueDepth, true},
      {"dictionaries one beyond", nestedValue(kMaxValueDepth + 1, Nesting::Dictionaries), kMaxValueDepth, false},
      {"deep branch after a wide one", deepAfterWide, kMaxValueDepth, false},
      {"deep branch after a wide one, one more level", deepAfterWide, kMaxValueDepth + 1, true},
      {"200,000 levels", nestedValue(200000), kMaxValueDepth, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isWithinDepthLimit(c.value, c.limit), c.within);
  }
}

// Values built in code can be nested beyond what the parser accepts; the walks here must neither
// recurse without bound nor grow their output without bound.
TEST(Value, WalksCopeWithValuesBuiltBeyondTheLimit) {
  for (const Nesting kind : {Nesting::Arrays, Nesting::Dictionaries}) {
    for (const std::size_t depth : {kMaxValueDepth + 1, std::size_t{100000}}) {
      SCOPED_TRACE(std::to_string(depth) + (kind == Nesting::Arrays ? " arrays" : " dictionaries"));
      const Value deep = nestedValue(depth, kind);
      const std::string text = describe(deep);
      // describe marks the cut-off exactly once and stops there, keeping the text under 2 MiB even
      // at 100,000 levels.
      EXPECT_EQ(occurrences(text, "<nested too deeply>"), 1u);
      EXPECT_LT(text.size(), 2u * 1024 * 1024);
      // jsonText refuses beyond the limit in both compact and pretty form, with the same fixed
      // reason.
      expectRaisesReason<InvalidArgumentException>([&] { jsonText(deep); }, "Value nested too deeply in JSON write");
      expectRaisesReason<InvalidArgumentException>([&] { jsonText(deep, true); },
                                                   "Value nested too deeply in JSON write");
    }
    SCOPED_TRACE("at the limit");
    const Value atLimit = nestedValue(kMaxValueDepth, kind);
    EXPECT_EQ(occurrences(describe(atLimit), "<nested too deeply>"), 0u);
    Value readBack;
    // At exactly the limit the written JSON parses back to an equal value, so writer and parser
    // agree on the boundary.
    ASSERT_TRUE(parseJSON(jsonText(atLimit), &readBack));
    EXPECT_EQ(readBack, atLimit);
  }
}

TEST(Value, DeepValuesAreDestroyedWithoutRecursion) {
  // A recursive teardown of this many levels would overflow any thread's stack.
  for (const Nesting kind : {Nesting::Arrays, Nesting::Dictionaries}) {
    Value deep = nestedValue(200000, kind);
    // The assignment destroys the old 200,000-level tree; the block below does the same when a
    // const value leaves scope.
    deep = Value::array();  // replaces (and destroys) the old tree
    EXPECT_TRUE(deep.empty());
    { const Value dropped = nestedValue(200000, kind); }
  }
}

}  // namespace
}  // namespace qv::test
