/*
 * Checks that equal matches on search fields give the same rows, in the same order, on three kinds
 * of table: one freshly provisioned, one created from the earlier layout's SQL with no indexes,
 * and that earlier table provisioned after the fact. The parameterized fixture builds the chosen
 * table, stores eight documents and removes row 7. Each test then compares id lists returned
 * through foundIds. A last, unparameterized test drops a collection, provisions it again with a
 * different layout and policy, and checks that reads and writes follow the new layout.
 */
#include "Features/Kovalt/Storage/KovaltSQLLite.h"
#include "KovaltTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv::test {
namespace {

// An equal match looks its rows up through the search indexes when they exist. The answers, their
// order included, must be those of a table that has none: one made by an earlier version (never
// provisioned since), and the same table once provisioning has added the indexes.
enum class Table { New, EarlierVersion, EarlierVersionProvisioned };

// Four search columns plus the additional field "extra"; kEarlierTable carries the same columns,
// so all three table kinds answer the same queries.
const KovaltSchema kSchema({{"name", "string"}, {"age", "integer"}, {"score", "number"}, {"tags", "string"}},
                           {{"extra", "string"}});

// What an earlier version made for kSchema under sync policy 0.
const char kEarlierTable[] =
    "create table 'docs' ( _id INTEGER primary key autoincrement,  'name' TEXT, 'age' INTEGER, 'score' REAL, "
    "'tags' TEXT, 'extra' TEXT, json BLOB, _dirty REAL default 0, _deleted INTEGER default 0, _operation TEXT, "
    "_remote_id TEXT, _remote_rev TEXT);";

//   id  name   age score tags        extra
//   1   Ann    30  1.5   a-@-b       (NULL)
//   2   Bob    25  2.5   b-@-a       x
//   3   Carl   40  10    b-@-a-@-c   x-@-y
//   4   Ann    35  0.5   ab          y
//   5   a_c    5   1.5   a           (NULL)
//   6   x%y    30  7     a%          (NULL)
//   7   Ann    30  1.5   a           (removed)
//   8   Dora   60  4     ba-@-c      (NULL)
class KovaltSearchIndexTest : public ::testing::TestWithParam<Table> {
 protected:
  // The key must be set before anything touches the file. In the EarlierVersion kinds the table
  // comes from raw SQL, so it has no indexes until provisioning.
  void SetUp() override {
    sql = std::make_unique<KovaltSQLLite>("alice", home.options());
    ASSERT_TRUE(sql->setDatabaseKey(kKey));
    if (GetParam() == Table::New) {
      ASSERT_EQ(sql->provision(kSchema, "docs", 0), 0);
    } else {
      ASSERT_TRUE(sql->dbMgr()->executeSchemaCreation(kEarlierTable));
    }
    struct Doc {
      const char* name;
      int age;
      double score;
      Value tags;
      Value extra;
    };
    // A nullptr extra leaves "extra" out of the indexes (see below), so that column stays NULL for
    // rows 1, 5, 6 and 8.
    const Doc docs[] = {{"Ann", 30, 1.5, {"a", "b"}, nullptr},     {"Bob", 25, 2.5, {"b", "a"}, {"x"}},
                        {"Carl", 40, 10, {"b", "a", "c"}, {"x", "y"}}, {"Ann", 35, 0.5, {"ab"}, {"y"}},
                        {"a_c", 5, 1.5, {"a"}, nullptr},             {"x%y", 30, 7, {"a%"}, nullptr},
                        {"Ann", 30, 1.5, {"a"}, nullptr},            {"Dora", 60, 4, {"ba", "c"}, nullptr}};
    for (const auto& d : docs) {
      Value indexes = {{"name", Value::array({d.name})},
                       {"age", Value::array({d.age})},
                       {"score", Value::array({d.score})},
                       {"tags", d.tags}};
      if (!d.extra.is_null()) indexes["extra"] = d.extra;
      ASSERT_GT(sql->store({{"name", d.name}}, "docs", indexes, false), 0);
    }
    // Row 7 repeats row 1's name, age and score, so each case shows the removed row is left out:
    // name "Ann" answers {1, 4}, not {1, 4, 7}.
    ASSERT_EQ(sql->remove({{"_id", 7}}, "docs", true, KovaltMatch::Exact), 1);
    if (GetParam() == Table::EarlierVersionProvisioned) {
      // Provisioning an existing table answers 1 (a new one answers 0), and per indexCount it adds
      // the indexes over rows already stored.
      ASSERT_EQ(sql->provision(kSchema, "docs", 0), 1);
    }
  }

