/*
 * Tests KovaltQueryConditions::where, which turns a list of query parts into a SQL where text and
 * its bound values, checked exactly as the SQL layer would run them. Each part's clauses are ANDed
 * with the present-row test "_deleted = 0", and parts are joined with OR. Helpers rebuild the long
 * equal and notEqual clauses and their four values, so each case states only what differs. The
 * cases cover every operator, short and long id lists, column quoting, a fixed clause order,
 * grouping past 64 terms, removal queries, and refusal of malformed parts. The last test checks
 * every operator row in KovaltQueryOperators::kRows against a written-down clause.
 */
#include "Features/Kovalt/Storage/KovaltQueryConditions.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::test {
namespace {

using Texts = std::vector<std::string>;

// Lets case tables build a part inline: a default part, filled by the lambda, returned by value.
KovaltQueryPart part(const std::function<void(KovaltQueryPart&)>& build) {
  KovaltQueryPart p;
  build(p);
  return p;
}

// Every query value is bound as text; anything else bound is a fault of its own.
Texts boundTexts(const KovaltSqlArgs& args) {
  Texts texts;
  for (const auto& arg : args) {
    // storage() is a variant; get_if gives null for any alternative other than text, and an empty
    // string is then pushed so the list keeps its length and the mismatch also shows in the
    // comparison.
    const auto* text = std::get_if<std::string>(&arg.storage());
    EXPECT_NE(text, nullptr) << "a query value bound as something other than text";
    texts.push_back(text ? *text : std::string());
  }
  return texts;
}

// The equal family's clause on one column, matched in place.
std::string equalClause(const std::string& column) {
  // The column matches when equal to the value or, when it holds a "-@-" list, when the value is a
  // whole element in the middle, at the end or at the start; the backslash escape lets escaped
  // wildcards match literally.
  const std::string like = column + " LIKE ? ESCAPE '\\'";
  return "(" + column + " = ? OR (instr(" + column + ", '-@-') > 0 AND (" + like + " OR " + like + " OR " + like +
         ")))";
}
std::string notEqualClause(const std::string& column) {
  // The negation of equalClause: unequal to the whole value and, if the column holds a list,
  // matching none of the three element positions.
  const std::string like = column + " NOT LIKE ? ESCAPE '\\'";
  return "(" + column + " != ? AND (instr(" + column + ", '-@-') = 0 OR (" + like + " AND " + like + " AND " + like +
         ")))";
}
// The four values an equal binds: the whole column, then the value in the middle, at the end and at
// the start of a list (with its LIKE wildcards escaped).
Texts equalArgs(const std::string& text, const std::string& escaped) {
  // Only the first value, compared with =, is bound unescaped; for "a_%\" the list patterns use
  // "a\_\%\\", e.g. "%-@-a\_\%\\-@-%".
  return {text, "%-@-" + escaped + "-@-%", "%-@-" + escaped, escaped + "-@-%"};
}

Texts operator+(Texts a, const Texts& b) {
  // Joins expected value lists in clause order, as in the fixed-order case.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An id list of `n` ids: the given ones, then 100, 101, ...
Value idList(Value ids, std::size_t n) {
  // Padding counts from the number of ids given, e.g. idList([4], 32) gives 4, 101, 102, ..., 131,
  // matching the 100 + i values the 32-id case expects.
  for (std::size_t i = ids.size(); i < n; ++i) ids.push_back(100 + static_cast<int>(i));
  return ids;
}
// The JSON array text of 100, 101, ... that idList() adds after `given` ids, up to `n`.
std::string paddingJson(std::size_t given, std::size_t n) {
  std::string out;
  // Uses the same numbering as idList, e.g. paddingJson(9, 33) gives ,"109",...,"132" to close the
  // 33-id JSON array.
  for (std::size_t i = given; i < n; ++i) out += ",\"" + std::to_string(100 + i) + "\"";
  return out;
}

// The statement text and values of each kind of condition, exactly as the SQL layer runs them.
TEST(KovaltQueryConditions, TextAndValuesOfEachKindOfCondition) {
  struct Case {
    const char* name;
    std::vector<KovaltQueryPart> parts;
    // Empty means no table; "'docs'" makes an equal become an _id lookup into that table.
    std::string indexedTable;
    std::string text;
    Texts args;
  };
  using P = KovaltQueryPart;
  // No parts gives a bare present-row test, while one empty part still gets its own parentheses.
  const Case cases[] = {
      {"no parts: every present document", {}, "", "where _deleted = 0", {}},
      {"an empty part: every present document", {P()}, "", "where (_deleted = 0)", {}},
      {"lessThan", {part([](P& p) { p.searchFieldLessThan("age", 30); })}, "", "where ([age] < ? AND _deleted = 0)",
       {"30"}},
      {"lessOrEqualThan", {part([](P& p) { p.searchFieldLessOrEqualThan("age", "30"); })}, "",
       "where ([age] <= ? AND _deleted = 0)", {"30"}},
      {"greaterThan (a fraction in its shortest form)", {part([](P& p) { p.searchFieldGreaterThan("score", 1.5); })},
       "", "where ([score] > ? AND _deleted = 0)", {"1.5"}},
      {"greaterOrEqualThan (a boolean as 1)", {part([](P& p) { p.searchFieldGreaterOrEqualThan("flag", true); })},
       "", "where ([flag] >= ? AND _deleted = 0)", {"1"}},
      {"comparisons keep a value's quotes", {part([](P& p) { p.set_lessThan(Value::array({{{"name", "O'Neil"}}})); })},
       "", "where ([name] < ? AND _deleted = 0)", {"O'Neil"}},
      {"like: contains, wildcards kept", {part([](P& p) { p.searchFieldLike("name", "5%_"); })}, "",
       "where ([name] LIKE ? AND _deleted = 0)", {"%5%_%"}},
      {"notLike", {part([](P& p) { p.searchFieldNotLike("name", "a"); })}, "",
       "where ([name] NOT LIKE ? AND _deleted = 0)", {"%a%"}},
      {"rightLike: begins with", {part([](P& p) { p.searchFieldRightLike("name", "a"); })}, "",
       "where ([name] LIKE ? AND _deleted = 0)", {"a%"}},
      {"notRightLike", {part([](P& p) { p.searchFieldNotRightLike("name", "a"); })}, "",
       "where ([name] NOT LIKE ? AND _deleted = 0)", {"a%"}},
      {"leftLike: ends with", {part([](P& p) { p.searchFieldLeftLike("name", "a"); })}, "",
       "where ([name] LIKE ? AND _deleted = 0)", {"%a"}},
      {"notLeftLike", {part([](P& p) { p.searchFieldNotLeftLike("name", "a"); })}, "",
       "where ([name] NOT LIKE ? AND _deleted = 0)", {"%a"}},
      {"like of an uncleaned value loses its quotes", {part([](P& p) { p.set_like(Value::array({{{"name", "O'Neil"}}})); })},
       "", "where ([name] LIKE ? AND _deleted = 0)", {"%ONeil%"}},
      {"equal", {part([](P& p) { p.searchFieldEqual("name", "Ann"); })}, "",
       "where (" + equalClause("[name]") + " AND _deleted = 0)", equalArgs("Ann", "Ann")},
      {"equal escapes LIKE wildcards in the list patterns only",
       {part([](P& p) { p.searchFieldEqual("name", "a_%\\"); })}, "",
       "where (" + equalClause("[name]") + " AND _deleted = 0)", equalArgs("a_%\\", "a\\_\\%\\\\")},
      {"equal of a number", {part([](P& p) { p.searchFieldEqual("age", 30); })}, "",
       "where (" + equalClause("[age]") + " AND _deleted = 0)", equalArgs("30", "30")},
      {"equal of null", {part([](P& p) { p.searchFieldEqual("name", nullptr); })}, "",
       "where (" + equalClause("[name]") + " AND _deleted = 0)", equalArgs("<null>", "<null>")},
      {"equal of an empty text", {part([](P& p) { p.searchFieldEqual("name", ""); })}, "",
       "where (" + equalClause("[name]") + " AND _deleted = 0)", equalArgs("", "")},
      {"equal looked up through the table's indexes", {part([](P& p) { p.searchFieldEqual("name", "Ann"); })},
       "'docs'",
       "where (_id IN (SELECT _id FROM 'docs' WHERE [name] = ? OR (instr([name], '-@-') > 0 AND ([name] LIKE ? "
       "ESCAPE '\\' OR [name] LIKE ? ESCAPE '\\' OR [name] LIKE ? ESCAPE '\\'))) AND _deleted = 0)",
       equalArgs("Ann", "Ann")},
      {"notEqual (never through the indexes)", {part([](P& p) { p.searchFieldNotEqual("name", "Ann"); })}, "'docs'",
       "where (" + notEqualClause("[name]") + " AND _deleted = 0)", equalArgs("Ann", "Ann")},
      {"inside", {part([](P& p) { p.searchFieldInsideValues("tags", Value::array({1, "b", true})); })}, "",
       "where ([tags] IN (?, ?, ?) AND _deleted = 0)", {"1", "b", "1"}},
      {"notInside", {part([](P& p) { p.searchFieldNotInsideValues("tags", Value::array({"a"})); })}, "",
       "where ([tags] NOT IN (?) AND _deleted = 0)", {"a"}},
      {"inside an empty list", {part([](P& p) { p.searchFieldInsideValues("tags", Value::array()); })}, "",
       "where ([tags] IN () AND _deleted = 0)", {}},
      {"between, never reordered", {part([](P& p) { p.searchFieldBetweenAnd("age", 50, 10); })}, "",
       "where ([age] BETWEEN ? AND ? AND _deleted = 0)", {"50", "10"}},
      {"notBetween", {part([](P& p) { p.searchFieldNotBetweenAnd("age", 10, 50); })}, "",
       "where ([age] NOT BETWEEN ? AND ? AND _deleted = 0)", {"10", "50"}},
      {"between of anything but two values adds nothing",
       {part([](P& p) { p.set_between(Value::array({{{"age", Value::array({1, 2, 3})}}, {{"age", 4}}})); })}, "",
       "where (_deleted = 0)", {}},
      {"ids", {part([](P& p) { p.set_ids(Value::array({4, "5"})); })}, "",
       "where ((_id = ? OR _id = ?) AND _deleted = 0)", {"4", "5"}},
      {"an empty id list adds nothing", {part([](P& p) { p.idsList(); })}, "", "where (_deleted = 0)", {}},
      {"32 ids: one clause each", {part([](P& p) { p.set_ids(idList(Value::array({4}), 32)); })}, "",
       "where ((_id = ?" + [] {
         // At 32 ids each id still gets its own "_id = ?" clause, OR-ed together.
         std::string more;
         for (int i = 1; i < 32; ++i) more += " OR _id = ?";
         return more;
       }() + ") AND _deleted = 0)",
       [] {
         Texts texts{"4"};
         for (int i = 1; i < 32; ++i) texts.push_back(std::to_string(100 + i));
         return texts;
       }()},
      {"33 ids: one bound JSON array of their text forms, every byte kept",
       {part([](P& p) {
         p.set_ids(idList(Value::array({4, "5", 2.5, true, nullptr, "a\"b\\c", "\x01\x1f", "\xff\xfe\x7f", "4"}), 33));
       })},
       "", "where (_id IN (SELECT value FROM json_each(?)) AND _deleted = 0)",
       {"[\"4\",\"5\",\"2.5\",\"1\",\"<null>\",\"a\\\"b\\\\c\",\"\\u0001\\u001f\",\"\xff\xfe\x7f\",\"4\"" +
        paddingJson(9, 33) + "]"}},
      {"a column holding ] is quoted with double quotes", {part([](P& p) { p.searchFieldLessThan("a]\"b", 1); })}, "",
       "where (\"a]\"\"b\" < ? AND _deleted = 0)", {"1"}},
      {"every key of an entry is one more clause",
       {part([](P& p) { p.set_greaterThan(Value::array({{{"age", 1}, {"score", 2}}})); })}, "",
       "where ([age] > ? AND [score] > ? AND _deleted = 0)", {"1", "2"}},
      {"clauses in the fixed order of operators, whatever order they were added in",
       {part([](P& p) {
         // Added in the order ids, between, equal, like, lessThan; the expected text puts
         // lessThan, like, equal, between, then ids.
         p.set_ids(Value::array({9}));
         p.searchFieldBetweenAnd("age", 1, 2);
         p.searchFieldEqual("name", "x");
         p.searchFieldLike("name", "y");
         p.searchFieldLessThan("age", 3);
       })},
       "",
       "where ([age] < ? AND [name] LIKE ? AND " + equalClause("[name]") +
           " AND [age] BETWEEN ? AND ? AND (_id = ?) AND _deleted = 0)",
       Texts{"3", "%y%"} + equalArgs("x", "x") + Texts{"1", "2", "9"}},
      {"parts joined with OR, values in order",
       {part([](P& p) { p.searchFieldLessThan("age", 3); }), part([](P& p) { p.searchFieldRightLike("name", "b"); })},
       "", "where ([age] < ? AND _deleted = 0) OR ([name] LIKE ? AND _deleted = 0)", {"3", "b%"}},
      {"65 parts: the first 64 in parentheses, then the last",
       std::vector<KovaltQueryPart>(65, part([](P& p) { p.searchFieldLessThan("age", 3); })), "",
       [] {
         std::string first;
         // With 65 parts the first 64 share one pair of outer parentheses and the 65th is OR-ed
         // after them in its own.
         for (int i = 0; i < 64; ++i) first += std::string(i ? " OR " : "") + "([age] < ? AND _deleted = 0)";
         return "where (" + first + ") OR (([age] < ? AND _deleted = 0))";
       }(),
       Texts(65, "3")},
      {"64 clauses in a part and the present-row test: the first 64 in parentheses",
       {part([](P& p) {
         for (int i = 0; i < 64; ++i) p.searchFieldGreaterThan("age", i);
       })},
       "",
       [] {
         std::string first;
         // 64 comparisons plus the present-row test: the 64 are grouped in parentheses and the
         // present-row test is wrapped on its own.
         for (int i = 0; i < 64; ++i) first += std::string(i ? " AND " : "") + "[age] > ?";
         return "where ((" + first + ") AND (_deleted = 0))";
       }(),
       [] {
         Texts texts;
         for (int i = 0; i < 64; ++i) texts.push_back(std::to_string(i));
         return texts;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty table name means no indexed lookup.
    const auto condition = KovaltQueryConditions::where(c.parts, c.indexedTable);
    ASSERT_TRUE(condition.has_value());
    EXPECT_EQ(condition->text, c.text);
    EXPECT_EQ(boundTexts(condition->args), c.args);
  }
}

// A removal query is matched exactly (equal) or by containment (like); its "_id" names one document.
TEST(KovaltQueryConditions, ExactAndContainingRemovalQueries) {
  struct Case {
    const char* name;
    Value query;
    KovaltMatch match;
    std::string text;
    Texts args;
  };
  // Both matches drop the quote from "a'b"; an "_id" key narrows the query to that id alone and
  // the other keys add nothing.
  const Case cases[] = {
      {"exact", {{"name", "a'b"}}, KovaltMatch::Exact, "where (" + equalClause("[name]") + " AND _deleted = 0)",
       equalArgs("ab", "ab")},
      {"contains", {{"name", "a'b"}}, KovaltMatch::Contains, "where ([name] LIKE ? AND _deleted = 0)", {"%ab%"}},
      {"by id, whatever the match", {{"_id", 7}, {"name", "x"}}, KovaltMatch::Contains,
       "where ((_id = ?) AND _deleted = 0)", {"7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto condition =
        KovaltQueryConditions::where({KovaltQueryPart::forRemovalQuery(c.query, c.match)}, std::string());
    ASSERT_TRUE(condition.has_value());
    EXPECT_EQ(condition->text, c.text);
    EXPECT_EQ(boundTexts(condition->args), c.args);
  }
}

// A part that cannot become a statement refuses the whole condition, never matching more than asked.
TEST(KovaltQueryConditions, MalformedPartsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(KovaltQueryPart&)> build;
  };
  // The explicit length keeps the embedded NUL; built from the literal alone the string would end
  // at it.
  const std::string nul("a\0b", 3);
  const Case cases[] = {
      {"a list that is not an array", [](KovaltQueryPart& p) { p.set_lessThan(Value("age")); }},
      {"an entry that is not a dictionary", [](KovaltQueryPart& p) { p.set_equal(Value::array({"age"})); }},
      {"an inside value that is not a list",
       [](KovaltQueryPart& p) { p.set_inside(Value::array({{{"tags", "a"}}})); }},
      {"an id list that is not an array", [](KovaltQueryPart& p) { p.set_ids(Value(4)); }},
      {"a field name holding a NUL", [&](KovaltQueryPart& p) { p.searchFieldLessThan(nul, 1); }},
      {"a like value holding a NUL", [&](KovaltQueryPart& p) { p.searchFieldLike("name", nul); }},
      {"an equal value holding a NUL", [&](KovaltQueryPart& p) { p.searchFieldEqual("name", nul); }},
      {"a compared value holding a NUL", [&](KovaltQueryPart& p) { p.searchFieldGreaterThan("name", nul); }},
      {"an inside value holding a NUL",
       [&](KovaltQueryPart& p) { p.searchFieldInsideValues("name", Value::array({"a", nul})); }},
      {"an id holding a NUL", [&](KovaltQueryPart& p) { p.set_ids(Value::array({4, nul})); }},
      {"an id holding a NUL in a long list", [&](KovaltQueryPart& p) { p.set_ids(idList(Value::array({4, nul}), 40)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A NUL in a name, value or id, or a list or entry of the wrong kind, yields no condition at
    // all.
    EXPECT_FALSE(KovaltQueryConditions::where({part(c.build)}, std::string()).has_value());
    // One refused part refuses the condition of every part with it.
    const KovaltQueryPart fine = part([](KovaltQueryPart& p) { p.searchFieldLessThan("age", 3); });
    // The same part placed after one that builds on its own must still refuse the whole condition.
    EXPECT_FALSE(KovaltQueryConditions::where({fine, part(c.build)}, std::string()).has_value());
  }
}

// Each operator of the table, from the key a page gives its list to the clause the SQL layer builds:
// a new row fails here until its clause is written down below, and a row whose clause is not built,
// or is built as another operator's, fails on the text or the values.
TEST(KovaltQueryOperators, EachPageKeyBuildsItsClause) {
  struct Case {
    std::string clause;  // of the one entry {"f": value}
    Value value;
    Texts args;
  };
  // A quoted text shows which operators strip quotes (the like and equal families) and which bind
  // it as is (comparisons, inside, between); pair supplies the two values that inside and between
  // take.
  const Value quoted = "it's";
  const Value pair = Value::array({"it's", 2});
  const std::map<std::string, Case> cases = {
      {"lessThan", {"[f] < ?", quoted, {"it's"}}},
      {"lessOrEqualThan", {"[f] <= ?", quoted, {"it's"}}},
      {"greaterThan", {"[f] > ?", quoted, {"it's"}}},
      {"greaterOrEqualThan", {"[f] >= ?", quoted, {"it's"}}},
      {"like", {"[f] LIKE ?", quoted, {"%its%"}}},
      {"notLike", {"[f] NOT LIKE ?", quoted, {"%its%"}}},
      {"rightLike", {"[f] LIKE ?", quoted, {"its%"}}},
      {"notRightLike", {"[f] NOT LIKE ?", quoted, {"its%"}}},
      {"leftLike", {"[f] LIKE ?", quoted, {"%its"}}},
      {"notLeftLike", {"[f] NOT LIKE ?", quoted, {"%its"}}},
      {"equal", {equalClause("[f]"), quoted, equalArgs("its", "its")}},
      {"notEqual", {notEqualClause("[f]"), quoted, equalArgs("its", "its")}},
      {"inside", {"[f] IN (?, ?)", pair, {"it's", "2"}}},
      {"notInside", {"[f] NOT IN (?, ?)", pair, {"it's", "2"}}},
      {"between", {"[f] BETWEEN ? AND ?", pair, {"it's", "2"}}},
      {"notBetween", {"[f] NOT BETWEEN ? AND ?", pair, {"it's", "2"}}},
  };
  // Walks the table, not the map, so a row added to the table without an entry here fails.
  for (const auto& row : KovaltQueryOperators::kRows) {
    SCOPED_TRACE(row.pageKey);
    const auto c = cases.find(row.pageKey);
    if (c == cases.end()) {
      ADD_FAILURE() << "no clause written down for this operator";
      continue;
    }
    // As the bridge reads a page's query: the key names the row, whose list is the page's as it is.
    const KovaltQueryOperatorRow* named = KovaltQueryOperators::forPageKey(row.pageKey);
    // The lookup by page key must return this very row, not a copy or another row with the same
    // key.
    ASSERT_EQ(named, &row);
    Value entry = Value::object();
    entry["f"] = c->second.value;
    KovaltQueryPart p;
    // The list is set through the row's operator, as a page's query would be, with the single
    // entry {"f": value}.
    p.setList(named->op, Value::array({entry}));
    const auto condition = KovaltQueryConditions::where({p}, std::string());
    ASSERT_TRUE(condition.has_value());
    EXPECT_EQ(condition->text, "where (" + c->second.clause + " AND _deleted = 0)");
    EXPECT_EQ(boundTexts(condition->args), c->second.args);
  }
}

}  // namespace
}  // namespace qv::test
