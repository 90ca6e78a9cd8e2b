/*
 * Checks KovaltSQLLite below the query layer: quoting and type helpers, provisioning answers,
 * stores and replaces with their tracking columns, removals, keying, closing, transactions, writes
 * from two threads and removal of the store folder. The fixture pins a manual clock at 1000 and
 * keys a store for "alice"; each test provisions its own collections. rawRow reads a row straight
 * through dbMgr() with every column, so tests see what was written, including soft-deleted rows
 * that a find would skip. add stores a document indexed only by its name, tracked unless told
 * otherwise.
 */
#include "Features/Kovalt/Storage/KovaltSQLLite.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltValidator.h"
#include "KovaltTestSupport.h"
#include "platform/client/Logger.h"
#include "platform/foundation/Text.h"
#include "tests/support/NestedValues.h"
#include "tests/support/ScopedLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace qv::test {
namespace {


// A keyed store with a manual clock, so change times are known.
class KovaltSQLLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set before the store is made, so the _dirty time of a tracked write made at
    // once is 1000.
    clock->set(Date::fromUnix(1000));
    sql = std::make_unique<KovaltSQLLite>("alice", home.options());
    ASSERT_TRUE(sql->setDatabaseKey(kKey));
    ASSERT_TRUE(sql->dbHasBeenKeyed());
  }

  // The raw row of a document (every column), or null.
  Value rawRow(const std::string& collection, std::int64_t id) {
    Value row = Value::object();
    auto table = KovaltSQLLite::quoteTableName(collection);
    // selectInto answers false when no row matched; the null answer lets ChangeTracking tell that
    // a row is gone.
    if (!sql->dbMgr()->selectInto(row, "select * from " + *table + " where _id = ?", {id})) return nullptr;
    return row;
  }

  std::int64_t add(const Value& doc, bool isAdd = true, const std::string& collection = "people") {
    // Only the name is indexed, taken from the document or an empty text. With isAdd true the row
    // gets _operation "add" and the clock time in _dirty; with false it gets "store" and 0.
    return sql->store(doc, collection, {{"name", Value::array({doc.value("name", "")})}}, isAdd);
  }

  StoreHome home;
  // The pointer lets tests move the clock between writes so each _dirty value shows which step
  // wrote it.
  ManualClock* clock = &home.clock();
  std::unique_ptr<KovaltSQLLite> sql;
  const KovaltSchema people{{{"name", "string"}, {"age", "integer"}}, nullptr};
};

TEST(KovaltSQLLiteNames, QuotingHelpers) {
  struct Case {
    std::string name;
    std::optional<std::string> table;
    std::optional<std::string> query;
  };
  // Table and create-column quoting wrap the name in single quotes and double any inner one:
  // "o'brien" gives 'o''brien'. Query columns use brackets, or double quotes with inner ones
  // doubled when the name holds ']': x"] gives "x""]". A name holding NUL gets no quoted form at
  // all.
  const Case cases[] = {
      {"plain", "'plain'", "[plain]"},
      {"o'brien", "'o''brien'", "[o'brien]"},
      {"a]b", "'a]b'", "\"a]b\""},
      {"x\"]", "'x\"]'", "\"x\"\"]\""},
      {"[x", "'[x'", "[[x]"},
      {std::string("a\0b", 3), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KovaltSQLLite::quoteTableName(c.name), c.table);
    EXPECT_EQ(KovaltSQLLite::quoteCreateColumn(c.name), c.table);
    EXPECT_EQ(KovaltSQLLite::quoteQueryColumn(c.name), c.query);
  }
  // Only the exact lower-case type names map to column types; "String" or any other text gives no
  // type, so nothing from the caller reaches the column definition.
  EXPECT_EQ(KovaltSQLLite::columnTypeFor("string"), "TEXT");
  EXPECT_EQ(KovaltSQLLite::columnTypeFor("number"), "REAL");
  EXPECT_EQ(KovaltSQLLite::columnTypeFor("boolean"), "INTEGER");
  EXPECT_EQ(KovaltSQLLite::columnTypeFor("String"), std::nullopt);
  EXPECT_EQ(KovaltSQLLite::columnTypeFor("TEXT); drop table x; --"), std::nullopt);
}

