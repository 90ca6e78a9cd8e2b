#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::test {
namespace {

struct DescribeCase {
  const char* json;
  const char* text;
};

TEST(Value, DescribeGivesTheDescriptionText) {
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
  EXPECT_NE(static_cast<double>(10.65f), 10.65);  // the reason for the rule
}

TEST(Value, ShortestTextRoundTrips) {
  for (double d : {0.1, 1.0 / 3, 1e-7, 123456789.125, -0.0, 5e-324}) {
    EXPECT_EQ(std::strtod(shortestText(d).c_str(), nullptr), d) << shortestText(d);
  }
  EXPECT_EQ(shortestText(std::nan("")), "nan");
}

TEST(Value, JsonTextCompactPrettyAndRefusals) {
  Value v = {{"b", 1}, {"a", {1.5, "x"}}};
  EXPECT_EQ(jsonText(v), R"({"b":1,"a":[1.5,"x"]})");
  EXPECT_EQ(jsonText(v, true), "{\n  \"b\": 1,\n  \"a\": [\n    1.5,\n    \"x\"\n  ]\n}");
  EXPECT_THROW(jsonText(Value{{"x", std::nan("")}}), InvalidArgumentException);
  EXPECT_THROW(jsonText(Value("\xff\xfe")), InvalidArgumentException);

  Value parsed;
  EXPECT_TRUE(parseJSON("[1, 2.5, true]", &parsed));
  EXPECT_TRUE(parsed[0].is_number_integer());
  EXPECT_TRUE(parsed[1].is_number_float());
  EXPECT_TRUE(parsed[2].is_boolean());
  Value untouched = 5;
  EXPECT_FALSE(parseJSON("{nope", &untouched));
  EXPECT_EQ(untouched, 5);
}

}  // namespace
}  // namespace qv::test
