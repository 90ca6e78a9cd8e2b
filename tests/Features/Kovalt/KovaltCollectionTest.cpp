// Collections over real encrypted stores: the operation frame, the document operations, change
// tracking and the rows each sync policy answers.

#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "KovaltStoreFixture.h"
#include "tests/Features/Kovalt/Storage/KovaltTestSupport.h"
#include "platform/client/Analytics.h"
#include "tests/support/ScopedAnalyticsCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

namespace qv::test {
namespace {

// Exercises collections over real encrypted stores opened by the fixture. Each test opens a store,
// provisions a collection over kPeople or its own fields, calls the collection's operations, then
// checks the answers, the Error filled in, the log lines, the analytics records and the raw table
// rows read back through sql(). The fixture class adds two helpers: analyticsOf picks the
// analytics records of one operation from a capture that tests clear before the calls they check,
// and jsonNames reads back stored names. Store-wide transactions on the queue bracket cases that
// must leave the table as it was, and temporary triggers force failures half way through a batch.
const Value kPeople = {{"name", "string"}, {"age", "integer"}};
// Put into documents whose failures are logged: no log line may hold it.
const std::string kBody = "BODY-MARKER";

// A row's entries by key, so rows compare whatever order their columns came in.
std::map<std::string, Value> entries(const Value& row) {
  std::map<std::string, Value> out;
  // Copying the pairs into a std::map sorts them by key, so two rows with the same entries compare
  // equal in any column order.
  for (auto it = row.begin(); it != row.end(); ++it) out[it.key()] = it.value();
  return out;
}

// Wraps the text's characters as a binary Value, the form in which a filtered policy 0 find
// answers the json column instead of a parsed document.
Value bytes(const std::string& text) { return Value::binary(std::vector<std::uint8_t>(text.begin(), text.end())); }

// Builds a one-part query with a single equality condition; finds take the vector itself, counts
// take its address.
std::vector<KovaltQueryPart> equalPart(const std::string& field, const Value& value) {
  KovaltQueryPart part;
  part.searchFieldEqual(field, value);
  return {part};
}

// Adds analytics helpers to the store fixture, whose open(), provision(), state, queue, logs and
// clock the tests use directly.
class KovaltCollectionTest : public KovaltStoreFixture {
 protected:
  // Keeps the captured records whose "$js.operation" metadata equals the name; a record without
  // that key reads as "" and so never matches a named operation.
  std::vector<AnalyticsRecord> analyticsOf(const std::string& operation) const {
    std::vector<AnalyticsRecord> out;
    for (const auto& record : analytics->records())
      if (record.metadata.value("$js.operation", "") == operation) out.push_back(record);
    return out;
  }
  // Reads each row's stored document name in row order; a null answer gives an empty list and a
  // row without a name gives "?", so a failed find compares like an empty one.
  std::vector<std::string> jsonNames(const std::optional<Value>& rows) const {
    std::vector<std::string> names;
    if (rows)
      for (const auto& row : *rows) names.push_back(row["json"].value("name", "?"));
    return names;
  }
  // Mutable so the const helpers above can call into it.
  mutable ScopedAnalyticsCapture analytics;
};

// ---- Description -----------------------------------------------------------------------------------

TEST(KovaltCollectionDescription, DefaultsAndSearchFieldTypes) {
  // A collection made from a name alone, with no state, answers its defaults: sync policy 2, the
  // remote sync adapter path, no search fields, not reopened and no drop first.
  KovaltCollection people("people");
  EXPECT_EQ(people.collectionName(), "people");
  EXPECT_EQ(people._syncPolicy(), 2);
  EXPECT_EQ(people._syncAdapterPath(), std::optional<std::string>("KovaltRemoteSync"));
  EXPECT_TRUE(people.searchFields().empty());
  EXPECT_TRUE(people.additionalSearchFields().empty());
  EXPECT_FALSE(people.wasReopened());
  EXPECT_FALSE(people._dropFirst());

  // Type codes 1 to 4 map to boolean, integer, number and string; any other code, here 0 and -7,
  // falls back to string. Each pass overwrites the same field names, so only the latest mapping is
  // checked.
  const std::pair<int, const char*> types[] = {{1, "boolean"}, {2, "integer"}, {3, "number"},
                                               {4, "string"},  {0, "string"},  {-7, "string"}};
  for (const auto& [type, text] : types) {
    SCOPED_TRACE(type);
    people.setSearchField("f", type);
    people.setAdditionalSearchField("g", type);
    EXPECT_EQ(people.searchFields()["f"], text);
    EXPECT_EQ(people.additionalSearchFields()["g"], text);
  }
}

// ---- The operation frame ---------------------------------------------------------------------------

TEST_F(KovaltCollectionTest, EveryOperationWithoutAStoreFailsWithMinus50) {
  // A state made from the environment but never opened, so every operation finds no store and must
  // answer its failure value with error -50.
  state = std::make_shared<KovaltState>(environment());
  // Analytics on, so each failed call still leaves a record carrying rc -50.
  state->set_analytics(true);
  KovaltCollection people("people", state);
  // Each case runs one operation and reports whether it answered that operation's failure value: 0
  // for counts and batches, an empty optional or false for finds and booleans.
  struct Case {
    const char* name;
    std::function<bool(Error*)> answersFailureValue;
  };
  const Case cases[] = {
      {"add",
       [&](Error* e) {
         return people.addData(Value::array({{{"a", 1}}}), true, nullptr, e) == 0;
       }},
      {"find ids", [&](Error* e) { return !people.findWithIds(Value::array({1}), nullptr, e); }},
      {"find all", [&](Error* e) { return !people.findAllWithOptions(nullptr, e); }},
      {"find parts", [&](Error* e) { return !people.findWithQueryParts(equalPart("name", "a"), nullptr, e); }},
      {"count all", [&](Error* e) { return people.countAllDocumentsAndReturnError(e) == 0; }},
      {"count parts",
       [&](Error* e) {
         auto parts = equalPart("name", "a");
         return people.countWithQueryParts(&parts, e) == 0;
       }},
      {"replace",
       [&](Error* e) {
         return people.replaceDocuments(Value::array({{{"_id", 1}, {"json", {}}}}), true, e) == 0;
       }},
      {"remove ids", [&](Error* e) { return people.removeWithIds(Value::array(), true, e) == 0; }},
      {"remove queries",
       [&](Error* e) {
         return people._removeWithQueries(Value::array({{{"name", "a"}}}), true, KovaltMatch::Exact, e) == 0;
       }},
      {"change",
       [&](Error* e) {
         return people.changeData(Value::array({{{"name", "a"}}}), Value::array({"name"}), true, true, e) == 0;
       }},
      {"is dirty", [&](Error* e) { return !people.isDirtyWithDocumentId(1, e); }},
      {"count dirty", [&](Error* e) { return people.countAllDirtyDocumentsWithError(e) == 0; }},
      {"all dirty", [&](Error* e) { return !people.allDirtyAndReturnError(e); }},
      {"all dirty of",
       [&](Error* e) {
         return !people._allDirtyWithDocuments(Value::array({{{"_id", 1}}}), e);
       }},
      {"mark clean",
       [&](Error* e) {
         return people.markDocumentsClean(Value::array({{{"_id", 1}}}), e) == 0;
       }},
      {"clear", [&](Error* e) { return !people.clearCollectionWithError(e); }},
      {"remove collection", [&](Error* e) { return !people.removeCollectionWithError(e); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Logs and analytics are cleared per case, so the one matching log line and the last record
    // belong to this case's calls.
    logs->clear();
    analytics->clear();
    Error error;
    EXPECT_TRUE(c.answersFailureValue(&error));
    EXPECT_EQ(error, KovaltErrors::make(KOV_ALT_DATABASE_NOT_OPEN));
    // Counted before the second call, which passes no error and so cannot be told apart by its
    // Error.
    EXPECT_EQ(logs->matching("Error: KOV_ALT_DATABASE_NOT_OPEN, code: -50").size(), 1u);
    EXPECT_TRUE(c.answersFailureValue(nullptr));  // no place for an error: the same answer
    const auto records = analytics->records();
    ASSERT_FALSE(records.empty());
    // The last record is the null-error call's; without an opened store its user reads "kovalt",
    // where an opened store's records carry the account name "alice".
    EXPECT_EQ(records.back().metadata["$js.user"], "kovalt");
    EXPECT_EQ(records.back().metadata["$js.rc"], KOV_ALT_DATABASE_NOT_OPEN);
  }
}

// The state's table keeps its collections, not the other way round: a collection kept after its
// store's state has gone finds no store.
TEST_F(KovaltCollectionTest, ACollectionOutlivingItsStateFindsNoStore) {
  open();
  auto people = provision("people", kPeople);
  ASSERT_EQ(people->addData(Value::array({{{"name", "a"}}}), false, nullptr, nullptr), 1);
  // The queue and the test's own pointer are dropped; the weak pointer expiring shows nothing else
  // held the state, not even the collection.
  queue.reset();
  const std::weak_ptr<KovaltState> gone = state;
  state.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(people->state(), nullptr);
  Error error;
  // With its state gone the count fails as if the store were not open: 0 and error -50, and the
  // remove answers false the same way.
  EXPECT_EQ(people->countAllDocumentsAndReturnError(&error), 0);
  EXPECT_EQ(error, KovaltErrors::make(KOV_ALT_DATABASE_NOT_OPEN));
  EXPECT_FALSE(people->removeCollectionWithError(&error));
}

// The analytics record's times come from the store's own clock, and only while the flag is set.
TEST_F(KovaltCollectionTest, AnalyticsRecordsUseTheEnvironmentsClock) {
  open();
  auto people = provision("people", kPeople);
  // Analytics are off after open(), so this first count leaves no record at all.
  people->countAllDocumentsAndReturnError(nullptr);
  EXPECT_TRUE(analytics->records().empty());

  state->set_analytics(true);
  people->countAllDocumentsAndReturnError(nullptr);
  const auto records = analyticsOf("count");
  ASSERT_EQ(records.size(), 1u);
  // Compared as maps, so key order does not matter; start and end are the same value, so the call
  // spans no time on that clock, and rc 0 marks success.
  EXPECT_EQ(entries(records[0].metadata), entries({{"$src", Logger::kSourceLanguage},
                                                   {"$js.user", "alice"},
                                                   {"$js.collection", "people"},
                                                   {"$js.operation", "count"},
                                                   {"$js.startTime", 1'765'000'000'000},
                                                   {"$js.endTime", 1'765'000'000'000},
                                                   {"$js.rc", 0}}));
}

// ---- Add -------------------------------------------------------------------------------------------

TEST_F(KovaltCollectionTest, AddWithAndWithoutChangeTracking) {
  open();
  auto people = provision("people", kPeople);
  Error error;
  // An empty batch answers 0 and leaves the error code at 0: empty input is not a failure.
  EXPECT_EQ(people->addData(Value::array(), true, nullptr, &error), 0);
  EXPECT_EQ(error.code, 0);

  // Untracked adds store documents but leave no dirty rows; a tracked add leaves one dirty row per
  // document, listed with operation "add".
  EXPECT_EQ(people->addData(Value::array({{{"name", "a"}}, {{"name", "b"}}}), false, nullptr, &error), 2);
  EXPECT_EQ(people->countAllDirtyDocumentsWithError(&error), 0);
  EXPECT_EQ(people->addData(Value::array({{{"name", "c"}}}), true, nullptr, &error), 1);
  EXPECT_EQ(people->countAllDirtyDocumentsWithError(&error), 1);
  // The total counts tracked and untracked documents alike: 2 + 1 = 3.
  EXPECT_EQ(people->countAllDocumentsAndReturnError(&error), 3);
  const auto dirty = people->allDirtyAndReturnError(&error);
  ASSERT_TRUE(dirty && dirty->size() == 1);
  EXPECT_EQ((*dirty)[0]["_operation"], "add");
  EXPECT_EQ((*dirty)[0]["json"], Value({{"name", "c"}}));
  EXPECT_EQ(error.code, 0);
}

// A failed batch that was rolled back stored nothing, so it answers 0; inside a store-wide
// transaction the documents stored before the failure stay, and are counted.
TEST_F(KovaltCollectionTest, FailedAddAnswersWhatIsStillStored) {
  open();
  auto people = provision("people", kPeople);
  state->set_analytics(true);
  // Third of four in each batch, so the failure comes after "a" and "b" are written and before
  // "d".
  const Value refused = {{"name", kBody}, {"_remote_id", "r"}, {"_remote_rev", "1"}};  // no such columns
  // stored is both the expected answer and the row count afterwards; code is both the expected
  // error and the analytics rc.
  struct Case {
    const char* name;
    Value third;
    bool storeWide;
    std::int64_t stored;
    std::int64_t code;
  };
  const Case cases[] = {
      {"rolled back", refused, false, 0, KOV_ALT_PERSISTENT_STORE_FAILURE},
      {"inside a store-wide transaction", refused, true, 2, KOV_ALT_PERSISTENT_STORE_FAILURE},
      {"not a document", 1, false, 0, KOV_ALT_INVALID_JSON_STRUCTURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analytics->clear();
    // The transaction begun here is rolled back at the end of the case, so each case starts from
    // an empty table.
    if (c.storeWide) {
      ASSERT_EQ(queue->startStoreWideTransaction(), 0);
    }
    Error error;
    const Value documents = Value::array({{{"name", "a"}}, {{"name", "b"}}, c.third, {{"name", "d"}}});
    EXPECT_EQ(people->addData(documents, true, nullptr, &error), c.stored);
    EXPECT_EQ(error, KovaltErrors::make(static_cast<std::int32_t>(c.code)));
    EXPECT_EQ(people->countAllDocumentsAndReturnError(nullptr), c.stored);
    const auto records = analyticsOf("add");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].metadata["$js.rc"], c.code);
    if (c.storeWide) {
      ASSERT_EQ(queue->rollbackStoreWideTransaction(), 0);
    }
  }
  // kBody was the refused document's name; none of the failures may write it to the log.
  EXPECT_TRUE(logsFreeOf(kBody));
}

// ---- Find ------------------------------------------------------------------------------------------

TEST_F(KovaltCollectionTest, RowShapesPerSyncPolicy) {
  open();
  const Value doc = {{"name", "Ann"}, {"age", 30}};
  // The document's JSON text, used for the bytes form of the json column.
  const std::string docText = jsonText(doc);
  // Sync policies 2, 0 and 1 on three tables with the same fields; each then stores the same
  // document untracked as its _id 1.
  auto plain = provision("plain", kPeople, 2);
  auto down = provision("down", kPeople, 0);
  auto up = provision("up", kPeople, 1);
  for (const auto& c : {plain, down, up}) ASSERT_EQ(c->addData(Value::array({doc}), false, nullptr, nullptr), 1);
  // The policy 1 table takes _remote_id and _remote_rev, which the default policy table refused in
  // the failed-add test; this becomes _id 2.
  ASSERT_EQ(up->addData(Value::array({{{"name", "Bo"}, {"_remote_id", "r-7"}, {"_remote_rev", "2-x"}}}), false, nullptr,
                        nullptr),
            1);
  // Policies 0 and 1 answer every column: search field values as text (age "30"), the parsed json,
  // dirty time "0.0" for an untracked document, not deleted, operation "store" and empty remote
  // fields.
  const Value everyColumn = {{"_id", 1},         {"name", "Ann"},   {"age", "30"},           {"json", doc},
                             {"_dirty", "0.0"},  {"_deleted", "0"}, {"_operation", "store"}, {"_remote_id", ""},
                             {"_remote_rev", ""}};
  // Under policy 0 a filter does not narrow the row; the same columns come back with only json
  // turned into its raw bytes.
  Value everyColumnJsonBytes = everyColumn;
  everyColumnJsonBytes["json"] = bytes(docText);

  struct Case {
    const char* name;
    std::shared_ptr<KovaltCollection> collection;
    Value filter;
    Value firstRow;
  };
  // Policy 2 answers just _id and json by default, and a filter picks exactly the named columns,
  // json parsed when named.
  const Case cases[] = {
      {"policy 2", plain, nullptr, {{"_id", 1}, {"json", doc}}},
      {"policy 2, filter", plain, Value::array({"name"}), {{"name", "Ann"}}},
      {"policy 2, filter with json", plain, Value::array({"age", "json"}), {{"age", "30"}, {"json", doc}}},
      {"policy 0", down, nullptr, everyColumn},
      {"policy 0, filter: every column, json as bytes", down, Value::array({"name"}), everyColumnJsonBytes},
      {"policy 1", up, nullptr, everyColumn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KovaltQueryOptions options;
    // A null filter leaves the options without one, so the default row shape is checked.
    if (!c.filter.is_null()) options.set_filter(c.filter);
    Error error;
    auto rows = c.collection->findAllWithOptions(&options, &error);
    ASSERT_TRUE(rows);
    ASSERT_FALSE(rows->empty());
    EXPECT_EQ(entries((*rows)[0]), entries(c.firstRow));
    EXPECT_EQ(error.code, 0);
  }
  // _id 2 on the policy 1 table: the remote values come back in their own columns and are not part
  // of json.
  auto remote = up->findWithIds(Value::array({2}), nullptr, nullptr);
  ASSERT_TRUE(remote && remote->size() == 1);
  EXPECT_EQ((*remote)[0]["_remote_id"], "r-7");
  EXPECT_EQ((*remote)[0]["_remote_rev"], "2-x");
  EXPECT_EQ((*remote)[0]["json"], Value({{"name", "Bo"}}));
}

TEST_F(KovaltCollectionTest, FindFailures) {
  open();
  auto people = provision("people", kPeople);
  state->set_analytics(true);
  // Tracked, so the two dirty rows can show at the end where the dirty list stops.
  ASSERT_EQ(people->addData(Value::array({{{"name", "a"}}, {{"name", "b"}}}), true, nullptr, nullptr), 2);

  // A field without a column: 22, and the line names fields, not values.
  Error error;
  // nickname is not a kPeople field; the log line is checked up to the query description, which
  // must not hold kBody.
  EXPECT_FALSE(people->findWithQueryParts(equalPart("nickname", kBody), nullptr, &error));
  EXPECT_EQ(error, KovaltErrors::make(KOV_ALT_INVALID_SEARCH_FIELD));
  EXPECT_TRUE(
      logs->contains("Error: KOV_ALT_INVALID_SEARCH_FIELD, code: 22, collection name: people, accessor username: "
                     "alice, currentQuery: "));
  EXPECT_TRUE(logsFreeOf(kBody));

  // The line describes every list of every part: operator names in the fixed order of operators,
  // with the fields of their entries; the ids by their number.
  {
    // Every kind of list in one part, the operators called in the reverse of the logged order, so
    // the log order is shown to be fixed rather than the order of calls; lt and lt2 show one
    // operator listing all its fields, and the two ids are logged as their count 2.
    KovaltQueryPart all;
    all.idsList() = Value::array({1, 2});
    all.searchFieldNotBetweenAnd("nb", kBody, kBody);
    all.searchFieldBetweenAnd("b", kBody, kBody);
    all.searchFieldNotInsideValues("ni", Value::array({kBody}));
    all.searchFieldInsideValues("i", Value::array({kBody}));
    all.searchFieldNotEqual("ne", kBody);
    all.searchFieldEqual("e", kBody);
    all.searchFieldNotLeftLike("nll", kBody);
    all.searchFieldLeftLike("ll", kBody);
    all.searchFieldNotRightLike("nrl", kBody);
    all.searchFieldRightLike("rl", kBody);
    all.searchFieldNotLike("nl", kBody);
    all.searchFieldLike("l", kBody);
    all.searchFieldGreaterOrEqualThan("ge", kBody);
    all.searchFieldGreaterThan("gt", kBody);
    all.searchFieldLessOrEqualThan("le", kBody);
    all.searchFieldLessThan("lt", kBody);
    all.searchFieldLessThan("lt2", kBody);
    // None of these fields has a column, so the find fails and its error line describes both parts
    // in turn.
    KovaltQueryPart one;
    one.searchFieldEqual("nickname", kBody);
    // Cleared so contains() sees only this find's line.
    logs->clear();
    EXPECT_FALSE(people->findWithQueryParts({all, one}, nullptr, nullptr));
    EXPECT_TRUE(logs->contains(R"(currentQuery: (
    {
        lessThan = (
            lt,
            lt2
        );
        lessOrEqualThan = (
            le
        );
        greaterThan = (
            gt
        );
        greaterOrEqualThan = (
            ge
        );
        like = (
            l
        );
        notLike = (
            nl
        );
        rightLike = (
            rl
        );
        notRightLike = (
            nrl
        );
        leftLike = (
            ll
        );
        notLeftLike = (
            nll
        );
        equal = (
            e
        );
        notEqual = (
            ne
        );
        inside = (
            i
        );
        notInside = (
            ni
        );
        between = (
            b
        );
        notBetween = (
            nb
        );
        ids = 2;
    },
    {
        equal = (
            nickname
        );
    }
), )"));
    EXPECT_TRUE(logsFreeOf(kBody));
  }

  // A stored document that no longer parses: no answer, the "Exception" line with the call stack
  // recorded where the exception was made, no error record, analytics -1.
  ASSERT_TRUE(sql()->dbMgr()->execute("update 'people' set json = ? where _id = 2", {std::string("{\"name\": ")}));
  logs->clear();
  analytics->clear();
  error = Error();
  EXPECT_FALSE(people->findAllWithOptions(nullptr, &error));
  // The error stays empty: a parse failure surfaces as an Exception log line with a stack trace
  // and as analytics rc -1, not through Error.
  EXPECT_EQ(error, Error());
  const auto lines = logs->matching("Exception: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Exception: The stored JSON of document 2 cannot be read");
  EXPECT_EQ(lines[0].level, LogLevel::Error);
  EXPECT_FALSE(lines[0].metadata["$stacktrace"].empty());
  ASSERT_EQ(analyticsOf("find").size(), 1u);
  EXPECT_EQ(analyticsOf("find")[0].metadata["$js.rc"], -1);

  // The one readable document is still found by itself; the dirty list keeps the rows before the bad one.
  EXPECT_EQ(jsonNames(people->findWithIds(Value::array({1}), nullptr, nullptr)), std::vector<std::string>{"a"});
  // The dirty list stops at document 2 and answers only the rows read before it.
  EXPECT_EQ(jsonNames(people->allDirtyAndReturnError(nullptr)), std::vector<std::string>{"a"});
}

// A find names any number of documents: thousands of ids in one part, or thousands of parts of one
// id each. At and around where the condition grew too deep for the engine (999 ids and 995 parts
// failed with code 22) and far beyond: every match is answered once, and the count of the same parts
// agrees. One part answers in _id order, whatever the order of its ids (from 36 ids on, the rows
// used to come in the order the ids were given); several parts answer in the engine's order.
TEST_F(KovaltCollectionTest, FindsOfThousandsOfIdsOrPartsAnswerEveryMatch) {
  open();
  auto people = provision("people", kPeople);
  // 50,000 documents with _id 1 to 50,000 in add order, named p1 to p50000.
  constexpr int kDocuments = 50000;
  Value documents = Value::array();
  for (int i = 1; i <= kDocuments; ++i) documents.push_back({{"name", "p" + std::to_string(i)}});
  ASSERT_EQ(people->addData(documents, false, nullptr, nullptr), kDocuments);

  struct Case {
    const char* name;
    int ids;
    bool partEach;  // one part per id, else one part holding every id
  };
  const Case cases[] = {
      {"998 ids", 998, false},     {"999 ids", 999, false},     {"1,000 ids", 1000, false},
      {"5,000 ids", 5000, false},  {"50,000 ids", 50000, false}, {"994 parts", 994, true},
      {"995 parts", 995, true},    {"5,000 parts", 5000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Newest first and spread over the table; the last names no document.
    const int step = kDocuments / (c.ids - 1);
    Value ids = Value::array();
    std::vector<int> expected;
    for (int k = 0; k < c.ids - 1; ++k) {
      ids.push_back(kDocuments - k * step);
      expected.push_back(kDocuments - k * step);
    }
    ids.push_back(kDocuments + 1);
    // One part answers in ascending _id order, so the newest-first list is reversed.
    std::reverse(expected.begin(), expected.end());
    // Either one part per id, each holding a single id, or one part holding them all.
    std::vector<KovaltQueryPart> parts(c.partEach ? ids.size() : 1);
    if (c.partEach) {
      for (std::size_t k = 0; k < ids.size(); ++k) parts[k].set_ids(Value::array({ids[k]}));
    } else {
      parts[0].set_ids(ids);
    }

    Error error;
    // The one-part case goes through findWithIds, the per-id case through findWithQueryParts.
    const auto rows = c.partEach ? people->findWithQueryParts(parts, nullptr, &error)
                                 : people->findWithIds(ids, nullptr, &error);
    EXPECT_EQ(error.code, 0);
    ASSERT_TRUE(rows);
    std::vector<int> found;
    for (const auto& row : *rows) {
      found.push_back(row["_id"].get<int>());
      EXPECT_EQ(row["json"]["name"], "p" + std::to_string(found.back()));
    }
    // Several parts answer in the engine's order, so only the set of ids is compared.
    if (c.partEach) std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    // Counting the same parts must agree with the rows found; the missing id is not counted.
    EXPECT_EQ(people->countWithQueryParts(&parts, &error), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(error.code, 0);
  }
}

// ---- Count -----------------------------------------------------------------------------------------

TEST_F(KovaltCollectionTest, Counts) {
  open();
  auto people = provision("people", kPeople);
  ASSERT_EQ(people->addData(Value::array({{{"name", "a"}, {"age", 1}}, {{"name", "b"}, {"age", 2}}, {{"name", "b"}}}),
                            false, nullptr, nullptr),
            3);
  // With _id 1 soft-deleted, the two "b" documents are all that count: 2.
  ASSERT_EQ(people->removeWithIds(Value::array({1}), true, nullptr), 1);  // soft-deleted: not counted
  state->set_analytics(true);
  struct Case {
    const char* name;
    std::optional<std::vector<KovaltQueryPart>> parts;
    std::optional<std::int64_t> count;
    std::int32_t code;
  };
  const Case cases[] = {
      {"no parts", std::nullopt, 2, 0},
      {"empty parts", std::vector<KovaltQueryPart>{}, 2, 0},
      {"one part", equalPart("name", "b"), 2, 0},
      {"a part with no entries", std::vector<KovaltQueryPart>{KovaltQueryPart()}, 2, 0},
      {"unknown field", equalPart("nickname", "b"), std::nullopt, KOV_ALT_INVALID_SEARCH_FIELD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analytics->clear();
    Error error;
    EXPECT_EQ(people->countWithQueryParts(c.parts ? &*c.parts : nullptr, &error), c.count);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(analyticsOf("count").size(), 1u);
    // A count runs a find only for a non-empty parts list, even one with an empty part or an
    // unknown field; null and empty lists count without one.
    EXPECT_EQ(analyticsOf("find").size(), c.parts && !c.parts->empty() ? 1u : 0u);
  }
}

// ---- Replace, remove, change -----------------------------------------------------------------------

TEST_F(KovaltCollectionTest, FailedReplaceAnswersNothingAndListsTheDocument) {
  open();
  auto people = provision("people", kPeople);
  ASSERT_EQ(people->addData(Value::array({{{"name", "a"}}}), false, nullptr, nullptr), 1);
  // _id 99 names no document; its name carries kBody to show it is never logged.
  const Value missing = {{"_id", 99}, {"json", {{"name", kBody}}}};
  Error error;
  // One failed document makes the whole replace answer nothing, and the valid first replacement is
  // not kept either: "a" remains.
  EXPECT_EQ(people->replaceDocuments(Value::array({{{"_id", 1}, {"json", {{"name", "z"}}}}, missing}), true, &error),
            std::nullopt);
  // The error carries the failed documents as given, while the log line names them only by id.
  EXPECT_EQ(error, KovaltErrors::make(KOV_ALT_REPLACE_DOCUMENTS_FAILURE, Value::array({missing})));
  EXPECT_TRUE(
      logs->contains("Error: KOV_ALT_REPLACE_DOCUMENTS_FAILURE, code: -23, collection name: people, "
                     "accessor username: alice, failures count: 1, query failures: [99]"));
  EXPECT_TRUE(logsFreeOf(kBody));
  EXPECT_EQ(jsonNames(people->findAllWithOptions(nullptr, nullptr)), std::vector<std::string>{"a"});

  // The same valid replacement alone answers 1, and the new name is then found through its search
  // field.
  EXPECT_EQ(people->replaceDocuments(Value::array({{{"_id", 1}, {"json", {{"name", "z"}}}}}), true, &error), 1);
  const auto renamed = equalPart("name", "z");
  EXPECT_EQ(people->countWithQueryParts(&renamed, nullptr), 1);
}

// Change tracking through removal and mark clean, one document's life per row of the table.
TEST_F(KovaltCollectionTest, RemovalAndMarkClean) {
  open();
  auto people = provision("people", kPeople);
  struct Case {
    const char* name;
    bool addTracked;
    bool removeTracked;
    bool softDeleted;  // kept until marked clean, listed as "remove"
  };
  const Case cases[] = {
      {"stored, removed with tracking", false, true, true},
      {"added and never pushed, removed with tracking", true, true, false},
      {"stored, removed without tracking", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty table with one document, whose _id is read back rather than
    // assumed.
    ASSERT_TRUE(people->clearCollectionWithError(nullptr));
    ASSERT_EQ(people->addData(Value::array({{{"name", "a"}}}), c.addTracked, nullptr, nullptr), 1);
    const Value id = people->findAllWithOptions(nullptr, nullptr)->at(0)["_id"];
    Error error;
    EXPECT_EQ(people->removeWithIds(Value::array({id}), c.removeTracked, &error), 1);
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(people->findAllWithOptions(nullptr, nullptr), Value::array());
    // rows() counts raw table rows, soft-deleted ones included, unlike the find just above.
    EXPECT_EQ(rows("people"), c.softDeleted ? 1 : 0);
    EXPECT_EQ(people->countAllDirtyDocumentsWithError(nullptr), c.softDeleted ? 1 : 0);
    if (!c.softDeleted) continue;
    const auto dirty = people->allDirtyAndReturnError(nullptr);
    ASSERT_TRUE(dirty && dirty->size() == 1);
    EXPECT_EQ((*dirty)[0]["_operation"], "remove");
    // Marking the removal clean deletes the soft-deleted row for good.
    EXPECT_EQ(people->markDocumentsClean(*dirty, &error), 1);
    EXPECT_EQ(rows("people"), 0);
  }
}

// Removal by ids finds each document first; with analytics on each find keeps its record, whether
// or not the collection pushes what it found.
TEST_F(KovaltCollectionTest, RemovalByIdsKeepsAFindRecordPerIdUnderAnalytics) {
  open();
  auto people = provision("people", kPeople);
  ASSERT_EQ(people->addData(Value::array({{{"name", "a"}}, {{"name", "b"}}}), false, nullptr, nullptr), 2);
  state->set_analytics(true);
  analytics->clear();
  // Id 42 names no document, yet its find still leaves a record: three finds, one remove record,
  // two documents removed.
  EXPECT_EQ(people->removeWithIds(Value::array({1, 2, 42}), false, nullptr), 2);
  EXPECT_EQ(analyticsOf("find").size(), 3u);
  EXPECT_EQ(analyticsOf("remove").size(), 1u);
}

TEST_F(KovaltCollectionTest, RemovalByQueries) {
  open();
  auto people = provision("people", kPeople);
  ASSERT_EQ(
      people->addData(Value::array({{{"name", "Ann"}}, {{"name", "Bob"}}, {{"age", 3}}}), false, nullptr, nullptr), 3);
  // Bob is soft-deleted, so only Ann and the nameless age-3 document are present.
  ASSERT_EQ(people->removeWithIds(Value::array({2}), true, nullptr), 1);  // soft-deleted: not present
  const Value unknownField = {{"nickname", kBody}};
  struct Case {
    const char* name;
    Value queries;
    KovaltMatch match;
    std::int64_t removed;
    Value failed;
  };
  const Case cases[] = {
      // Kept as it always was: a contained "" is in every present document's column, even an empty one.
      {"contains nothing", Value::array({{{"name", ""}}}), KovaltMatch::Contains, 2, Value::array()},
      {"equals nothing", Value::array({{{"name", ""}}}), KovaltMatch::Exact, 1, Value::array()},
      {"a failed query does not stop the others", Value::array({unknownField, {{"name", "Ann"}}}), KovaltMatch::Exact,
       1, Value::array({unknownField})},
      {"an id that names no document", Value::array({{{"_id", 42}}}), KovaltMatch::Exact, 0, Value::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs inside a store-wide transaction rolled back after it, so every case starts
    // from the same three rows.
    ASSERT_TRUE(queue->startStoreWideTransaction() == 0);
    Error error;
    EXPECT_EQ(people->_removeWithQueries(c.queries, false, c.match, &error), c.removed);
    if (c.failed.empty()) {
      EXPECT_EQ(error.code, 0);
    } else {
      // The error lists the failed queries as given, while the log line names them by 1-based
      // position: the first query is "#1".
      EXPECT_EQ(error, KovaltErrors::make(KOV_ALT_REMOVE_WITH_QUERIES_FAILURE, c.failed));
    }
    ASSERT_EQ(queue->rollbackStoreWideTransaction(), 0);
  }
  // Only the third case fails a query, so one such line is expected across all cases.
  EXPECT_TRUE(
      logs->contains("Error: KOV_ALT_REMOVE_WITH_QUERIES_FAILURE, code: -22, collection name: people, "
                     "accessor username: alice, failures count: 1, query failures: [#1]"));
  EXPECT_TRUE(logsFreeOf(kBody));
}

TEST_F(KovaltCollectionTest, ChangeReplacesEveryMatchOrAdds) {
  open();
  // Fields id and name, so the criteria can name id as a search field.
  auto people = provision("people", {{"id", "integer"}, {"name", "string"}});
  struct Case {
    const char* name;
    Value stored;
    Value criteria;
    Value item;
    std::int64_t answer;
    std::int32_t code;
    std::vector<std::string> namesAfter;
  };
  // The answer counts documents replaced or added; namesAfter is in findAll order, replaced
  // documents keeping their place and added ones coming last.
  const Case cases[] = {
      {"two matches, both replaced",
       Value::array({{{"id", 5}, {"name", "x"}}, {{"id", 5}, {"name", "y"}}, {{"id", 6}, {"name", "w"}}}),
       Value::array({"id"}),
       {{"id", 5}, {"name", "new"}},
       2,
       0,
       {"new", "new", "w"}},
      {"no match, added",
       Value::array({{{"id", 6}, {"name", "w"}}}),
       Value::array({"id"}),
       {{"id", 5}, {"name", "new"}},
       1,
       0,
       {"w", "new"}},
      {"no criteria value, added",
       Value::array({{{"id", 5}, {"name", "x"}}}),
       Value::array({"id"}),
       {{"name", "new"}},
       1,
       0,
       {"x", "new"}},
      {"criteria not a search field: 22, still added",
       Value::array({{{"id", 5}, {"name", "x"}}}),
       Value::array({"colour"}),
       {{"colour", "red"}, {"name", "new"}},
       1,
       KOV_ALT_INVALID_SEARCH_FIELD,
       {"x", "new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(people->clearCollectionWithError(nullptr));
    // Each case clears and stores its own documents untracked.
    ASSERT_EQ(people->addData(c.stored, false, nullptr, nullptr), static_cast<std::int64_t>(c.stored.size()));
    Error error;
    // Both addNew and tracking are on.
    EXPECT_EQ(people->changeData(Value::array({c.item}), c.criteria, true, true, &error), c.answer);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(jsonNames(people->findAllWithOptions(nullptr, nullptr)), c.namesAfter);
  }
  // Without addNew an item that matches nothing is left out.
  EXPECT_EQ(people->changeData(Value::array({{{"id", 77}}}), Value::array({"id"}), false, true, nullptr), 0);
}

// ---- One call, one unit ----------------------------------------------------------------------------

// A call over several documents is all or nothing: a trigger refuses the step on document "c", the
// third of five, and nothing the call did before it stays. Inside a store-wide transaction the call
// is rolled back to its own savepoint: the transaction's earlier work stays and it goes on (a later
// add and the commit work). Once the trigger is gone the same call succeeds, and inside the
// transaction its changes are the transaction's: a rollback takes them back with the rest.
TEST_F(KovaltCollectionTest, AMultiDocumentCallThatFailsHalfWayKeepsNothingOfIt) {
  open();
  auto people = provision("people", kPeople);
  const char* const names[] = {"a", "b", "c", "d", "e"};
  Value ids;  // of a..e, stored anew for every case
  // Builds one entry per stored document, in a..e order, from its id and name.
  auto each = [&](const std::function<Value(const Value& id, const std::string& name)>& make) {
    Value out = Value::array();
    for (std::size_t i = 0; i < ids.size(); ++i) out.push_back(make(ids[i], names[i]));
    return out;
  };
  // A remove query naming a document by _id alone.
  auto byId = [&](const Value& id, const std::string&) { return Value{{"_id", id}}; };
  // A dirty row as markDocumentsClean takes it, carrying the given operation.
  auto pushed = [&](const char* operation) {
    return [operation](const Value& id, const std::string& name) {
      return Value{{"_id", id}, {"_operation", operation}, {"json", {{"name", name}}}};
    };
  };
  // A replacement giving each document age 9 under its own name.
  auto renamed = [&](const Value& id, const std::string& name) {
    return Value{{"_id", id}, {"json", {{"name", name}, {"age", 9}}}};
  };
  // A change item; name is the criteria, so item "c" matches the stored "c".
  auto itemOf = [](const std::string& name) { return Value{{"name", name}, {"age", 9}}; };
  struct Case {
    const char* name;
    const char* trigger;
    bool storedDirty;
    std::function<Value(Error*)> call;  // the call's answer (null for none); 5 once nothing refuses it
    Value failedAnswer;                 // its answer after the failure half-way
    std::function<Error()> failure;     // and its error
    // A batch directly inside the caller's store-wide transaction keeps what it wrote before the
    // failure: that transaction decides.
    bool callerDecides = false;
  };
  // Each trigger raises ABORT on the statement touching "c", the third document, so "a" and "b"
  // are already done when it fires.
  const Case cases[] = {
      {"remove, deleted for good", "BEFORE DELETE ON people WHEN OLD.json LIKE '%\"c\"%'", false,
       [&](Error* e) { return Value(people->_removeWithQueries(each(byId), false, KovaltMatch::Exact, e)); }, 0,
       [&] { return KovaltErrors::make(KOV_ALT_REMOVE_WITH_QUERIES_FAILURE, each(byId)); }},
      {"remove, soft-deleted", "BEFORE UPDATE ON people WHEN OLD.json LIKE '%\"c\"%'", false,
       [&](Error* e) { return Value(people->_removeWithQueries(each(byId), true, KovaltMatch::Exact, e)); }, 0,
       [&] { return KovaltErrors::make(KOV_ALT_REMOVE_WITH_QUERIES_FAILURE, each(byId)); }},
      {"remove by ids", "BEFORE DELETE ON people WHEN OLD.json LIKE '%\"c\"%'", true,
       [&](Error* e) { return Value(people->removeWithIds(ids, true, e)); }, 0,
       [&] { return KovaltErrors::make(KOV_ALT_REMOVE_WITH_QUERIES_FAILURE, each(byId)); }},
      {"mark clean", "BEFORE UPDATE ON people WHEN OLD.json LIKE '%\"c\"%'", true,
       [&](Error* e) { return Value(people->markDocumentsClean(each(pushed("add")), e)); }, 0,
       [&] { return KovaltErrors::make(KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED, each(pushed("add"))); }},
      {"mark clean of removals", "BEFORE DELETE ON people WHEN OLD.json LIKE '%\"c\"%'", true,
       [&](Error* e) { return Value(people->markDocumentsClean(each(pushed("remove")), e)); }, 0,
       [&] { return KovaltErrors::make(KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED, each(pushed("remove"))); }},
      {"replace", "BEFORE UPDATE ON people WHEN OLD.json LIKE '%\"c\"%'", false,
       [&](Error* e) {
         // replace answers an optional; none becomes a null Value, compared with the case's
         // nullptr failedAnswer.
         auto replaced = people->replaceDocuments(each(renamed), true, e);
         return replaced ? Value(*replaced) : Value();
       },
       nullptr,
       [&] { return KovaltErrors::make(KOV_ALT_REPLACE_DOCUMENTS_FAILURE, Value::array({each(renamed)[2]})); },
       true},
      {"change, replacing", "BEFORE UPDATE ON people WHEN OLD.json LIKE '%\"c\"%'", false,
       [&](Error* e) {
         // Items named a..e match the stored documents by name, so each one is a replacement.
         Value items = Value::array();
         for (const char* name : names) items.push_back(itemOf(name));
         return Value(people->changeData(items, Value::array({"name"}), false, true, e));
       },
       0,
       [&] {
         // The error names only c's replacement, with its _id and the new json.
         return KovaltErrors::make(KOV_ALT_REPLACE_DOCUMENTS_FAILURE,
                                   Value::array({{{"_id", ids[2]}, {"json", itemOf("c")}}}));
       }},
      {"change, adding", "BEFORE INSERT ON people WHEN NEW.json LIKE '%\"new c\"%'", false,
       [&](Error* e) {
         // Names "new a" to "new e" match nothing, so with addNew each is added; the insert
         // trigger refuses "new c".
         Value items = Value::array();
         for (const char* name : names) items.push_back(itemOf(std::string("new ") + name));
         return Value(people->changeData(items, Value::array({"name"}), true, true, e));
       },
       0, [&] { return KovaltErrors::make(KOV_ALT_PERSISTENT_STORE_FAILURE); }},
  };
  // The raw table in _id order, so whole states before and after a call can be compared.
  auto table = [&] {
    Value rows = Value::array();
    EXPECT_TRUE(sql()->dbMgr()->selectAllInto(rows, "select * from people order by _id"));
    return rows;
  };
  for (const auto& c : cases) {
    for (const bool storeWide : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (storeWide ? ", inside a store-wide transaction" : ""));
      ASSERT_TRUE(people->clearCollectionWithError(nullptr));
      ids = Value::array();
      for (const char* name : names) {
        // Added one at a time so each _id is the last row found; storedDirty makes the adds
        // tracked for the cases that need dirty rows.
        ASSERT_EQ(people->addData(Value::array({{{"name", name}}}), c.storedDirty, nullptr, nullptr), 1);
        ids.push_back(people->findAllWithOptions(nullptr, nullptr)->back()["_id"]);
      }
      // atStart is the table before any transaction; before also holds the transaction's "earlier"
      // row.
      const Value atStart = table();
      if (storeWide) {
        ASSERT_EQ(queue->startStoreWideTransaction(), 0);
        ASSERT_EQ(people->addData(Value::array({{{"name", "earlier"}}}), false, nullptr, nullptr), 1);
      }
      const Value before = table();
      // A TEMP trigger made on the store's own connection, dropped once the failed call is
      // checked.
      ASSERT_TRUE(sql()->dbMgr()->execute(std::string("CREATE TEMP TRIGGER refuse ") + c.trigger +
                                          " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
      Error error;
      EXPECT_EQ(c.call(&error), c.failedAnswer);
      EXPECT_EQ(error, c.failure());
      // Only replace inside a store-wide transaction keeps what it wrote before "c"; every other
      // call leaves the table exactly as before.
      if (storeWide && c.callerDecides) {
        EXPECT_NE(table(), before);
      } else {
        EXPECT_EQ(table(), before);
      }
      ASSERT_TRUE(sql()->dbMgr()->execute("DROP TRIGGER refuse"));

      error = Error();
      // With the trigger gone all five documents go through.
      EXPECT_EQ(c.call(&error), 5);
      EXPECT_EQ(error.code, 0);
      EXPECT_NE(table(), before);
      if (storeWide) {
        // The transaction is still the caller's: its rollback takes the call with its earlier work.
        ASSERT_EQ(queue->rollbackStoreWideTransaction(), 0);
        // Rolling back takes the call's changes and the "earlier" row together, back to atStart.
        EXPECT_EQ(table(), atStart);
        // And after a failed call it goes on and commits.
        ASSERT_EQ(queue->startStoreWideTransaction(), 0);
        ASSERT_EQ(people->addData(Value::array({{{"name", "earlier"}}}), false, nullptr, nullptr), 1);
        ASSERT_TRUE(sql()->dbMgr()->execute(std::string("CREATE TEMP TRIGGER refuse ") + c.trigger +
                                            " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        // The refused call's answer is not checked here; it must only leave the transaction
        // usable.
        c.call(nullptr);
        ASSERT_TRUE(sql()->dbMgr()->execute("DROP TRIGGER refuse"));
        ASSERT_EQ(people->addData(Value::array({{{"name", "later"}}}), false, nullptr, nullptr), 1);
        ASSERT_EQ(queue->commitStoreWideTransaction(), 0);
        // a..e all remain, so the refused call kept none of its removals, and "earlier" and
        // "later" are both committed.
        EXPECT_EQ(jsonNames(people->findAllWithOptions(nullptr, nullptr)),
                  (std::vector<std::string>{"a", "b", "c", "d", "e", "earlier", "later"}));
      }
    }
  }
}

// ---- Change tracking -------------------------------------------------------------------------------

TEST_F(KovaltCollectionTest, DirtyRowsOfGivenDocumentsInDirtyOrder) {
  // The clock starts at 2000 and each add moves it on 1, so p1..p8 are dirty at 2000..2007 and it
  // reads 2008 afterwards.
  clock->set(Date::fromUnix(2000));
  open();
  auto people = provision("people", kPeople);
  for (int i = 1; i <= 8; ++i) {
    ASSERT_EQ(people->addData(Value::array({{{"name", "p" + std::to_string(i)}}}), true, nullptr, nullptr), 1);
    clock->advance(1);
  }
  // Changed last, so 3 comes after 7 in the dirty order.
  ASSERT_EQ(people->replaceDocuments(Value::array({{{"_id", 3}, {"json", {{"name", "p3"}}}}}), true, nullptr), 1);

  // Ids 3, "7" and 3 again: the string id is accepted, the repeated id answers once, and rows come
  // in dirty order, p7 then p3.
  auto rows = people->_allDirtyWithDocuments(Value::array({{{"_id", 3}}, {{"_id", "7"}}, {{"_id", 3}}}), nullptr);
  EXPECT_EQ(jsonNames(rows), (std::vector<std::string>{"p7", "p3"}));
  // An empty document list answers every dirty row.
  EXPECT_EQ(people->_allDirtyWithDocuments(Value::array(), nullptr)->size(), 8u);
  EXPECT_TRUE(people->isDirtyWithDocumentId(3, nullptr));
  EXPECT_FALSE(people->isDirtyWithDocumentId(42, nullptr));
  // The change times are the store's clock's: p3 was changed again once the clock had reached 2008.
  Value row = Value::object();
  ASSERT_TRUE(sql()->dbMgr()->selectInto(row, "select _dirty from people where _id = 3"));
  // _dirty holds the change time in seconds as text with one decimal.
  EXPECT_EQ(row["_dirty"], "2008.0");
}

TEST_F(KovaltCollectionTest, MarkCleanReportsTheDocumentsItCouldNotMark) {
  open();
  auto people = provision("people", kPeople);
  ASSERT_EQ(people->addData(Value::array({{{"name", "a"}}}), true, nullptr, nullptr), 1);
  // _id 42 names no document, so it cannot be marked.
  const Value missing = {{"_id", 42}, {"_operation", "add"}, {"json", {{"name", kBody}}}};
  Error error;
  EXPECT_EQ(people->markDocumentsClean(Value::array({missing}), &error), 0);
  EXPECT_EQ(error, KovaltErrors::make(KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED, Value::array({missing})));
  // The log names failed documents by id only.
  EXPECT_TRUE(logs->contains("failedDocs count: 1, failedDocs: [42]"));
  EXPECT_TRUE(logsFreeOf(kBody));

  error = Error();
  // One markable and one missing document: the call answers 1 yet still sets the error, and the
  // one dirty row is gone.
  EXPECT_EQ(people->markDocumentsClean(Value::array({{{"_id", 1}, {"_operation", "add"}}, missing}), &error), 1);
  EXPECT_EQ(error.code, KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED);
  EXPECT_EQ(people->countAllDirtyDocumentsWithError(nullptr), 0);
}

// ---- The collection as a whole ---------------------------------------------------------------------

TEST_F(KovaltCollectionTest, ClearAndRemoveTheCollection) {
  open();
  auto people = provision("people", kPeople);
  ASSERT_EQ(people->addData(Value::array({{{"name", "a"}}, {{"name", "b"}}}), false, nullptr, nullptr), 2);
  ASSERT_EQ(people->removeWithIds(Value::array({1}), true, nullptr), 1);                   // soft-deleted
  ASSERT_EQ(people->addData(Value::array({{{"name", "c"}}}), true, nullptr, nullptr), 1);  // dirty

  Error error;
  // Clear removes every row, soft-deleted and dirty ones included, but keeps the table, so a later
  // add works.
  EXPECT_TRUE(people->clearCollectionWithError(&error));
  EXPECT_EQ(rows("people"), 0);
  EXPECT_EQ(people->addData(Value::array({{{"name", "d"}}}), true, nullptr, nullptr), 1);  // the table stays

  // Removing the collection inside a store-wide transaction is refused with -47, leaving the table
  // and the state's entry.
  ASSERT_EQ(queue->startStoreWideTransaction(), 0);
  EXPECT_FALSE(people->removeCollectionWithError(&error));
  EXPECT_EQ(error, KovaltErrors::make(KOV_ALT_TRANSACTION_FAILURE_DURING_REMOVE_COLLECTION));
  EXPECT_TRUE(logs->contains("Error: KOV_ALT_TRANSACTION_FAILURE_DURING_REMOVE_COLLECTION, code: -47"));
  ASSERT_EQ(queue->commitStoreWideTransaction(), 0);
  // The "d" row survives the refused remove and the commit.
  EXPECT_EQ(rows("people"), 1);
  EXPECT_EQ(state->getCollectionWithName("people"), people);

  error = Error();
  // Outside a transaction the remove drops the table and the state's entry; rows() answers -1 for
  // the missing table, and clear then fails.
  EXPECT_TRUE(people->removeCollectionWithError(&error));
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(state->getCollectionWithName("people"), nullptr);
  EXPECT_EQ(rows("people"), -1);  // no such table
  EXPECT_FALSE(people->clearCollectionWithError(&error));
  EXPECT_EQ(error, KovaltErrors::make(KOV_ALT_ERROR_CLEARING_COLLECTION));
}

// A clear that comes while another caller's call is one unit waits for it: it must never land
// inside that unit and be taken back with it while it answers success.
TEST_F(KovaltCollectionTest, AClearWaitsForAnotherCallsUnitAndStays) {
  open();
  auto people = provision("people", kPeople);
  ASSERT_EQ(people->addData(Value::array({{{"name", "a"}}, {{"name", "b"}}}), false, nullptr, nullptr), 2);

  // clearing signals that the other thread has begun its clear; cleared carries that clear's
  // answer.
  std::promise<void> clearing;
  std::future<bool> cleared;
  std::thread other;
  // runAsOneUnit runs the lambda as one unit, rolled back when it answers false.
  const KovaltQueue::Unit unit = queue->runAsOneUnit([&] {
    // Removes "a" inside the unit, without tracking.
    EXPECT_EQ(queue->removeFromCollection("people", Value{{"name", "a"}}, KovaltMatch::Exact, false), 1);
    std::packaged_task<bool()> clear([&] {
      clearing.set_value();
      return people->clearCollectionWithError(nullptr);
    });
    cleared = clear.get_future();
    // The clear runs on another thread while this unit is still open.
    other = std::thread(std::move(clear));
    // Waits until the clear has started before timing how long it stays blocked.
    clearing.get_future().wait();
    // Time for a clear that does not wait to reach the connection, inside this unit.
    EXPECT_EQ(cleared.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    return false;  // the unit's removal is taken back
  });
  // The unit is rolled back, restoring "a"; the clear, released afterwards, answers true.
  EXPECT_EQ(unit, KovaltQueue::Unit::RolledBack);
  EXPECT_TRUE(cleared.get());
  other.join();
  // No rows: the clear ran after the rollback and removed both documents, rather than landing
  // inside the unit.
  EXPECT_EQ(rows("people"), 0);
}

}  // namespace
}  // namespace qv::test