TEST_F(KovaltSQLLiteTest, Provisioning) {
  struct Case {
    const char* name;
    Value fields;
    int policy;
    int expected;
  };
  ASSERT_EQ(sql->provision(KovaltSchema({{"name", "string"}, {"age", "integer"}}, nullptr), "people", 0), 0);
  ASSERT_EQ(sql->provision(KovaltSchema({{"name", "string"}}, nullptr), "synced", 2), 0);
  // Provisioning answers 0 for a new table and 1 for an existing one with the same layout, where
  // field order and the case of names do not count. It answers -2 when the types, the fields or
  // the policy differ, and -1 for a new table whose type is unknown.
  const Case cases[] = {
      {"same layout", {{"name", "string"}, {"age", "integer"}}, 0, 1},
      {"another order and case", {{"AGE", "integer"}, {"Name", "string"}}, 1, 1},
      {"one type differs", {{"name", "string"}, {"age", "number"}}, 0, -2},
      {"field missing", {{"name", "string"}}, 0, -2},
      {"policy 2 against 0", {{"name", "string"}, {"age", "integer"}}, 2, -2},
      {"unknown type on an existing table", {{"name", "string"}, {"age", "int"}}, 0, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sql->provision(KovaltSchema(c.fields, nullptr), "people", c.policy), c.expected);
  }
  // The policy-2 table refuses policy 0 and accepts policy 2, so the policy is part of the layout
  // that is compared.
  EXPECT_EQ(sql->provision(KovaltSchema({{"name", "string"}}, nullptr), "synced", 0), -2);
  EXPECT_EQ(sql->provision(KovaltSchema({{"name", "string"}}, nullptr), "synced", 2), 1);
  EXPECT_EQ(sql->provision(KovaltSchema({{"x", "varchar"}}, nullptr), "fresh", 0), -1);
  // Additional search fields are columns too.
  EXPECT_EQ(sql->provision(KovaltSchema({{"name", "string"}}, {{"tag", "string"}}), "extra", 0), 0);
  EXPECT_EQ(sql->provision(KovaltSchema({{"name", "string"}}, {{"tag", "string"}}), "extra", 0), 1);
  // Leaving out an additional search field that the table has is a layout mismatch, like a missing
  // field.
  EXPECT_EQ(sql->provision(KovaltSchema({{"name", "string"}}, nullptr), "extra", 0), -2);
}

TEST_F(KovaltSQLLiteTest, ProvisioningWithoutSearchFields) {
  EXPECT_EQ(sql->provision(KovaltSchema(), "bare", 0), 0);
  // A table with no search fields is provisioned and then recognised like any other.
  EXPECT_EQ(sql->provision(KovaltSchema(), "bare", 0), 1);
}

TEST_F(KovaltSQLLiteTest, DropAndClear) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  add({{"name", "a"}});
  add({{"name", "b"}}, false);
  // Clearing removes every row, including the tracked one, so the dirty count drops to 0 as well.
  EXPECT_TRUE(sql->clearTable("people"));
  EXPECT_EQ(sql->count("people"), 0);
  EXPECT_EQ(sql->dirtyCount("people"), 0);
  EXPECT_TRUE(sql->dropTable("people"));
  // Dropping a table that is already gone still answers true.
  EXPECT_TRUE(sql->dropTable("people"));
  // After the drop the table is created again, so provisioning answers 0 rather than 1.
  EXPECT_EQ(sql->provision(people, "people", 0), 0);
}

TEST_F(KovaltSQLLiteTest, StoreWritesIndexJsonAndTracking) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  // The name index ["Ann", "Anna"] becomes the column text "Ann-@-Anna", and the empty age array
  // becomes an empty text. The json keeps the document's key order, tags list included.
  const std::int64_t added = sql->store({{"name", "Ann"}, {"tags", Value::array({1, 2})}}, "people",
                                        {{"name", Value::array({"Ann", "Anna"})}, {"age", Value::array()}}, true);
  const std::int64_t loaded = sql->store({{"name", "Bob"}}, "people", {{"name", Value::array({"Bob"})}}, false);
  ASSERT_GT(added, 0);
  // Consecutive stores get consecutive row ids.
  EXPECT_EQ(loaded, added + 1);

  Value a = rawRow("people", added);
  EXPECT_EQ(a["name"], "Ann-@-Anna");
  EXPECT_EQ(a["age"], "");
  EXPECT_EQ(bytesText(a["json"]), R"({"name":"Ann","tags":[1,2]})");
  EXPECT_EQ(a["_operation"], "add");
  // Raw columns come back as text: the tracked add carries the clock time 1000 as "1000.0", and
  // the untracked store carries "0.0".
  EXPECT_EQ(a["_dirty"], "1000.0");
  EXPECT_EQ(a["_deleted"], "0");

  Value b = rawRow("people", loaded);
  EXPECT_EQ(b["_operation"], "store");
  EXPECT_EQ(b["_dirty"], "0.0");
  EXPECT_EQ(sql->getLastInsertedRowId(), loaded);
}