  // Counts every index in the file, not only those on docs; the count comes back as text, and "0"
  // is the fallback when the column is missing.
  int indexCount() {
    Value row = Value::object();
    EXPECT_TRUE(sql->dbMgr()->selectInto(row, "select count(*) as n from sqlite_master where type = 'index'"));
    return std::stoi(row.value("n", std::string("0")));
  }

  // std::nullopt means the query itself failed, as in the case with a field that has no column.
  std::optional<std::vector<int>> ids(const std::vector<KovaltQueryPart>& parts, const KovaltQueryOptions* options) {
    return foundIds(*sql, "docs", parts, options);
  }

  StoreHome home;
  std::unique_ptr<KovaltSQLLite> sql;
};

using Ids = std::vector<int>;
using P = KovaltQueryPart;

TEST_P(KovaltSearchIndexTest, EqualAnswersAsWithoutIndexes) {
  // Two per search column and one for counting; none on a table no one provisioned.
  EXPECT_EQ(indexCount(), GetParam() == Table::EarlierVersion ? 0 : 11);

  struct Case {
    const char* name;
    std::vector<KovaltQueryPart> parts;
    std::function<void(KovaltQueryOptions&)> options;
    // std::nullopt here expects a failed query, not an empty result.
    std::optional<Ids> expected;
  };
  // Worked example for tags "a": it matches row 1 (first element), 2 (last), 3 (inside) and 5
  // (alone). It does not match row 4 ("ab"), 8 ("ba") or 6 ("a%"), and row 7 was removed.
  const Case cases[] = {
      {"single value, removed row left out", {part([](P& p) { p.searchFieldEqual("name", "Ann"); })}, {}, Ids{1, 4}},
      {"list element first, inside, last, alone",
       {part([](P& p) { p.searchFieldEqual("tags", "a"); })},
       {},
       Ids{1, 2, 3, 5}},
      {"a list's whole text", {part([](P& p) { p.searchFieldEqual("tags", "a-@-b"); })}, {}, Ids{1}},
      {"part of an element is no match", {part([](P& p) { p.searchFieldEqual("tags", "b"); })}, {}, Ids{1, 2, 3}},
      {"last element only", {part([](P& p) { p.searchFieldEqual("tags", "c"); })}, {}, Ids{3, 8}},
      {"wildcards are literal", {part([](P& p) { p.searchFieldEqual("tags", "a%"); })}, {}, Ids{6}},
      {"_ is literal", {part([](P& p) { p.searchFieldEqual("name", "a_c"); })}, {}, Ids{5}},
      {"integer column, number", {part([](P& p) { p.searchFieldEqual("age", 30); })}, {}, Ids{1, 6}},
      {"integer column, number text", {part([](P& p) { p.searchFieldEqual("age", "30"); })}, {}, Ids{1, 6}},
      {"real column", {part([](P& p) { p.searchFieldEqual("score", 1.5); })}, {}, Ids{1, 5}},
      {"additional field, NULL never matches", {part([](P& p) { p.searchFieldEqual("extra", "x"); })}, {}, Ids{2, 3}},
      {"no match", {part([](P& p) { p.searchFieldEqual("name", "Zed"); })}, {}, Ids{}},
      {"two equals in one part",
       {part([](P& p) {
         // Conditions in one part are combined with AND: tags "a" gives {1,2,3,5}, age 30 gives
         // {1,6}, and together they give {1}.
         p.searchFieldEqual("tags", "a");
         p.searchFieldEqual("age", 30);
       })},
       {},
       Ids{1}},
      {"with another condition and ids",
       {part([](P& p) {
         p.searchFieldEqual("tags", "a");
         p.searchFieldLessThan("age", 40);
         // The ids list narrows the match further, but results come back in table order, 1, 2, 5,
         // not in list order; age < 40 drops row 3.
         p.idsList() = Value::array({5, 2, 1});
       })},
       {},
       Ids{1, 2, 5}},
      {"sorted", {part([](P& p) { p.searchFieldEqual("tags", "a"); })},
       [](KovaltQueryOptions& o) { o.sortBySearchFieldDescending("age"); }, Ids{3, 1, 2, 5}},
      {"ties of a sort keep the table's order", {part([](P& p) { p.searchFieldEqual("score", 1.5); })},
       [](KovaltQueryOptions& o) { o.sortBySearchFieldDescending("age"); }, Ids{1, 5}},
      {"limit and offset", {part([](P& p) { p.searchFieldEqual("tags", "a"); })},
       [](KovaltQueryOptions& o) {
         // Offset skips the first match of {1,2,3,5} and limit keeps two, giving {2,3}. The
         // negative limit in the next case instead takes the last three in reverse: 5, 3, 2.
         o.setLimit(2);
         o.setOffset(1);
       },
       Ids{2, 3}},
      {"newest first", {part([](P& p) { p.searchFieldEqual("tags", "a"); })},
       [](KovaltQueryOptions& o) { o.setLimit(-3); }, Ids{5, 3, 2}},
      {"two parts",
       {part([](P& p) { p.searchFieldEqual("name", "Dora"); }), part([](P& p) { p.searchFieldEqual("name", "Ann"); })},
       {},
       Ids{1, 4, 8}},
      {"notEqual", {part([](P& p) { p.searchFieldNotEqual("tags", "a"); })}, {}, Ids{4, 6, 8}},
      {"other comparisons keep the table's order", {part([](P& p) { p.searchFieldLessThan("age", 36); })}, {},
       Ids{1, 2, 4, 5, 6}},
      {"inside keeps the table's order",
       {part([](P& p) { p.searchFieldInsideValues("age", Value::array({30, 25})); })},
       {},
       Ids{1, 2, 6}},
      {"ties of a descending sort in the table's order", {},
       [](KovaltQueryOptions& o) { o.sortBySearchFieldDescending("age"); }, Ids{8, 3, 4, 1, 6, 2, 5}},
      {"field without a column", {part([](P& p) { p.searchFieldEqual("nope", "a"); })}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KovaltQueryOptions options;
    // Without an options function a default-constructed options object is still passed, not
    // nullptr.
    if (c.options) c.options(options);
    EXPECT_EQ(ids(c.parts, &options), c.expected);
  }
}

// Eight rows stored minus removed row 7 leaves 7.
TEST_P(KovaltSearchIndexTest, CountsAndRemovalAnswerAsWithoutIndexes) {
  EXPECT_EQ(sql->count("docs"), 7);
  KovaltQueryOptions counting;
  counting.set_count(true);
  // With counting set, the answer is a one-element array holding the count as text; 4 counts rows
  // 1, 2, 3 and 5.
  EXPECT_EQ(*sql->findWithQueryParts({part([](P& p) { p.searchFieldEqual("tags", "a"); })}, "docs", &counting),
            Value::array({"4"}));
  // Removing by an exact query matches as equal does.
  EXPECT_EQ(sql->remove({{"tags", "c"}}, "docs", false, KovaltMatch::Exact), 2);
  EXPECT_EQ(sql->count("docs"), 5);
  EXPECT_EQ(ids({part([](P& p) { p.searchFieldEqual("tags", "a"); })}, nullptr), (Ids{1, 2, 5}));
}

INSTANTIATE_TEST_SUITE_P(Tables, KovaltSearchIndexTest,
                         ::testing::Values(Table::New, Table::EarlierVersion, Table::EarlierVersionProvisioned),
                         [](const auto& info) {
                           // Gives each instantiation a readable suffix; default covers
                           // EarlierVersionProvisioned.
                           switch (info.param) {
                             case Table::New: return "New";
                             case Table::EarlierVersion: return "EarlierVersion";
                             default: return "EarlierVersionProvisioned";
                           }
                         });

// A collection made anew with another layout is written and read with statements for the new one.
TEST(KovaltSearchIndex, CollectionMadeAnewWithAnotherLayout) {
  StoreHome home;
  KovaltSQLLite sql("alice", home.options());
  ASSERT_TRUE(sql.setDatabaseKey(kKey));
  ASSERT_EQ(sql.provision(KovaltSchema({{"name", "string"}}, nullptr), "docs", 0), 0);
  ASSERT_GT(sql.store({{"name", "a"}}, "docs", {{"name", Value::array({"a"})}}, true), 0);
  KovaltQueryPart byName = part([](P& p) { p.searchFieldEqual("name", "a"); });
  ASSERT_EQ(sql.findWithQueryParts({byName}, "docs", nullptr, 0)->size(), 1u);

  // After the drop, provisioning answers 0 again, as for a new collection.
  ASSERT_TRUE(sql.dropTable("docs"));
  ASSERT_EQ(sql.provision(KovaltSchema({{"name", "integer"}, {"city", "string"}}, nullptr), "docs", 2), 0);
  // The old row went with the dropped table, so the earlier query finds nothing.
  EXPECT_EQ(sql.findWithQueryParts({byName}, "docs", nullptr, 0)->size(), 0u);
  ASSERT_GT(sql.store({{"name", 5}}, "docs", {{"name", Value::array({5})}, {"city", Value::array({"x"})}}, true), 0);
  // Text "5" matches the integer column, as in the "integer column, number text" case above.
  auto rows = sql.findWithQueryParts({part([](P& p) { p.searchFieldEqual("name", "5"); })}, "docs", nullptr, 2);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["city"], "x");
  EXPECT_FALSE((*rows)[0].contains("_remote_id"));  // policy 2 has no remote columns
  EXPECT_EQ(sql.count("docs"), 1);
}

}  // namespace
}  // namespace qv::test
