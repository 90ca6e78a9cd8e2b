/*
 * Checks how KovaltSQLLite turns KovaltQueryPart conditions and KovaltQueryOptions into a find.
 * The fixture keys a store and provisions a "docs" collection with four search columns. It then
 * stores the eight documents in the table above and soft-deletes the seventh. Each test builds
 * parts with part(...) and options with options(...), both filled by a lambda, and runs them
 * through findWithQueryParts, usually via ids(). It then compares the matching ids, or an empty
 * optional when the statement is refused. Case tables with SCOPED_TRACE names show which case
 * failed. A last test, without the fixture, checks columns that were never written.
 */
#include "Features/Kovalt/Storage/KovaltSQLLite.h"
#include "KovaltTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv::test {
namespace {


// Eight documents; number 7 is soft-deleted and must never be found.
//   id  name   age score tags
//   1   Ann    30  1.5   a-@-b
//   2   Bob    25  2.5   b-@-a
//   3   Carl   40  10    b-@-a-@-c
//   4   abc    35  0.5   ab
//   5   a_c    5   3.5   a
//   6   x%y    50  7     a%
//   7   Ann    30  1.5   a        (removed)
//   8   ONeil  60  4     z
class KovaltQueryStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sql = std::make_unique<KovaltSQLLite>("alice", home.options());
    // The key is set before any table is touched, so provisioning and storing run against a keyed
    // file.
    ASSERT_TRUE(sql->setDatabaseKey(kKey));
    // Provisioning answers 0 when it creates the table; the nullptr passes no additional search
    // fields.
    ASSERT_EQ(sql->provision(KovaltSchema({{"name", "string"}, {"age", "integer"}, {"score", "number"},
                                           {"tags", "string"}},
                                          nullptr),
                             "docs", 0),
              0);
    struct Doc {
      const char* name;
      int age;
      double score;
      // tags is a whole Value, so one document can index several list elements; they are joined
      // with "-@-" in the column, as the table above shows.
      Value tags;
    };
    const Doc docs[] = {{"Ann", 30, 1.5, {"a", "b"}},  {"Bob", 25, 2.5, {"b", "a"}}, {"Carl", 40, 10, {"b", "a", "c"}},
                        {"abc", 35, 0.5, {"ab"}},      {"a_c", 5, 3.5, {"a"}},       {"x%y", 50, 7, {"a%"}},
                        {"Ann", 30, 1.5, {"a"}},       {"ONeil", 60, 4, {"z"}}};
    // Every search field's index value is an array, even for a single value, because store joins
    // array elements into the column text.
    for (const auto& d : docs) {
      Value indexes = {{"name", Value::array({d.name})},
                       {"age", Value::array({d.age})},
                       {"score", Value::array({d.score})},
                       {"tags", d.tags}};
      // The document itself holds only the name; the other fields exist only as index columns.
      // Passing false stores the row untracked, so it starts clean.
      ASSERT_GT(sql->store({{"name", d.name}}, "docs", indexes, false), 0);
    }
    // Removing with tracking on from an untracked row keeps the row with its deleted flag set, so
    // id 7 stays in the table and every find below must skip it. The 1 is the count of rows
    // removed.
    ASSERT_EQ(sql->remove({{"_id", 7}}, "docs", true, KovaltMatch::Exact), 1);
  }

  // An empty optional stands for a statement that failed; the Options cases expect std::nullopt
  // for these.
  std::optional<std::vector<int>> ids(const std::vector<KovaltQueryPart>& parts, const KovaltQueryOptions* options) {
    return foundIds(*sql, "docs", parts, options);
  }

  StoreHome home;
  std::unique_ptr<KovaltSQLLite> sql;
};

// Builds and returns an options object from a lambda, so a const one can be written inline inside
// a case table.
KovaltQueryOptions options(const std::function<void(KovaltQueryOptions&)>& build) {
  KovaltQueryOptions o;
  build(o);
  return o;
}

using Ids = std::vector<int>;
// Every present document in _id order, which is the order of the answer when no sort or negative
// limit is given.
const Ids kAll = {1, 2, 3, 4, 5, 6, 8};