TEST_F(KovaltSQLLiteTest, StoreRefusesWhatJsonCannotHold) {
  ScopedLogCapture log;
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  // Each of these answers -1: a NaN, text that is not UTF-8, a top level that is not a dictionary,
  // nesting of 100,000 levels and a missing collection. The count check below shows that none of
  // them left a row.
  EXPECT_EQ(sql->store({{"v", std::nan("")}}, "people", Value::object(), true), -1);
  EXPECT_EQ(sql->store({{"v", std::string("\xff\xfe")}}, "people", Value::object(), true), -1);
  EXPECT_EQ(sql->store(Value("text"), "people", Value::object(), true), -1);
  // Nested far deeper than any parsed text may be: refused before any walk of it can recurse.
  EXPECT_EQ(sql->store(nestedValue(100'000, Nesting::Dictionaries), "people", Value::object(), true), -1);
  EXPECT_EQ(sql->store({{"name", "x"}}, "missing", Value::object(), true), -1);
  EXPECT_TRUE(log->contains("Store operation failed, collection: missing", LogLevel::Trace));
  EXPECT_EQ(sql->count("people"), 0);
}

TEST_F(KovaltSQLLiteTest, RemoteIdsGoToTheirColumnsOnlyAsAPair) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  ASSERT_EQ(sql->provision(people, "local", 2), 0);
  // Both remote fields together move into their own columns and out of the json.
  auto both = sql->store({{"name", "x"}, {"_remote_id", "r1"}, {"_remote_rev", "v1"}}, "people", Value::object(), false);
  // A remote id without a revision stays inside the json, and its column stays empty.
  auto one = sql->store({{"name", "y"}, {"_remote_id", "r2"}}, "people", Value::object(), false);
  Value rb = rawRow("people", both);
  EXPECT_EQ(bytesText(rb["_remote_id"]), "r1");
  EXPECT_EQ(bytesText(rb["_remote_rev"]), "v1");
  EXPECT_EQ(bytesText(rb["json"]), R"({"name":"x"})");
  Value ro = rawRow("people", one);
  EXPECT_TRUE(bytesText(ro["_remote_id"]).empty());
  EXPECT_EQ(bytesText(ro["json"]), R"({"name":"y","_remote_id":"r2"})");
  // A policy-2 table has no remote columns.
  EXPECT_EQ(sql->store({{"_remote_id", "r"}, {"_remote_rev", "v"}}, "local", Value::object(), false), -1);
}

// Each row of the change-tracking table: the row's state before, the event, the state after.
TEST_F(KovaltSQLLiteTest, ChangeTracking) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  struct Case {
    const char* name;
    bool addTracked;                                   // how the row is first written
    std::function<void(KovaltSQLLite&, std::int64_t)> before;  // a further step before the event
    std::function<bool(KovaltSQLLite&, std::int64_t)> event;
    bool eventAnswer;
    std::optional<std::string> operation;  // nullopt: row gone
    std::optional<std::string> dirty;
    std::string deleted;
  };
  // Each factory returns an event that writes "new" through replace or removes by _id, tracked or
  // untracked, and answers whether it succeeded.
  auto replaceWith = [](bool dirty) {
    return [dirty](KovaltSQLLite& s, std::int64_t id) {
      return s.replace({{"_id", id}, {"json", {{"name", "new"}}}}, "people", {{"name", Value::array({"new"})}}, dirty);
    };
  };
  auto removeWith = [](bool dirty) {
    return [dirty](KovaltSQLLite& s, std::int64_t id) {
      return s.remove({{"_id", id}}, "people", dirty, KovaltMatch::Exact) == 1;
    };
  };
  auto softDelete = [](KovaltSQLLite& s, std::int64_t id) {
    s.remove({{"_id", id}}, "people", true, KovaltMatch::Exact);
  };
  auto nothing = [](KovaltSQLLite&, std::int64_t) {};
  // Traces: replacing keeps "add" on a row that was never synced, while a stored row becomes
  // "replace". A tracked remove deletes an added row outright but keeps a stored one as "remove"
  // with _deleted 1 and _dirty 2000. A soft-deleted row refuses replace and keeps its earlier
  // 1000.0. Mark clean of "add" leaves an empty operation and 0.0, and mark clean of "remove"
  // deletes the row.
  const Case cases[] = {
      {"replace tracked keeps add", true, nothing, replaceWith(true), true, "add", "2000.0", "0"},
      {"replace untracked keeps add", true, nothing, replaceWith(false), true, "add", "0.0", "0"},
      {"replace tracked of store", false, nothing, replaceWith(true), true, "replace", "2000.0", "0"},
      {"replace untracked of store", false, nothing, replaceWith(false), true, "replace", "0.0", "0"},
      {"replace of soft-deleted is refused", false, softDelete, replaceWith(true), false, "remove", "1000.0", "1"},
      {"remove tracked of add deletes", true, nothing, removeWith(true), true, std::nullopt, std::nullopt, ""},
      {"remove tracked of store soft-deletes", false, nothing, removeWith(true), true, "remove", "2000.0", "1"},
      {"remove untracked deletes", false, nothing, removeWith(false), true, std::nullopt, std::nullopt, ""},
      {"mark clean", true, nothing,
       [](KovaltSQLLite& s, std::int64_t id) {
         // markClean takes a 32-bit id; the ids in this test are small, so the cast keeps their
         // value.
         return s.markClean(static_cast<std::int32_t>(id), "people", "add") == KovaltRowWrite::Done;
       },
       true, "", "0.0", "0"},
      {"mark clean of a removal deletes", false, softDelete,
       [](KovaltSQLLite& s, std::int64_t id) {
         return s.markClean(static_cast<std::int32_t>(id), "people", "remove") == KovaltRowWrite::Done;
       },
       true, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is 1000 for the first write and any before step and 2000 for the event, so
    // "2000.0" shows that the event itself marked the row.
    clock->set(Date::fromUnix(1000));
    const std::int64_t id = add({{"name", "old"}}, c.addTracked);
    ASSERT_GT(id, 0);
    c.before(*sql, id);
    clock->set(Date::fromUnix(2000));
    EXPECT_EQ(c.event(*sql, id), c.eventAnswer);
    Value row = rawRow("people", id);
    if (!c.operation) {
      EXPECT_TRUE(row.is_null());
      continue;
    }
    ASSERT_FALSE(row.is_null());
    EXPECT_EQ(row["_operation"], *c.operation);
    EXPECT_EQ(row["_dirty"], *c.dirty);
    EXPECT_EQ(row["_deleted"], c.deleted);
    // isDirty must agree with the raw column: true exactly when _dirty is not "0.0".
    EXPECT_EQ(sql->isDirty(static_cast<std::int32_t>(id), "people"), *c.dirty != "0.0");
  }
}

TEST_F(KovaltSQLLiteTest, ReplaceWritesIndexesJsonAndRemoteIds) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  auto id = add({{"name", "old"}}, false);
  ASSERT_TRUE(sql->replace({{"_id", id}, {"json", {{"name", "it's"}}}, {"_remote_id", "r"}, {"_remote_rev", "2"}},
                           "people", {{"name", Value::array({"its"})}, {"age", Value::array({41})}}, false));
  Value row = rawRow("people", id);
  EXPECT_EQ(row["name"], "its");
  EXPECT_EQ(row["age"], "41");
  EXPECT_EQ(bytesText(row["json"]), R"({"name":"it's"})");
  EXPECT_EQ(bytesText(row["_remote_rev"]), "2");
  // An id with no row fails.
  EXPECT_FALSE(sql->replace({{"_id", 999}, {"json", Value::object()}}, "people", Value::object(), true));
  EXPECT_FALSE(sql->replace({{"_id", id}}, "people", Value::object(), true));  // no json: nothing written
  // An infinite number cannot be written as JSON, so the replace fails and the check below shows
  // that the row keeps its earlier json.
  EXPECT_FALSE(sql->replace({{"_id", id}, {"json", {{"v", INFINITY}}}}, "people", Value::object(), true));
  EXPECT_EQ(bytesText(rawRow("people", id)["json"]), R"({"name":"it's"})");
}

TEST_F(KovaltSQLLiteTest, RemoveByQuery) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  auto ann = add({{"name", "Ann"}}, false);
  add({{"name", "Joanna"}}, false);
  add({{"name", "Bob"}}, false);
  // exact: only the whole value (or one element of a list).
  EXPECT_EQ(sql->remove({{"name", "Ann"}}, "people", false, KovaltMatch::Exact), 1);
  EXPECT_TRUE(rawRow("people", ann).is_null());
  // not exact: every document whose column contains the value.
  EXPECT_EQ(sql->remove({{"name", "o"}}, "people", false, KovaltMatch::Contains), 2);
  EXPECT_EQ(sql->count("people"), 0);
  // A Contains removal that matches nothing answers 0, which is kept apart from the failure answer
  // -1.
  EXPECT_EQ(sql->remove({{"name", "x"}}, "people", false, KovaltMatch::Contains), 0);  // nothing matched
}

// A removal whose find cannot run is a failure (-1), never "nothing matched" (0), and removes nothing.
// A NUL in a value would end the engine's LIKE pattern early and match every document.
TEST_F(KovaltSQLLiteTest, RemoveThatCannotFindRemovesNothing) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  add({{"name", "Ann"}});
  add({{"name", "Bob"}}, false);
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    Value query;
    const char* collection;
    KovaltMatch match;
  } cases[] = {
      {"missing table", {{"name", "Ann"}}, "nope", KovaltMatch::Exact},
      {"unknown field, exact", {{"nickname", "Ann"}}, "people", KovaltMatch::Exact},
      {"unknown field, contains", {{"nickname", "Ann"}}, "people", KovaltMatch::Contains},
      {"NUL alone, contains", {{"name", nul}}, "people", KovaltMatch::Contains},
      {"NUL inside, contains", {{"name", "A" + nul + "x"}}, "people", KovaltMatch::Contains},
      {"NUL, exact", {{"name", nul}}, "people", KovaltMatch::Exact},
      {"NUL as the id", {{"_id", nul}}, "people", KovaltMatch::Exact},
      {"not a dictionary", Value::array({1}), "people", KovaltMatch::Exact},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool markDirty : {false, true}) {
      // Each case runs with and without tracking. The count stays 2 and the dirty count stays 1
      // (only Ann was tracked), so nothing was deleted or soft-deleted.
      EXPECT_EQ(sql->remove(c.query, c.collection, markDirty, c.match), -1);
      EXPECT_EQ(sql->count("people"), 2);
      EXPECT_EQ(sql->dirtyCount("people"), 1);
    }
  }
}

