/*
 * Tests the Kovalt indexer, which walks a document and gathers the distinct values found along
 * each search field's dotted path, along with the schema's key merging and the validator helpers
 * it uses. Most cases go through indexOf, which runs a fresh indexer over a schema built from one
 * dictionary. They then compare sortedTexts of each field's set, so the order of a set never
 * matters. Refusals are checked for their error domain and code and for what reaches the log,
 * including that document contents stay out of it.
 */
#include "Features/Kovalt/Storage/KovaltIndexer.h"
#include "Features/Kovalt/KovaltValidator.h"
#include "platform/client/Logger.h"
#include "tests/support/NestedValues.h"
#include "platform/foundation/Text.h"
#include "tests/support/ScopedLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::test {
namespace {

// The second schema dictionary is null, so only searchFields count; a refused document records a
// test failure and returns an empty Value so the caller's assertions still run.
Value indexOf(const Value& searchFields, const Value& doc) {
  KovaltIndexer indexer;
  auto result = indexer.findIndexesFromSchema(KovaltSchema(searchFields, nullptr), doc);
  EXPECT_TRUE(result.has_value());
  return result.value_or(Value());
}

// Uses the indexer's own text form, so distinct values that print alike (the number 1 and the text
// "1") show as two equal strings rather than merging here.
std::vector<std::string> sortedTexts(const Value& set) {
  std::vector<std::string> out;
  for (const auto& v : set) out.push_back(KovaltIndexer::textForm(v));
  std::sort(out.begin(), out.end());
  return out;
}

// field is the key looked up in the result, which may differ in case from the schema key in
// fields, as in the "FirstName" row looked up as "firstname".
struct IndexCase {
  const char* name;
  Value fields;
  Value doc;
  const char* field;
  std::vector<std::string> expected;
};

TEST(KovaltIndexer, GathersValuesByPath) {
  // Traces: items n = "x","y","x" gives {"x","y"}, since sets keep distinct values; 1, true and
  // 1.0 collapse into one value while text "1" is a second, so two "1" strings; null prints as
  // "<null>"; arrays are walked through at any level, including the top.
  const std::vector<IndexCase> cases = {
      {"quote stripped", {{"name", "string"}}, {{"Name", "O'Brien"}}, "name", {"OBrien"}},
      {"nested object", {{"a.b", "integer"}}, {{"a", {{"b", 1}}}}, "a.b", {"1"}},
      {"object field gathers nothing", {{"a", "string"}}, {{"a", {{"b", 1}}}}, "a", {}},
      {"array of objects, distinct",
       {{"items.n", "string"}},
       {{"items", Value::array({{{"n", "x"}}, {{"n", "y"}}, {{"n", "x"}}})}},
       "items.n",
       {"x", "y"}},
      {"array of plain values", {{"tags", "string"}}, {{"tags", Value::array({"x", "y"})}}, "tags", {}},
      {"top-level array", {{"n", "integer"}}, Value::array({{{"n", 1}}, {{"n", 2}}}), "n", {"1", "2"}},
      {"array inside array", {{"n", "integer"}}, Value::array({Value::array({{{"n", 7}}})}), "n", {"7"}},
      {"keys without regard to case",
       {{"FirstName", "string"}},
       Value::array({{{"firstName", "a"}}, {{"FIRSTNAME", "b"}}, {{"firstname", "c"}}}),
       "firstname",
       {"a", "b", "c"}},
      {"missing field", {{"x", "string"}, {"y", "number"}}, {{"z", 1}}, "y", {}},
      {"boolean, double, null", {{"v", "string"}}, Value::array({{{"v", true}}, {{"v", 1.5}}, {{"v", nullptr}}}), "v",
       {"1", "1.5", "<null>"}},
      {"a number and a boolean of one value count once; a text of the same digits is another value",
       {{"v", "string"}},
       Value::array({{{"v", 1}}, {{"v", true}}, {{"v", 1.0}}, {{"v", "1"}}}),
       "v",
       {"1", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value result = indexOf(c.fields, c.doc);
    // The result is keyed by the schema's spelling of the field, even when the document spells it
    // in another case.
    ASSERT_TRUE(result.contains(c.field));
    EXPECT_EQ(sortedTexts(result[c.field]), c.expected);
    EXPECT_EQ(result.size(), c.fields.size());  // one entry per search field, nothing else
  }
}

TEST(KovaltIndexer, NonAsciiKeysAreNotCaseFolded) {
  // Only A-Z are folded: a locale-dependent lower-casing would make "É" and "é" meet.
  Value result = indexOf({{"é", "string"}}, {{"É", "upper"}, {"é", "lower"}});
  // Only the lower-case key matches, so "É" must be kept apart rather than folded into "é".
  EXPECT_EQ(sortedTexts(result["é"]), std::vector<std::string>{"lower"});
}

// Each refused document must give domain "KOV_ALT_EXCEPTION", code -20 and no userInfo, and the
// call with a null error pointer must still fail.
TEST(KovaltIndexer, RefusesPlainValuesWithMinus20) {
  ScopedLogCapture log;
  // Besides plain values: a document nested beyond any parsed text's depth, which the walk would
  // otherwise follow level by level on the stack.
  for (const Value& doc : {Value("text"), Value(3), Value(nullptr), nestedValue(100'000)}) {
    KovaltIndexer indexer;
    Error error;
    EXPECT_FALSE(indexer.findIndexesFromSchema(KovaltSchema({{"a", "string"}}, nullptr), doc, &error));
    EXPECT_EQ(error.domain, "KOV_ALT_EXCEPTION");
    EXPECT_EQ(error.code, -20);
    EXPECT_TRUE(error.userInfo.empty());
    EXPECT_FALSE(indexer.findIndexesFromSchema(KovaltSchema({{"a", "string"}}, nullptr), doc, nullptr));
  }
  // The summary line is logged at error level with the source-language tag and a stack trace array
  // in its metadata.
  auto errors = log->matching("Error: KOV_ALT_INVALID_JSON_STRUCTURE, code: -20, schema: ");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].level, LogLevel::Error);
  EXPECT_EQ(errors[0].metadata.value("$src", ""), Logger::kSourceLanguage);
  EXPECT_TRUE(errors[0].metadata["$stacktrace"].is_array());
  // The detail line names the kind of object, never what it holds.
  EXPECT_TRUE(log->contains("Error: KOV_ALT_INVALID_JSON_STRUCTURE, jsonObject: string", LogLevel::Trace));
  EXPECT_TRUE(log->contains("Error: KOV_ALT_INVALID_JSON_STRUCTURE, jsonObject: nested too deeply", LogLevel::Trace));
  // The document text "text" must not appear in any logged line.
  EXPECT_FALSE(log->contains("text"));
}

TEST(KovaltIndexer, EncodingJoinsValuesWithSeparator) {
  // No values gives an empty string and one value has no separator; otherwise values join with
  // "-@-", false printed as 0 and 1.5 in its shortest form.
  EXPECT_EQ(KovaltIndexer::encodeValues(Value::array()), "");
  EXPECT_EQ(KovaltIndexer::encodeValues(Value::array({"x"})), "x");
  EXPECT_EQ(KovaltIndexer::encodeValues(Value::array({"x", 5, 1.5, false})), "x-@-5-@-1.5-@-0");
}

TEST(KovaltSchema, CombinedAndKeys) {
  KovaltSchema schema({{"a", "string"}, {"b", "integer"}}, {{"b", "string"}, {"c", "number"}});
  // On the shared key "b" the second dictionary wins (integer becomes string) and "c" is added,
  // while getKeys lists only the first dictionary's keys in order.
  EXPECT_EQ(schema.getCombinedDictionary(), (Value{{"a", "string"}, {"b", "string"}, {"c", "number"}}));
  EXPECT_EQ(schema.getKeys(), (std::vector<std::string>{"a", "b"}));
}

TEST(KovaltValidator, QuoteStripping) {
  // Quote stripping touches only text; a number passes through unchanged.
  EXPECT_EQ(KovaltValidator::getDatabaseSafeSearchField(Value("it's")), Value("its"));
  EXPECT_EQ(KovaltValidator::getDatabaseSafeSearchField(Value(42)), Value(42));
  EXPECT_TRUE(KovaltValidator::isArray(Value::array()));
  EXPECT_FALSE(KovaltValidator::isDictionary(Value::array()));
  // Only A-Z are lowered, so "Ä" is left as it is.
  EXPECT_EQ(asciiLowercase("ÄbC"), "Äbc");
}

}  // namespace
}  // namespace qv::test