TEST_F(KovaltQueryStatementTest, EveryOperator) {
  struct Case {
    const char* name;
    std::vector<KovaltQueryPart> parts;
    Ids expected;
  };
  using P = KovaltQueryPart;
  // Traces: lessThan age 30 leaves Bob (25) and a_c (5); lessOrEqualThan "30" compares the text
  // numerically and adds Ann. like "_" matches every name, so the underscore works as a wildcard
  // there. equal "a" on tags hits 1, 2, 3 and 5 through a whole value or a list element, but not 4
  // ("ab") or 6 ("a%"). Between 1 and 3 on score keeps 1.5 and 2.5, while 3 then 1 keeps nothing.
  // The two-key greaterThan entry needs age > 20 and score > 2, which drops Ann, abc and a_c.
  const Case cases[] = {
      {"lessThan (numeric on an integer column)", {part([](P& p) { p.searchFieldLessThan("age", 30); })}, {2, 5}},
      {"lessOrEqualThan", {part([](P& p) { p.searchFieldLessOrEqualThan("age", "30"); })}, {1, 2, 5}},
      {"greaterThan", {part([](P& p) { p.searchFieldGreaterThan("age", 35); })}, {3, 6, 8}},
      {"greaterOrEqualThan", {part([](P& p) { p.searchFieldGreaterOrEqualThan("age", 35); })}, {3, 4, 6, 8}},
      {"like (contains, any case)", {part([](P& p) { p.searchFieldLike("name", "a"); })}, {1, 3, 4, 5}},
      {"notLike", {part([](P& p) { p.searchFieldNotLike("name", "a"); })}, {2, 6, 8}},
      {"rightLike (begins with)", {part([](P& p) { p.searchFieldRightLike("name", "a"); })}, {1, 4, 5}},
      {"notRightLike", {part([](P& p) { p.searchFieldNotRightLike("name", "a"); })}, {2, 3, 6, 8}},
      {"leftLike (ends with)", {part([](P& p) { p.searchFieldLeftLike("name", "l"); })}, {3, 8}},
      {"notLeftLike", {part([](P& p) { p.searchFieldNotLeftLike("name", "l"); })}, {1, 2, 4, 5, 6}},
      {"like keeps wildcards in the value", {part([](P& p) { p.searchFieldLike("name", "_"); })}, kAll},
      {"equal: whole value or one list element", {part([](P& p) { p.searchFieldEqual("tags", "a"); })}, {1, 2, 3, 5}},
      {"equal: % in the value is literal", {part([](P& p) { p.searchFieldEqual("tags", "a%"); })}, {6}},
      {"equal: _ in the value is literal", {part([](P& p) { p.searchFieldEqual("name", "a_c"); })}, {5}},
      {"equal: quote removed as when stored", {part([](P& p) { p.searchFieldEqual("name", "O'Neil"); })}, {8}},
      {"notEqual", {part([](P& p) { p.searchFieldNotEqual("tags", "a"); })}, {4, 6, 8}},
      {"notEqual: _ is literal", {part([](P& p) { p.searchFieldNotEqual("name", "a_c"); })}, {1, 2, 3, 4, 6, 8}},
      {"inside", {part([](P& p) { p.searchFieldInsideValues("age", Value::array({25, 40})); })}, {2, 3}},
      {"notInside", {part([](P& p) { p.searchFieldNotInsideValues("age", Value::array({25, 40})); })}, {1, 4, 5, 6, 8}},
      {"inside nothing", {part([](P& p) { p.searchFieldInsideValues("age", Value::array()); })}, {}},
      {"notInside nothing", {part([](P& p) { p.searchFieldNotInsideValues("age", Value::array()); })}, kAll},
      {"between (numeric on a real column)", {part([](P& p) { p.searchFieldBetweenAnd("score", 1, 3); })}, {1, 2}},
      {"notBetween", {part([](P& p) { p.searchFieldNotBetweenAnd("score", 1, 3); })}, {3, 4, 5, 6, 8}},
      {"between high and low", {part([](P& p) { p.searchFieldBetweenAnd("score", 3, 1); })}, {}},
      {"between of three values adds no clause",
       {part([](P& p) { p.set_between(Value::array({{{"score", Value::array({1, 2, 3})}}})); })},
       kAll},
      {"ids skip removed documents", {part([](P& p) { p.idsList() = Value::array({1, 3, 7}); })}, {1, 3}},
      {"empty id list", {part([](P& p) { p.idsList(); })}, kAll},
      {"ids compare by their text form: a fraction names no document, a text names its number",
       {part([](P& p) { p.idsList() = Value::array({2.5, "4", 5.0}); })},
       {4, 5}},
      {"conditions of a part: AND",
       {part([](P& p) {
         // Both conditions must hold: like "a" gives 1, 3, 4 and 5, and age above 30 narrows them
         // to Carl (40) and abc (35).
         p.searchFieldLike("name", "a");
         p.searchFieldGreaterThan("age", 30);
       })},
       {3, 4}},
      {"one entry with two keys: AND",
       {part([](P& p) { p.set_greaterThan(Value::array({{{"age", 20}, {"score", 2}}})); })},
       {2, 3, 6, 8}},
      {"parts: OR",
       {part([](P& p) { p.searchFieldEqual("name", "Bob"); }), part([](P& p) { p.searchFieldGreaterThan("age", 45); })},
       {2, 6, 8}},
      {"an empty part matches every present document", {KovaltQueryPart()}, kAll},
      {"no parts", {}, kAll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No options are passed, so each expected list is in _id order.
    EXPECT_EQ(ids(c.parts, nullptr), c.expected);
  }
}

// An id names the same documents alone, in a list of 33 (past the longest one matched id by id, so
// bound as one value) and in one of 1,000 (past where the condition grew too deep for the engine):
// the same text forms are compared with _id whichever way they reach it.
TEST_F(KovaltQueryStatementTest, IdsNameTheSameDocumentsInListsOfAnyLength) {
  struct Case {
    const char* name;
    Value ids;
    Ids expected;
  };
  // Every id is compared by its text form as a decimal number. "4e0", " 4 " and "04" all name
  // document 4, true names 1, and a fraction, a list, false or null name none. The duplicates case
  // gives {3, 4, 5} once each, in _id order.
  const Case cases[] = {
      {"a number", Value::array({4}), {4}},
      {"a whole double", Value::array({5.0}), {5}},
      {"number texts: plain, decimal, blanks around, sign, leading zero, exponent",
       Value::array({"4", "4.0", " 4 ", "+4", "04", "4e0"}), {4}},
      {"a fraction", Value::array({2.5}), {}},
      {"texts that are no decimal number", Value::array({"0x4", "abc", "", "4a"}), {}},
      {"true names document 1", Value::array({true}), {1}},
      {"false and null name none", Value::array({false, nullptr}), {}},
      {"a soft-deleted document", Value::array({7}), {}},
      {"past the last document, and beyond 64 bits", Value::array({9, INT64_MAX, "9223372036854775808"}), {}},
      {"a text that is not UTF-8", Value::array({"4\xff"}), {}},
      {"a list and a dictionary", Value::array({Value::array({4}), {{"a", 4}}}), {}},
      {"duplicates in any order: each document once, in _id order", Value::array({5, "4", 5, "4.0", 3}), {3, 4, 5}},
  };
  // With the count flag set, findWithQueryParts answers a one-element array holding the number of
  // matches as text, not the rows.
  KovaltQueryOptions count;
  count.set_count(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs with the list as given, padded to 33 and padded to 1000. The ids added for
    // padding start at 1000 plus the list length, above every stored id, so the expected answer
    // must not change.
    for (std::size_t n : {c.ids.size(), std::size_t{33}, std::size_t{1000}}) {
      SCOPED_TRACE(n);
      Value list = c.ids;
      while (list.size() < n) list.push_back(1000 + static_cast<int>(list.size()));  // naming no document
      const KovaltQueryPart p = part([&](KovaltQueryPart& q) { q.set_ids(list); });
      EXPECT_EQ(ids({p}, nullptr), c.expected);
      // The count must agree with the rows: duplicates counted once give "3", and no match gives
      // "0".
      EXPECT_EQ(sql->findWithQueryParts({p}, "docs", &count), Value::array({std::to_string(c.expected.size())}));
    }
  }
  // Limits and offsets apply to the rows in _id order, or newest first, as with a short list (a
  // chain of 36 ids or more used to answer in the order the ids were given).
  Value list = Value::array({5, 2, 8, 3});
  while (list.size() < 40) list.push_back(1000 + static_cast<int>(list.size()));
  const KovaltQueryPart p = part([&](KovaltQueryPart& q) { q.set_ids(list); });
  const KovaltQueryOptions page = options([](KovaltQueryOptions& o) {
    o.setLimit(2);
    o.setOffset(1);
  });
  // The listed ids in _id order are 2, 3, 5 and 8 (the padding names nothing); offset 1 skips 2,
  // and limit 2 keeps 3 and 5.
  EXPECT_EQ(ids({p}, &page), (Ids{3, 5}));
  const KovaltQueryOptions newest = options([](KovaltQueryOptions& o) { o.setLimit(-3); });
  // A negative limit takes rows newest first: from 8, 5, 3, 2 the first three are taken.
  EXPECT_EQ(ids({p}, &newest), (Ids{8, 5, 3}));
}

TEST_F(KovaltQueryStatementTest, Options) {
  struct Case {
    const char* name;
    KovaltQueryOptions options;
    std::optional<Ids> expected;
  };
  using O = KovaltQueryOptions;
  // Traces: sort DESC on age gives 60, 50, 40, 35, 30, 25, 5, which are ids 8, 6, 3, 4, 1, 2, 5. A
  // limit of -2 with offset 1 skips 8 in newest-first order and keeps 6 and 5. With tags DESC
  // first, the texts order as "z", "b-@-a-@-c", "b-@-a", "ab", "a-@-b", "a%", "a", so age never
  // has to break a tie. INT64_MIN acts as a negative limit larger than the row count, so all seven
  // come newest first.
  const Case cases[] = {
      {"nothing set", O(), kAll},
      {"limit", options([](O& o) { o.setLimit(2); }), Ids{1, 2}},
      {"limit and offset", options([](O& o) {
         o.setLimit(2);
         o.setOffset(1);
       }),
       Ids{2, 3}},
      {"limit 0", options([](O& o) { o.setLimit(0); }), Ids{}},
      {"negative limit: newest first, sort ignored", options([](O& o) {
         o.setLimit(-2);
         o.sortBySearchFieldAscending("age");
       }),
       Ids{8, 6}},
      {"negative limit with offset", options([](O& o) {
         o.setLimit(-2);
         o.setOffset(1);
       }),
       Ids{6, 5}},
      {"offset without limit is not used", options([](O& o) { o.setOffset(3); }), kAll},
      {"limit beyond 32 bits", options([](O& o) { o.setLimit(std::int64_t{1} << 40); }), kAll},
      {"smallest 64-bit limit", options([](O& o) { o.setLimit(INT64_MIN); }), Ids{8, 6, 5, 4, 3, 2, 1}},
      {"limit as a number text", options([](O& o) { o.setLimit("2"); }), Ids{1, 2}},
      {"limit of another kind", options([](O& o) { o.setLimit(Value::array({1})); }), std::nullopt},
      {"sort DESC", options([](O& o) { o.sortBySearchFieldDescending("age"); }), Ids{8, 6, 3, 4, 1, 2, 5}},
      {"sort direction in lower case",
       options([](O& o) { o.set_sort(Value::array({{{"score", "asc"}}})); }),
       Ids{4, 1, 2, 5, 8, 6, 3}},
      {"two sort keys", options([](O& o) {
         o.set_sort(Value::array({{{"tags", "DESC"}}, {{"age", "ASC"}}}));
       }),
       Ids{8, 3, 2, 4, 1, 6, 5}},
      {"sort direction that is not ASC or DESC",
       options([](O& o) { o.set_sort(Value::array({{{"age", "; drop table docs"}}})); }),
       std::nullopt},
      {"sort by a field without a column", options([](O& o) { o.sortBySearchFieldAscending("nope"); }), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case runs with no parts, so only the options decide which rows come back and in what
    // order.
    EXPECT_EQ(ids({}, &c.options), c.expected);
  }
  EXPECT_EQ(sql->count("docs"), 7);  // the refused statements changed nothing
}

TEST_F(KovaltQueryStatementTest, CountFlagAnswersOneText) {
  KovaltQueryOptions o;
  o.set_count(true);
  o.sortBySearchFieldAscending("age");
  o.setLimit(2);
  // The count ignores sort and limit: all seven present documents are counted, although the limit
  // is 2.
  auto answer = sql->findWithQueryParts({}, "docs", &o);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Value::array({"7"}));
  KovaltQueryPart p;
  p.searchFieldEqual("tags", "a");
  // The tags equal to "a" are documents 1, 2, 3 and 5; soft-deleted 7 also holds "a" but is not
  // counted.
  EXPECT_EQ(*sql->findWithQueryParts({p}, "docs", &o), Value::array({"4"}));
  // A fourth argument of 2 gives the same count as the call without it.
  EXPECT_EQ(*sql->findWithQueryParts({p}, "docs", &o, 2), Value::array({"4"}));
}

TEST_F(KovaltQueryStatementTest, FilterAnswersOnlyTheNamedColumns) {
  KovaltQueryOptions o;
  // Filter names match columns without regard to case: "NAME" selects the name column, and the
  // answer uses the lower-case key.
  o.filterSearchField("NAME");
  o.filterSearchField("age");
  KovaltQueryPart p;
  p.idsList() = Value::array({2});
  auto rows = sql->findWithQueryParts({p}, "docs", &o);
  ASSERT_TRUE(rows);
  // Only the filtered columns come back, each as text: age 25 is answered as "25".
  EXPECT_EQ(*rows, Value::array({{{"name", "Bob"}, {"age", "25"}}}));

  // Every column with the sync-policy variant, whatever the filter.
  auto all = sql->findWithQueryParts({p}, "docs", &o, 1);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  // Besides the search columns and json, the row carries the tracking columns and both remote
  // columns.
  for (const char* key : {"_id", "name", "age", "score", "tags", "json", "_dirty", "_deleted", "_operation",
                          "_remote_id", "_remote_rev"})
    EXPECT_TRUE((*all)[0].contains(key)) << key;
}

TEST_F(KovaltQueryStatementTest, FieldsWithoutAColumnFailTheStatement) {
  // Each name is either unknown or a real column name with quote or bracket characters added. None
  // of them may be taken as the name column, in a condition or in a filter.
  const char* fields[] = {"nope", "nope]", "name]", "\"name\""};
  for (const char* field : fields) {
    SCOPED_TRACE(field);
    KovaltQueryPart p;
    p.searchFieldEqual(field, "Bob");
    EXPECT_FALSE(sql->findWithQueryParts({p}, "docs", nullptr));
    KovaltQueryOptions o;
    o.filterSearchField(field);
    EXPECT_FALSE(sql->findWithQueryParts({}, "docs", &o));
  }
  // An unknown collection fails the find instead of answering an empty list.
  EXPECT_FALSE(sql->findWithQueryParts({}, "nope", nullptr));
}

TEST_F(KovaltQueryStatementTest, MalformedListsFailInsteadOfMatchingEverything) {
  KovaltQueryPart p;
  // An equal entry must be a dictionary of field to value; a bare text fails the statement instead
  // of adding no clause.
  p.set_equal(Value::array({"not a dictionary"}));
  EXPECT_FALSE(sql->findWithQueryParts({p}, "docs", nullptr));
  KovaltQueryPart q;
  q.set_inside(Value::array({{{"age", 25}}}));  // inside needs an array of values
  EXPECT_FALSE(sql->findWithQueryParts({q}, "docs", nullptr));
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// A column never written (an additional search field the caller left out) is NULL: neither equal
// nor notEqual holds for it, as with plain SQL comparisons.
TEST(KovaltQueryStatementNull, EqualAndNotEqualSkipNullColumns) {
  StoreHome home;
  KovaltSQLLite sql("alice", home.options());
  // The second schema argument adds tag as an additional search field, so it gets its own column.
  ASSERT_EQ(sql.provision(KovaltSchema({{"name", "string"}}, {{"tag", "string"}}), "docs", 0), 0);
  // This document gives no tag index, so its tag column stays NULL.
  ASSERT_GT(sql.store({{"name", "a"}}, "docs", {{"name", Value::array({"a"})}}, false), 0);
  ASSERT_GT(sql.store({{"name", "b"}}, "docs", {{"name", Value::array({"b"})}, {"tag", Value::array({"x", "y"})}}, false), 0);
  // Both passes must return only document 2. It matches equal "y" through a list element and
  // notEqual "z" because neither element is "z", while document 1's NULL column satisfies neither
  // comparison.
  for (bool negate : {false, true}) {
    KovaltQueryPart p;
    if (negate) p.searchFieldNotEqual("tag", "z");
    else p.searchFieldEqual("tag", "y");
    auto rows = sql.findWithQueryParts({p}, "docs", nullptr);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u) << negate;
    EXPECT_EQ((*rows)[0]["_id"], 2);
  }
}

}  // namespace
}  // namespace qv::test