// Every query operator refuses a value holding NUL: the find fails instead of matching too much.
TEST_F(KovaltSQLLiteTest, QueryValuesHoldingNulAreRefused) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  add({{"name", "Ann"}});
  const Value nul = std::string(1, '\0');
  using Setter = void (KovaltQueryPart::*)(Value);
  struct Case {
    const char* name;
    Setter set;
    Value value;
  } cases[] = {
      {"like", &KovaltQueryPart::set_like, nul},
      {"notLike", &KovaltQueryPart::set_notLike, nul},
      {"rightLike", &KovaltQueryPart::set_rightLike, nul},
      {"leftLike", &KovaltQueryPart::set_leftLike, nul},
      {"equal", &KovaltQueryPart::set_equal, nul},
      {"notEqual", &KovaltQueryPart::set_notEqual, nul},
      {"lessThan", &KovaltQueryPart::set_lessThan, nul},
      {"inside", &KovaltQueryPart::set_inside, Value::array({"Ann", nul})},
      {"between", &KovaltQueryPart::set_between, Value::array({nul, "z"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KovaltQueryPart part;
    (part.*c.set)(Value::array({{{"name", c.value}}}));
    EXPECT_FALSE(sql->findWithQueryParts({part}, "people", nullptr).has_value());
  }
  KovaltQueryPart ids;
  // A NUL in the ids list fails the find like a NUL in any operator's value.
  ids.idsList().push_back(nul);
  EXPECT_FALSE(sql->findWithQueryParts({ids}, "people", nullptr).has_value());
  // The same queries without the NUL run.
  KovaltQueryPart like;
  // The control query without the NUL matches Ann, so the refusals above come from the NUL and not
  // from the query shape.
  like.set_like(Value::array({{{"name", "n"}}}));
  auto found = sql->findWithQueryParts({like}, "people", nullptr);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size(), 1u);
}

// Documents are stored as JSON text; rows written as bytes by earlier versions still read the same.
TEST_F(KovaltSQLLiteTest, DocumentsAreStoredAsTextAndOldBlobRowsStillRead) {
  ASSERT_EQ(sql->provision(people, "local", 2), 0);
  Value definition = Value::object();
  // The definition is read back from sqlite_master, where SQLite keeps the text of each CREATE
  // statement.
  ASSERT_TRUE(sql->dbMgr()->selectInto(definition, "select sql from sqlite_master where name = 'local'"));
  // The policy-2 table definition, pinned: column names, types and order are the file format.
  EXPECT_EQ(definition["sql"],
            "CREATE TABLE 'local' ( _id INTEGER primary key autoincrement,  'name' TEXT, 'age' INTEGER, json BLOB, "
            "_dirty REAL default 0, _deleted INTEGER default 0, _operation TEXT)");

  auto typeOfJson = [&](std::int64_t id) {
    Value row = Value::object();
    // typeof reports SQLite's storage class of the json value, "text" or "blob", for one row.
    EXPECT_TRUE(sql->dbMgr()->selectInto(row, "select typeof(json) as t from 'local' where _id = ?", {id}));
    return row.value("t", "");
  };
  const auto stored = sql->store({{"name", "Ann"}}, "local", {{"name", Value::array({"Ann"})}}, true);
  ASSERT_GT(stored, 0);
  EXPECT_EQ(typeOfJson(stored), "text");
  ASSERT_TRUE(sql->replace({{"_id", stored}, {"json", {{"name", "Anna"}}}}, "local", Value::object(), true));
  EXPECT_EQ(typeOfJson(stored), "text");

  // The blob row is written straight through the manager, bypassing store. Its _dirty of 5.0 is
  // earlier than the 1000 of the stored row.
  ASSERT_TRUE(sql->dbMgr()->insert("insert into 'local' (name, json, _dirty, _operation) values (?, ?, ?, ?)",
                                   {"Old", Bytes::fromString(R"({"name":"Old"})"), 5.0, "add"}));
  const auto old = sql->getLastInsertedRowId();
  EXPECT_EQ(typeOfJson(old), "blob");

  auto rows = sql->findWithQueryParts({}, "local", nullptr);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(bytesText((*rows)[0]["json"]), R"({"name":"Anna"})");
  EXPECT_EQ(bytesText((*rows)[1]["json"]), R"({"name":"Old"})");
  // The dirty list is ordered by _dirty, so the blob row at 5.0 comes before the row written at
  // 1000.
  const Value dirty = sql->allDirtyInCollection("local");
  ASSERT_EQ(dirty.size(), 2u);
  EXPECT_EQ(bytesText(dirty[0]["json"]), R"({"name":"Old"})");
  // An old row is replaced like any other, and is text from then on.
  ASSERT_TRUE(sql->replace({{"_id", old}, {"json", {{"name", "New"}}}}, "local", Value::object(), false));
  EXPECT_EQ(typeOfJson(old), "text");
  EXPECT_EQ(bytesText(sql->findWithQueryParts({}, "local", nullptr)->at(1)["json"]), R"({"name":"New"})");
}

TEST_F(KovaltSQLLiteTest, MarkCleanOfMissingRows) {
  ScopedLogCapture log;
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  // Both operations answer NoRow for an id with no row; only the replace failure is checked in the
  // log.
  EXPECT_EQ(sql->markClean(42, "people", "remove"), KovaltRowWrite::NoRow);
  EXPECT_EQ(sql->markClean(42, "people", "replace"), KovaltRowWrite::NoRow);
  EXPECT_TRUE(log->contains("markClean operation failed, collection: people, docId: 42, operation: replace"));
}

TEST_F(KovaltSQLLiteTest, DirtyListInOrderOfChange) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  clock->set(Date::fromUnix(3000));
  auto first = add({{"name", "a"}});
  clock->set(Date::fromUnix(1000));
  auto second = add({{"name", "b"}}, false);
  clock->set(Date::fromUnix(2000));
  // The second row was stored untracked at 1000; removing it tracked at 2000 soft-deletes it and
  // sets _dirty to 2000.
  ASSERT_EQ(sql->remove({{"_id", second}}, "people", true, KovaltMatch::Exact), 1);
  add({{"name", "clean"}}, false);

  EXPECT_EQ(sql->dirtyCount("people"), 2);
  // The count leaves out the soft-deleted row: first and "clean" remain, while the dirty count is
  // first and the soft-deleted row.
  EXPECT_EQ(sql->count("people"), 2);
  Value dirty = sql->allDirtyInCollection("people");
  ASSERT_EQ(dirty.size(), 2u);
  // Dirty rows come in _dirty order: the removal at 2000 precedes the add at 3000, although the
  // add has the lower id.
  EXPECT_EQ(dirty[0]["_id"], second);
  EXPECT_EQ(dirty[0]["_operation"], "remove");
  EXPECT_EQ(dirty[0]["_dirty"], "2000.0");
  EXPECT_EQ(dirty[1]["_id"], first);
  EXPECT_EQ(bytesText(dirty[1]["json"]), R"({"name":"a"})");
}

// Names that try to leave their quotes: each must either work as a plain name or fail cleanly.
TEST_F(KovaltSQLLiteTest, HostileNames) {
  const std::string names[] = {
      "o'brien", "x'); drop table people; --", "a]b", "[x]", "q\"uo\"te", "x\"]; drop table people; --",
      "semi;colon", "a.b", "ünï",
  };
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  add({{"name", "witness"}});
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // As a collection name.
    ASSERT_EQ(sql->provision(people, name, 0), 0);
    EXPECT_EQ(sql->provision(people, name, 0), 1);
    auto id = sql->store({{"name", "v"}}, name, {{"name", Value::array({"v"})}}, true);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(sql->replace({{"_id", id}, {"json", {{"name", "w"}}}}, name, {{"name", Value::array({"w"})}}, true));
    KovaltQueryPart byName;
    byName.searchFieldEqual("name", "w");
    auto found = sql->findWithQueryParts({byName}, name, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);
    EXPECT_EQ(sql->count(name), 1);
    EXPECT_EQ(sql->remove({{"_id", id}}, name, false, KovaltMatch::Exact), 1);
    EXPECT_TRUE(sql->dropTable(name));

    // As a search field name.
    const std::string collection = "fields";
    ASSERT_EQ(sql->provision(KovaltSchema({{name, "string"}}, nullptr), collection, 0), 0);
    EXPECT_EQ(sql->provision(KovaltSchema({{name, "string"}}, nullptr), collection, 0), 1);
    auto fid = sql->store({{"k", 1}}, collection, {{name, Value::array({"val"})}}, false);
    ASSERT_GT(fid, 0);
    KovaltQueryPart byField;
    byField.set_equal(Value::array({{{name, "val"}}}));
    KovaltQueryOptions options;
    options.filterSearchField(name);
    options.sortBySearchFieldDescending(name);
    auto rows = sql->findWithQueryParts({byField}, collection, &options);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // The answer's row keys are the field names in ASCII lower case, which is why the name is
    // lowercased for the lookup.
    EXPECT_EQ((*rows)[0][asciiLowercase(name)], "val");
    EXPECT_TRUE(sql->replace({{"_id", fid}, {"json", Value::object()}}, collection, {{name, Value::array({"z"})}}, false));
    EXPECT_TRUE(sql->dropTable(collection));
  }
  EXPECT_EQ(sql->count("people"), 1);  // the witness survived every name

  // A NUL cannot be quoted: nothing is built from such a name.
  const std::string nul("a\0b", 3);
  // A NUL in a collection name, a field name, an index key or a query key each fails at once, with
  // -1 or an empty optional.
  EXPECT_EQ(sql->provision(people, nul, 0), -1);
  EXPECT_EQ(sql->provision(KovaltSchema({{nul, "string"}}, nullptr), "nulfield", 0), -1);
  EXPECT_EQ(sql->store({{"a", 1}}, "people", {{nul, Value::array({"v"})}}, false), -1);
  KovaltQueryPart part;
  part.set_equal(Value::array({{{nul, "v"}}}));
  EXPECT_FALSE(sql->findWithQueryParts({part}, "people", nullptr));
}

TEST_F(KovaltSQLLiteTest, KeyMustBe64HexDigits) {
  KovaltSQLLite fresh("bob", home.options());
  // Refused keys: empty, too short, one digit short or one too many, a non-hex digit, and texts
  // holding quotes or SQL.
  const std::string bad[] = {"", "00", kKey.substr(1), kKey + "0", std::string(63, 'a') + "g",
                             "0011'; ATTACH DATABASE '/tmp/x' AS x; --" + std::string(24, '0'),
                             std::string(62, '0') + "\"'"};
  for (const auto& key : bad) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(fresh.setDatabaseKey(key));
    EXPECT_FALSE(fresh.dbHasBeenKeyed());
  }
  // Upper-case hex digits are accepted; the length must be exactly 64.
  EXPECT_TRUE(KovaltSQLLite::isRawKey("ABCDEF" + std::string(58, '9')));
  EXPECT_TRUE(fresh.setDatabaseKey(kKey));
  EXPECT_TRUE(fresh.dbHasBeenKeyed());
  EXPECT_TRUE(fresh.setDatabaseKey(kKey));  // keyed already
  // Once keyed, a further key is answered YES without running anything, whatever its form; an empty
  // one is still refused.
  EXPECT_TRUE(fresh.setDatabaseKey("00"));
  EXPECT_FALSE(fresh.setDatabaseKey(""));
  EXPECT_TRUE(fresh.dbHasBeenKeyed());
}

TEST_F(KovaltSQLLiteTest, CloseDropsTheManager) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  EXPECT_TRUE(sql->isOpen());
  // Closing answers true once and false when already closed; afterwards the store is neither open
  // nor keyed.
  EXPECT_TRUE(sql->close());
  EXPECT_FALSE(sql->isOpen());
  EXPECT_FALSE(sql->dbHasBeenKeyed());
  EXPECT_FALSE(sql->close());
  // Without a manager every call fails or answers nothing: -1, an empty optional, a count of 0, or
  // false.
  EXPECT_EQ(sql->store({{"a", 1}}, "people", Value::object(), true), -1);
  EXPECT_FALSE(sql->findWithQueryParts({}, "people", nullptr));
  EXPECT_EQ(sql->count("people"), 0);
  EXPECT_FALSE(sql->startTransaction());
  EXPECT_FALSE(sql->isStoreEncrypted());
  // Provisioning makes a new manager; the file needs its key again.
  EXPECT_EQ(sql->provision(people, "people", 0), -3);
  EXPECT_TRUE(sql->setDatabaseKey(kKey));
  // With the key set again, provisioning finds the table still in the file and answers 1.
  EXPECT_EQ(sql->provision(people, "people", 0), 1);
}

TEST_F(KovaltSQLLiteTest, TransactionsGroupWrites) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  ASSERT_TRUE(sql->startTransaction());
  add({{"name", "a"}});
  add({{"name", "b"}});
  ASSERT_TRUE(sql->rollbackTransaction());
  // The rollback drops both adds, and the commit keeps the one add after it.
  EXPECT_EQ(sql->count("people"), 0);
  ASSERT_TRUE(sql->startTransaction());
  add({{"name", "a"}});
  ASSERT_TRUE(sql->commitTransaction());
  EXPECT_EQ(sql->count("people"), 1);
}

// Clearing and the transaction statements come from other threads than the operation queue; the
// database queue keeps every statement whole: each store answers the id of its own row, and what
// survives the clears is exactly the stores made after the last one, each under the id it was given.
TEST_F(KovaltSQLLiteTest, ClearFromAnotherThreadWhileStoring) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  // Two hundred stores against fifty clears makes it likely that clears fall between stores.
  constexpr int kStores = 200;
  // The latch lets both threads start together, so the clears overlap the stores instead of all
  // finishing first.
  std::latch go(2);
  std::thread clearer([&] {
    go.arrive_and_wait();
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(sql->clearTable("people"));
  });
  go.arrive_and_wait();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < kStores; ++i) ids.push_back(add({{"name", std::string("n").append(std::to_string(i))}}));
  clearer.join();
  // The ids strictly increase, so each store answered its own new row even while clears ran.
  for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_GT(ids[i], ids[i - 1]) << "store " << i;

  auto rows = sql->findWithQueryParts({}, "people", nullptr);
  ASSERT_TRUE(rows.has_value());
  const std::size_t survivors = rows->size();
  ASSERT_LE(survivors, ids.size());
  // A clear removes every row present when it runs, so the survivors must be the last stores. With
  // 200 stores and 5 survivors, the rows must match stores 195 to 199, in _id order.
  const std::size_t firstSurvivor = ids.size() - survivors;
  for (std::size_t i = 0; i < survivors; ++i) {
    SCOPED_TRACE(i);
    const std::size_t store = firstSurvivor + i;
    EXPECT_EQ((*rows)[i]["_id"], ids[store]);
    EXPECT_EQ(bytesText((*rows)[i]["json"]), std::string(R"({"name":"n)").append(std::to_string(store)).append(R"("})"));
  }
  // A final clear on the quiet table must leave no rows.
  EXPECT_TRUE(sql->clearTable("people"));
  EXPECT_EQ(sql->count("people"), 0);
}

TEST_F(KovaltSQLLiteTest, DestroyRemovesEveryUsersFile) {
  ASSERT_EQ(sql->provision(people, "people", 0), 0);
  { KovaltSQLLite other("bob", home.options()); }
  ASSERT_TRUE(std::filesystem::exists(home.storeFile("bob")));
  // Destroying answers 0 and removes the whole folder, not only alice's file.
  EXPECT_EQ(sql->destroyDbDirectory(), 0);
  EXPECT_FALSE(std::filesystem::exists(home.storeFolder()));
  EXPECT_EQ(sql->destroyDbDirectory(), 0);  // no folder: nothing to do
  sql->close();
  EXPECT_EQ(sql->destroyDbDirectory(), 0);  // a new manager makes the folder again; it goes too
  EXPECT_FALSE(std::filesystem::exists(home.storeFolder()));
}

}  // namespace
}  // namespace qv::test
