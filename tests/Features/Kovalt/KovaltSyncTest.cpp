// The collection's adapter sync against a recording transport: the requests it sends, and what each
// reply does to the store, the stored sequence id and the completion handler's reports.

#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltCollection.h"
#include "Features/Kovalt/KovaltQueue.h"
#include "Features/Kovalt/KovaltState.h"
#include "Features/Kovalt/Storage/KovaltSQLLite.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "tests/Features/Kovalt/KovaltFacadeWorld.h"
#include "tests/support/FileEvents.h"
#include "tests/support/RecordingTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {
namespace {

constexpr char kServer[] = "https://adapter.test/base";
constexpr char kSeqKey[] = "lastRemoteDownstreamSyncSeqID-people";

using Report = std::pair<bool, std::string>;

class KovaltSyncTest : public ::testing::Test {
 protected:
  // Opens "people" (search field "name") with this policy and adapter path, with a handler that
  // records every report.
  void open(int policy, std::optional<std::string> adapterPath = std::string("KovaltRemoteSync")) {
    KovaltEnvironment environment = world.environment();
    environment.resourceClient = clientOver(transport, kServer);
    store = std::make_unique<Kovalt>(std::move(environment));
    people = makeCollection("people");
    KovaltOpenOptions options = openOptions("alice");
    options.syncPolicy = policy;
    options.syncAdapterPath = std::move(adapterPath);
    Error error;
    ASSERT_TRUE(store->openCollections({people}, options, &error,
                                       [this](bool success, const std::string& message) {
                                         reports.emplace_back(success, message);
                                       }))
        << error.code;
  }

  // The document with this _id as a find answers it (policy 0 and 1: every column).
  Value row(std::int64_t id) {
    auto rows = people->findWithIds(Value::array({id}), nullptr, nullptr);
    return rows && !rows->empty() ? (*rows)[0] : Value();
  }
  std::int64_t add(Value document, bool markDirty) {
    people->addData(Value::array({std::move(document)}), markDirty, nullptr, nullptr);
    auto all = people->findAllWithOptions(nullptr, nullptr);
    return all && !all->empty() ? all->back()["_id"].get<std::int64_t>() : -1;
  }
  // Stores a document as a downstream sync would: clean, with its remote id and revision.
  std::int64_t addRemote(const std::string& name, const std::string& remoteId, const std::string& remoteRev) {
    return add(Value{{"name", name}, {"_remote_id", remoteId}, {"_remote_rev", remoteRev}}, false);
  }
  // The downstream cases' start: a store holding ann, bob and cid as the server sent them, under
  // policy 0, with sequence id 7 kept from an earlier exchange.
  void startDownstreamCase() {
    open(1);
    people->clearCollectionWithError(nullptr);
    addRemote("ann", "r-ann", "1-ann");
    addRemote("bob", "r-bob", "1-bob");
    addRemote("cid", "r-cid", "1-cid");
    people->set_syncPolicy(0);
    world.defaults->setString(kSeqKey, "7");
  }
  // Closes the store and opens "people" again on the same store (the same process) as `user`,
  // under policy 1, with the handler that records every report.
  void switchTo(const std::string& user) {
    ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
    people = makeCollection("people");
    KovaltOpenOptions options = openOptions(user);
    options.syncPolicy = 1;
    options.syncAdapterPath = "KovaltRemoteSync";
    Error error;
    ASSERT_TRUE(store->openCollections({people}, options, &error,
                                       [this](bool success, const std::string& message) {
                                         reports.emplace_back(success, message);
                                       }))
        << error.code;
  }
  std::int64_t dirtyCount() { return people->countAllDirtyDocumentsWithError(nullptr).value_or(-1); }
  std::int64_t rowCount() {
    const auto queue = store->state()->currentQueue();
    return queue ? queue->count("people") : -1;
  }
  // The paths of the requests sent from `first` on, after the adapter's: "" an add, "update", or a
  // DELETE's "<id>/<rev>".
  std::vector<std::string> sentSince(std::size_t first) {
    std::vector<std::string> paths;
    const auto sent = transport->sent();
    for (std::size_t i = first; i < sent.size(); ++i)
      paths.push_back((sent[i].method == "DELETE" ? "DELETE " : "") + sent[i].path().substr(kAdapterPath.size()));
    return paths;
  }
  static inline const std::string kAdapterPath = "https://adapter.test/base/adapters/KovaltRemoteSync/";
  // Runs a statement on the open store's own connection (to make one step of the store fail).
  bool sqlOfStore(const std::string& sql) {
    const auto queue = store->state()->currentQueue();
    const auto layer = queue ? queue->sqlLayer() : nullptr;
    return layer && layer->dbMgr() && layer->dbMgr()->execute(sql);
  }
  std::optional<std::string> storedSeq() { return world.defaults->stringForKey(kSeqKey); }
  Value lastBody() {
    Value body;
    const auto sent = transport->sent();
    if (!sent.empty() && sent.back().body) parseJSON(*sent.back().body, &body);
    return body;
  }

  StoreWorld world;
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::unique_ptr<Kovalt> store;
  std::shared_ptr<KovaltCollection> people;
  std::vector<Report> reports;
};

// ---- Downstream ------------------------------------------------------------------------------------

TEST_F(KovaltSyncTest, DownstreamRequestAddressesTheAdapterByNameOrUrl) {
  struct Case {
    const char* adapterPath;
    const char* url;
  };
  const Case cases[] = {
      {"KovaltRemoteSync", "https://adapter.test/base/adapters/KovaltRemoteSync/modifications/"},
      {"https://other.test/db", "https://other.test/db/modifications/"},
      {"HTTP://other.test/db", "HTTP://other.test/db/modifications/"},
      // Names the scheme's letters but not a scheme: an adapter name like any other.
      {"httpsAdapter", "https://adapter.test/base/adapters/httpsAdapter/modifications/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.adapterPath);
    transport = std::make_shared<RecordingTransport>();
    world.defaults->removeObjectForKey(kSeqKey);
    open(0, c.adapterPath);  // the open under policy 0 starts the exchange
    ASSERT_EQ(transport->count(), 1u);
    const auto sent = transport->sent()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path(), c.url);
    EXPECT_EQ(sent.query(), (std::vector<QueryItem>{{"db_name", "people"}, {"seqid", "0"}}));
    EXPECT_EQ(lastBody(), (Value{{"json", "[]"}}));
    EXPECT_EQ(storedSeq(), "0");
    ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  }
}

TEST_F(KovaltSyncTest, DownstreamListsEveryDocumentsRemoteIdentityAndTheStoredSequenceId) {
  open(1);  // no exchange on open
  ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  open(0);
  transport->answer(0, 200, R"({"lastSeqID":["17"]})");
  addRemote("ann", "a 1", "1-x");
  add(Value{{"name", "bob"}}, false);  // no remote identity yet: listed with empty texts
  people->syncDownstream();
  ASSERT_EQ(transport->count(), 2u);
  EXPECT_EQ(transport->sent()[1].query()[1], (QueryItem{"seqid", "17"}));
  // Blanks go from the whole text, the ones inside an id included.
  EXPECT_EQ(lastBody(), (Value{{"json", R"([{"_remote_id":"a1","_remote_rev":"1-x"},{"_remote_id":"","_remote_rev":""}])"}}));
}

TEST_F(KovaltSyncTest, DownstreamRepliesAndWhatTheyDo) {
  // The store before each reply: ann (r-ann), bob (r-bob), cid (r-cid), and a stored sequence id "7".
  struct Case {
    const char* name;
    long status;
    std::string body;
    Report report;
    std::vector<std::string> names;  // the documents afterwards, in _id order
    const char* seq;
  };
  const Case cases[] = {
      {"nothing changed", 200,
       R"({"deletedDocIDs":[[null]],"newDocs":[[null]],"modifiedDocs":[[null]],"lastSeqID":[42]})",
       {true, "{deletedDocs : 0,newDocs : 0,modifiedDocs : 0}"}, {"ann", "bob", "cid"}, "42"},
      {"every list used", 200,
       R"({"deletedDocIDs":[["r-ann","r-bob","r-cid"]],)"
       R"("newDocs":[["{\"_id\":\"r-dan\",\"_rev\":\"1-a\",\"name\":\"dan\"}","{\"_id\":\"r-eve\",\"_rev\":\"1-b\",\"name\":\"eve\"}"]],)"
       R"("modifiedDocs":[["{\"_id\":\"r-bob\",\"_rev\":\"2-c\",\"name\":\"bobby\"}"]],"lastSeqID":["43"]})",
       {true, "{deletedDocs : 3,newDocs : 2,modifiedDocs : 1}"}, {"dan", "eve"}, "43"},
      {"modified before deleted order kept", 200,
       R"({"modifiedDocs":[["{\"_id\":\"r-bob\",\"_rev\":\"2-c\",\"name\":\"bobby\"}"]],"lastSeqID":["8"]})",
       {true, "{deletedDocs : 0,newDocs : 0,modifiedDocs : 1}"}, {"ann", "bobby", "cid"}, "8"},
      // The server names a document this store has already: it is replaced, not added a second time.
      {"a new document that is here already", 200,
       R"({"newDocs":[["{\"_id\":\"r-bob\",\"_rev\":\"2-b\",\"name\":\"bobby\"}"]],"lastSeqID":["8"]})",
       {true, "{deletedDocs : 0,newDocs : 1,modifiedDocs : 0}"}, {"ann", "bobby", "cid"}, "8"},
      // Later changes of one reply find the documents its earlier changes stored.
      {"a document new and modified in one reply", 200,
       R"({"newDocs":[["{\"_id\":\"r-dan\",\"_rev\":\"1-a\",\"name\":\"dan\"}"]],)"
       R"("modifiedDocs":[["{\"_id\":\"r-dan\",\"_rev\":\"2-a\",\"name\":\"danny\"}"]],"lastSeqID":["8"]})",
       {true, "{deletedDocs : 0,newDocs : 1,modifiedDocs : 1}"}, {"ann", "bob", "cid", "danny"}, "8"},
      {"one new document twice in one reply", 200,
       R"({"newDocs":[["{\"_id\":\"r-dan\",\"_rev\":\"1-a\",\"name\":\"dan\"}",)"
       R"("{\"_id\":\"r-dan\",\"_rev\":\"2-a\",\"name\":\"danny\"}"]],"lastSeqID":["8"]})",
       {true, "{deletedDocs : 0,newDocs : 2,modifiedDocs : 0}"}, {"ann", "bob", "cid", "danny"}, "8"},
      // A remote id sent as a number is kept as its text, and found by it.
      {"a remote id that is a number", 200,
       R"({"newDocs":[["{\"_id\":7,\"_rev\":\"1-a\",\"name\":\"dan\"}","{\"_id\":2.5,\"_rev\":\"1-b\",\"name\":\"eve\"}"]],)"
       R"("modifiedDocs":[["{\"_id\":\"7\",\"_rev\":\"2-a\",\"name\":\"danny\"}","{\"_id\":\"2.5\",\"_rev\":\"2-b\",\"name\":\"eva\"}"]],)"
       R"("lastSeqID":["8"]})",
       {true, "{deletedDocs : 0,newDocs : 2,modifiedDocs : 2}"}, {"ann", "bob", "cid", "danny", "eva"}, "8"},
      {"none in every form", 200, R"({"deletedDocIDs":[],"newDocs":[null],"modifiedDocs":[[]],"lastSeqID":[9]})",
       {true, "{deletedDocs : 0,newDocs : 0,modifiedDocs : 0}"}, {"ann", "bob", "cid"}, "9"},
      {"unknown remote ids are skipped", 200,
       R"({"deletedDocIDs":[["nobody","r-cid"]],"modifiedDocs":[["{\"_id\":\"nobody\",\"_rev\":\"2\",\"name\":\"x\"}"]],"lastSeqID":[10]})",
       {true, "{deletedDocs : 2,newDocs : 0,modifiedDocs : 1}"}, {"ann", "bob"}, "10"},
      {"elements that are no JSON object are skipped", 200,
       R"({"newDocs":[["not json",5,"[1]","{\"_id\":\"r-fay\",\"_rev\":\"1\",\"name\":\"fay\"}"]],"lastSeqID":[11]})",
       {true, "{deletedDocs : 0,newDocs : 4,modifiedDocs : 0}"}, {"ann", "bob", "cid", "fay"}, "11"},
      // Only the texts of a list's first element are documents, and of a key named twice the last.
      {"where the documents are", 200,
       R"({"newDocs":[["{\"_id\":\"r-x\",\"_rev\":\"1\",\"name\":\"x\"}"]],)"
       R"("newDocs":[["{\"_id\":\"r-fay\",\"_rev\":\"1\",\"name\":\"fay\"}",["{\"_id\":\"r-y\",\"_rev\":\"1\",\"name\":\"y\"}"]],)"
       R"(["{\"_id\":\"r-z\",\"_rev\":\"1\",\"name\":\"z\"}"]],)"
       R"("modifiedDocs":{"0":["{\"_id\":\"r-ann\",\"_rev\":\"2\",\"name\":\"anna\"}"]},)"
       R"("other":[["{\"_id\":\"r-bob\",\"_rev\":\"2\",\"name\":\"bobby\"}"]],"lastSeqID":[12]})",
       {true, "{deletedDocs : 0,newDocs : 2,modifiedDocs : 0}"}, {"ann", "bob", "cid", "fay"}, "12"},
      {"a document nested too deeply is skipped", 200,
       (R"({"newDocs":[[")" + std::string(600, '[') + std::string(600, ']') +
        R"(","{\"_id\":\"r-fay\",\"_rev\":\"1\",\"name\":\"fay\"}"]],"lastSeqID":[13]})"),
       {true, "{deletedDocs : 0,newDocs : 2,modifiedDocs : 0}"}, {"ann", "bob", "cid", "fay"}, "13"},
      {"a reply nested too deeply", 200, R"({"newDocs":)" + std::string(600, '[') + std::string(600, ']') + "}",
       {false, "Kovalt downstream sync failed with error : the reply is not a JSON object"}, {"ann", "bob", "cid"}, "7"},
      {"no lastSeqID keeps the stored one", 200, R"({"newDocs":[[null]]})",
       {true, "{deletedDocs : 0,newDocs : 0,modifiedDocs : 0}"}, {"ann", "bob", "cid"}, "7"},
      {"an unusable lastSeqID keeps the stored one", 200, R"({"lastSeqID":[null]})",
       {true, "{deletedDocs : 0,newDocs : 0,modifiedDocs : 0}"}, {"ann", "bob", "cid"}, "7"},
      {"an empty lastSeqID keeps the stored one", 200, R"({"lastSeqID":[""]})",
       {true, "{deletedDocs : 0,newDocs : 0,modifiedDocs : 0}"}, {"ann", "bob", "cid"}, "7"},
      {"a body that is not JSON", 200, "<html>",
       {false, "Kovalt downstream sync failed with error : the reply is not a JSON object"}, {"ann", "bob", "cid"}, "7"},
      {"a JSON array", 200, R"([["r-ann"]])",
       {false, "Kovalt downstream sync failed with error : the reply is not a JSON object"}, {"ann", "bob", "cid"}, "7"},
      {"an HTTP error", 500, R"({"deletedDocIDs":[["r-ann"]],"lastSeqID":[99]})",
       {false, "Kovalt downstream sync failed with error : HTTP status 500"}, {"ann", "bob", "cid"}, "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startDownstreamCase();
    reports.clear();
    people->syncDownstream();
    transport->answer(transport->count() - 1, c.status, c.body);
    EXPECT_EQ(reports, (std::vector<Report>{c.report}));
    std::vector<std::string> names;
    const Value rows = people->findAllWithOptions(nullptr, nullptr).value_or(Value::array());
    for (const auto& r : rows) names.push_back(r["json"]["name"]);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(storedSeq(), c.seq);
    ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  }
}

// An exchange writes the user defaults once, at its end: the reply's sequence id once the reply's
// transaction has ended (its journal is gone), so that a crash between the two only repeats the
// reply; or, when no reply's id is stored, the id the exchange asked from. A first exchange asks
// from "0", as a missing id would, without writing it before the request.
TEST_F(KovaltSyncTest, AnExchangeWritesTheDefaultsOnceAfterItsReplyIsCommitted) {
  constexpr char kReply[] = R"({"newDocs":[["{\"_id\":\"r-dan\",\"_rev\":\"1-a\",\"name\":\"dan\"}"]],"lastSeqID":["43"]})";
  constexpr char kNoSequenceId[] = R"({"newDocs":[["{\"_id\":\"r-dan\",\"_rev\":\"1-a\",\"name\":\"dan\"}"]]})";
  struct Case {
    const char* name;
    bool first;  // no sequence id stored before the exchange
    long status;
    const char* body;
    bool refused;                     // the store refuses the reply's new document
    std::vector<std::string> events;  // after the reply: "journal" (a writing transaction ended), "defaults" (written)
    const char* seq;                  // the sequence id a restart reads afterwards
  };
  const Case cases[] = {
      {"first exchange, reply stored", true, 200, kReply, false, {"journal", "defaults"}, "43"},
      {"later exchange, reply stored", false, 200, kReply, false, {"journal", "defaults"}, "43"},
      {"first exchange, reply without an id", true, 200, kNoSequenceId, false, {"journal", "defaults"}, "0"},
      {"later exchange, reply without an id", false, 200, kNoSequenceId, false, {"journal"}, "7"},
      // Refused before its first write, the transaction leaves no journal behind.
      {"first exchange, reply not stored", true, 200, kReply, true, {"defaults"}, "0"},
      {"later exchange, reply not stored", false, 200, kReply, true, {}, "7"},
      {"first exchange, HTTP error", true, 500, kReply, false, {"defaults"}, "0"},
      {"later exchange, HTTP error", false, 500, kReply, false, {}, "7"},
  };
  FileEvents events;
  bool watching = false;  // the store folder is there once a store has been opened
  const std::string journal = "delete " + world.storeFile("alice").filename().string() + "-journal";
  const std::string defaults = "moved_to " + world.env.defaultsFile().filename().string();
  auto taken = [&] {
    std::vector<std::string> names;
    for (const auto& event : events.take()) names.push_back(event == journal ? "journal" : event == defaults ? "defaults" : event);
    return names;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startDownstreamCase();
    if (!std::exchange(watching, true)) {
      events.watch(world.storeFolder());
      events.watch(world.env.defaultsFile().parent_path());
    }
    if (c.first) world.defaults->removeObjectForKey(kSeqKey);
    if (c.refused) {
      ASSERT_TRUE(sqlOfStore("CREATE TEMP TRIGGER refuse BEFORE INSERT ON people BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    taken();
    people->syncDownstream();
    EXPECT_EQ(transport->sent().back().query()[1], (QueryItem{"seqid", c.first ? "0" : "7"}));
    EXPECT_EQ(taken(), std::vector<std::string>{});
    transport->answer(transport->count() - 1, c.status, c.body);
    EXPECT_EQ(taken(), c.events);
    EXPECT_EQ(UserDefaults(world.env.defaultsFile()).stringForKey(kSeqKey), c.seq);
    if (c.refused) {
      ASSERT_TRUE(sqlOfStore("DROP TRIGGER refuse"));
    }
    ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  }
}

TEST_F(KovaltSyncTest, NewDocumentsTakeTheirRemoteIdentityFromTopLevelKeysOnly) {
  open(0);
  transport->answer(0, 200,
                    R"({"newDocs":[["{\"_id\":\"a1\",\"_rev\":\"1-x\",\"name\":\"n\",\"parent_id\":\"p_id\",)"
                    R"(\"my_id_card\":{\"_id\":\"inner\"}}"]],"lastSeqID":[1]})");
  auto rows = people->findAllWithOptions(nullptr, nullptr);
  ASSERT_EQ(rows->size(), 1u);
  const Value& r = (*rows)[0];
  EXPECT_EQ(r["_remote_id"], "a1");
  EXPECT_EQ(r["_remote_rev"], "1-x");
  EXPECT_EQ(r["json"], (Value{{"name", "n"}, {"parent_id", "p_id"}, {"my_id_card", {{"_id", "inner"}}}}));
  EXPECT_EQ(dirtyCount(), 0);
}

// The stored rows of replied documents, as the file holds them: each document's text, its top-level
// "_id" and "_rev" in the revision columns, every other key in the text's own order and form
// (nested objects, escapes, unicode, numbers as written), whichever list it came in.
TEST_F(KovaltSyncTest, RepliedDocumentsAreStoredAsTheirTextsSay) {
  struct Case {
    const char* name;
    const char* list;  // "newDocs" or "modifiedDocs"
    const char* text;  // the document's text in the reply
  };
  const Case cases[] = {
      {"revision first, nested identity keys", "newDocs",
       R"({"_rev":"1-a","name":"Zoë","_id":"r1","nested":{"_id":"inner","list":[1,2.50,{"_rev":"x"}]}})"},
      {"escapes and a pair of surrogates", "newDocs",
       R"({"_id":"r2","_rev":"1-b","emoji":"\ud83d\ude00","esc":"a\"b\\c\n\u00e9","z":1,"a":2})"},
      {"numbers as written", "newDocs",
       R"({"_id":"r3","_rev":"1-c","n":1e2,"m":-0.0,"big":12345678901234567890,"small":-9223372036854775808})"},
      {"a column named by the text itself, after", "newDocs",
       R"({"_id":"r4","_rev":"1-d","_remote_id":"other","t":true,"nil":null})"},
      {"a column named by the text itself, before", "newDocs",
       R"({"_remote_rev":"x","_rev":"1-e","_id":"r5","_remote_id":"r5b"})"},
      {"a key twice", "newDocs", R"({"_id":"r6","k":1,"_rev":"1-f","k":{"again":[]},"_id":"r6b"})"},
      {"no revision", "newDocs", R"({"_id":"r7","name":"no rev"})"},
      {"a column named by the text itself, first", "newDocs", R"({"_remote_id":"first","_id":"r8","_rev":"1-g"})"},
      {"a column named by the text itself, between two of one key", "newDocs",
       R"({"_id":"r9","_remote_id":"mid","_rev":"1-h","_id":"r9b"})"},
      {"a modified document", "modifiedDocs",
       R"({"name":"Zoë 2","_id":"r1","_rev":"2-a","deep":{"a":{"b":{"c":[[{}]]}}}})"},
  };
  open(0);
  Value reply{{"newDocs", Value::array({Value::array()})}, {"modifiedDocs", Value::array({Value::array()})}, {"lastSeqID", {9}}};
  for (const auto& c : cases) reply[c.list][0].push_back(c.text);
  transport->answer(0, 200, jsonText(reply));
  ASSERT_EQ(reports.back(), (Report{true, "{deletedDocs : 0,newDocs : 9,modifiedDocs : 1}"}));

  const auto queue = store->state()->currentQueue();
  Value rows;
  ASSERT_TRUE(queue->sqlLayer()->dbMgr()->selectAllInto(rows, "SELECT _id, _remote_id, _remote_rev, json FROM people ORDER BY _id"));
  std::vector<std::string> stored;
  auto text = [](const Value& column) {
    if (column.is_binary()) return std::string(column.get_binary().begin(), column.get_binary().end());
    return column.is_string() ? column.get<std::string>() : describe(column);
  };
  for (const auto& row : rows)
    stored.push_back(text(row["_id"]) + " | " + text(row["_remote_id"]) + " | " + text(row["_remote_rev"]) + " | " + text(row["json"]));
  EXPECT_EQ(stored, (std::vector<std::string>{
                        R"(1 | r1 | 2-a | {"name":"Zoë 2","deep":{"a":{"b":{"c":[[{}]]}}}})",
                        R"(2 | r2 | 1-b | {"emoji":"😀","esc":"a\"b\\c\né","z":1,"a":2})",
                        R"(3 | r3 | 1-c | {"n":100.0,"m":-0.0,"big":12345678901234567890,"small":-9223372036854775808})",
                        // Of two keys for one column, the one whose first appearance comes later wins.
                        R"(4 | other | 1-d | {"t":true,"nil":null})",
                        R"(5 | r5b | 1-e | {})",
                        R"(6 | r6b | 1-f | {"k":{"again":[]}})",
                        // A new document keeps its remote id in its content unless it has both keys.
                        R"(7 |  |  | {"_remote_id":"r7","name":"no rev"})",
                        R"(8 | r8 | 1-g | {})",
                        R"(9 | mid | 1-h | {})",
                    }));
}

TEST_F(KovaltSyncTest, TheServerWinsOverAPendingLocalChange) {
  open(0);
  transport->answer(0, 200, R"({"newDocs":[["{\"_id\":\"r1\",\"_rev\":\"1\",\"name\":\"server\"}"]],"lastSeqID":[1]})");
  const std::int64_t id = (*people->findAllWithOptions(nullptr, nullptr))[0]["_id"];
  people->replaceDocuments(Value::array({Value{{"_id", id}, {"json", {{"name", "local edit"}}}}}), true, nullptr);
  ASSERT_EQ(dirtyCount(), 1);
  people->syncDownstream();
  transport->answer(1, 200, R"({"modifiedDocs":[["{\"_id\":\"r1\",\"_rev\":\"2\",\"name\":\"server again\"}"]],"lastSeqID":[2]})");
  EXPECT_EQ(row(id)["json"]["name"], "server again");
  EXPECT_EQ(row(id)["_remote_rev"], "2");
  EXPECT_EQ(dirtyCount(), 0);
}

TEST_F(KovaltSyncTest, AReplyThatComesTwiceAddsNothingTwice) {
  // Two exchanges on the wire at once ask from the same sequence id, so both replies carry the same
  // changes; a reply sent again after a lost answer does the same.
  constexpr char kReply[] =
      R"({"newDocs":[["{\"_id\":\"r-dan\",\"_rev\":\"1-a\",\"name\":\"dan\"}",)"
      R"("{\"_id\":\"r-eve\",\"_rev\":\"1-b\",\"name\":\"eve\"}"]],"lastSeqID":["5"]})";
  auto documents = [&] {
    std::vector<std::string> out;
    for (const auto& r : people->findAllWithOptions(nullptr, nullptr).value_or(Value::array()))
      out.push_back(describe(r["_id"]) + " " + r["json"]["name"].get<std::string>() + " " +
                    r["_remote_id"].get<std::string>() + " " + r["_remote_rev"].get<std::string>());
    return out;
  };
  open(0);
  people->syncDownstream();
  transport->answer(0, 200, kReply);
  const std::vector<std::string> expected{"1 dan r-dan 1-a", "2 eve r-eve 1-b"};
  EXPECT_EQ(documents(), expected);
  transport->answer(1, 200, kReply);
  EXPECT_EQ(documents(), expected);
  EXPECT_EQ(reports, (std::vector<Report>(2, {true, "{deletedDocs : 0,newDocs : 2,modifiedDocs : 0}"})));
}

TEST_F(KovaltSyncTest, AReplyThatFailsHalfWayKeepsNothingOfIt) {
  // The store before the reply: ann (r-ann), bob (r-bob), cid (r-cid), and the stored sequence id
  // "7". The reply touches all three lists; a trigger makes one of its steps fail in the database.
  constexpr char kReply[] =
      R"({"deletedDocIDs":[["r-ann","r-cid"]],)"
      R"("newDocs":[["{\"_id\":\"r-dan\",\"_rev\":\"1-a\",\"name\":\"dan\"}",)"
      R"("{\"_id\":\"r-eve\",\"_rev\":\"1-b\",\"name\":\"eve\"}"]],)"
      R"("modifiedDocs":[["{\"_id\":\"r-bob\",\"_rev\":\"2-c\",\"name\":\"bobby\"}"]],"lastSeqID":["8"]})";
  struct Case {
    const char* name;
    const char* trigger;  // the step that fails
  };
  const Case cases[] = {
      {"a deleted document cannot be removed", "BEFORE DELETE ON people WHEN OLD.json LIKE '%cid%'"},
      {"a new document cannot be stored", "BEFORE INSERT ON people WHEN NEW.json LIKE '%eve%'"},
      {"a modified document cannot be stored", "BEFORE UPDATE ON people WHEN NEW.json LIKE '%bobby%'"},
  };
  auto documents = [&] {
    std::vector<std::string> out;
    for (const auto& r : people->findAllWithOptions(nullptr, nullptr).value_or(Value::array()))
      out.push_back(r["json"]["name"].get<std::string>() + " " + r["_remote_rev"].get<std::string>());
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startDownstreamCase();
    ASSERT_TRUE(sqlOfStore("CREATE TEMP TRIGGER refuse " + std::string(c.trigger) +
                           " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    reports.clear();
    people->syncDownstream();
    transport->answer(transport->count() - 1, 200, kReply);
    EXPECT_EQ(reports, (std::vector<Report>{{false, "Kovalt downstream sync failed with error : the reply could not be stored"}}));
    EXPECT_EQ(documents(), (std::vector<std::string>{"ann 1-ann", "bob 1-bob", "cid 1-cid"}));
    EXPECT_EQ(storedSeq(), "7");

    // The next exchange asks from the same sequence id again and gets the whole reply once more.
    ASSERT_TRUE(sqlOfStore("DROP TRIGGER refuse"));
    reports.clear();
    people->syncDownstream();
    EXPECT_EQ(transport->sent().back().query()[1], (QueryItem{"seqid", "7"}));
    transport->answer(transport->count() - 1, 200, kReply);
    EXPECT_EQ(reports, (std::vector<Report>{{true, "{deletedDocs : 2,newDocs : 2,modifiedDocs : 1}"}}));
    EXPECT_EQ(documents(), (std::vector<std::string>{"bobby 2-c", "dan 1-a", "eve 1-b"}));
    EXPECT_EQ(storedSeq(), "8");
    ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  }
}

TEST_F(KovaltSyncTest, DownstreamWithoutAnOpenStoreOrAdapterSendsNothing) {
  open(1);
  ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  people->syncDownstream();
  EXPECT_EQ(transport->count(), 0u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (Report{false, "Kovalt downstream sync failed with error : The store is not open"}));

  reports.clear();
  open(0, std::nullopt);
  EXPECT_EQ(transport->count(), 0u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (Report{false, "Kovalt downstream sync failed with error : The collection people has no sync adapter path"}));
  // The exchange that failed keeps the id it would have asked from, as one that was answered does.
  EXPECT_EQ(UserDefaults(world.env.defaultsFile()).stringForKey(kSeqKey), "0");
}

TEST_F(KovaltSyncTest, AReplyAppliesNothingOnceItsStoreIsGoneOrBusy) {
  open(0);
  world.defaults->setString(kSeqKey, "5");
  ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  reports.clear();
  transport->answer(0, 200, R"({"newDocs":[["{\"_id\":\"r1\",\"_rev\":\"1\",\"name\":\"x\"}"]],"lastSeqID":[6]})");
  EXPECT_EQ(reports, (std::vector<Report>{{false, "Kovalt downstream sync failed with error : the store was closed"}}));
  EXPECT_EQ(storedSeq(), "5");

  open(0);
  reports.clear();
  people->syncDownstream();
  ASSERT_TRUE(store->startTransactionAndReturnError(nullptr));
  transport->answer(2, 200, R"({"newDocs":[["{\"_id\":\"r1\",\"_rev\":\"1\",\"name\":\"x\"}"]],"lastSeqID":[6]})");
  ASSERT_TRUE(store->rollbackTransactionAndReturnError(nullptr));
  EXPECT_EQ(reports,
            (std::vector<Report>{{false, "Kovalt downstream sync failed with error : store transaction in progress"}}));
  EXPECT_EQ(storedSeq(), "5");
  EXPECT_EQ(people->countAllDocumentsAndReturnError(nullptr), 0);
}

TEST_F(KovaltSyncTest, AHandlerThatThrowsEndsNothing) {
  open(1);
  ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  KovaltOpenOptions options = openOptions("alice");
  options.syncPolicy = 0;
  options.syncAdapterPath = "KovaltRemoteSync";
  int calls = 0;
  ASSERT_TRUE(store->openCollections({people}, options, nullptr, [&](bool, const std::string&) {
    ++calls;
    throw std::runtime_error("handler failed");
  }));
  transport->answer(0, 200, R"({"lastSeqID":[3]})");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(storedSeq(), "3");
}

// ---- Upstream --------------------------------------------------------------------------------------

TEST(KovaltSyncTexts, AddAndReplaceTexts) {
  struct Case {
    Value document;
    const char* addText;
    const char* replaceText;
  };
  const Case cases[] = {
      {Value{{"name", "n"}, {"age", 5}}, "{name:n,age:5}", R"({"name":"n","age":"5"})"},
      {Value::object(), "{}", "{}"},
      {Value{{"ok", true}, {"x", 1.5}, {"none", nullptr}}, "{ok:1,x:1.5,none:<null>}",
       R"({"ok":"1","x":"1.5","none":"<null>"})"},
      // A quote or backslash cannot end the replace text's quotes; the add text has none to end.
      {Value{{"say \"hi\"", "a\\b"}}, "{say \"hi\":a\\b}", R"({"say \"hi\"":"a\\b"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addText);
    EXPECT_EQ(KovaltCollection::syncAddText(c.document), c.addText);
    EXPECT_EQ(KovaltCollection::syncReplaceText(c.document), c.replaceText);
  }
  EXPECT_EQ(KovaltCollection::downstreamSequenceIdKey("people"), kSeqKey);
}

TEST_F(KovaltSyncTest, AConfirmedAddLeavesTheDocumentCleanWithItsRemoteIdentity) {
  open(1);
  const std::int64_t id = add(Value{{"name", "n"}, {"age", 5}}, true);
  ASSERT_EQ(transport->count(), 1u);
  const auto sent = transport->sent()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path(), "https://adapter.test/base/adapters/KovaltRemoteSync/");
  EXPECT_EQ(sent.query(), (std::vector<QueryItem>{{"db_name", "people"}}));
  EXPECT_EQ(lastBody(), (Value{{"json", "{name:n,age:5}"}}));

  transport->answer(0, 200, R"({"_remote_id":"r9","_remote_rev":"1-a"})");
  EXPECT_EQ(reports, (std::vector<Report>{{true, "Upstream sync for add succeeded for collection people"}}));
  EXPECT_EQ(dirtyCount(), 0);
  EXPECT_EQ(row(id)["_remote_id"], "r9");
  EXPECT_EQ(row(id)["_remote_rev"], "1-a");
  EXPECT_EQ(row(id)["_operation"], "");
  EXPECT_EQ(row(id)["json"], (Value{{"name", "n"}, {"age", 5}}));
}

TEST_F(KovaltSyncTest, AConfirmationIsWrittenBackWholeOrNotAtAll) {
  // The marking clean is refused in the database: the remote identity must not be kept without it,
  // or the document would look clean to nobody. The confirmation is kept with its claim instead:
  // the add is not sent a second time, and once the database takes it again, the next push writes
  // it first.
  struct Case {
    const char* name;
    bool changedInFlight;  // the document was replaced while its add was on the wire
    std::vector<std::string> sentAfterwards;
  };
  const Case cases[] = {{"unchanged", false, {}}, {"changed while on the wire", true, {"update"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(1);
    people->clearCollectionWithError(nullptr);
    reports.clear();
    const std::size_t first = transport->count();
    const std::int64_t id = add(Value{{"name", "n"}}, true);
    if (c.changedInFlight)
      people->replaceDocuments(Value::array({Value{{"_id", id}, {"json", {{"name", "m"}}}}}), true, nullptr);
    ASSERT_TRUE(sqlOfStore("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF _remote_rev ON people "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    transport->answer(first, 200, R"({"_remote_id":"r9","_remote_rev":"1-a"})");
    EXPECT_EQ(row(id)["_remote_id"], "");
    EXPECT_EQ(row(id)["_operation"], "add");
    EXPECT_EQ(dirtyCount(), 1);
    EXPECT_EQ(reports, (std::vector<Report>{
                           {false, "Upstream sync for add confirmed by the adapter, not yet kept, collection people"}}));
    people->sync();  // still refused: nothing is sent, the confirmation stays kept
    EXPECT_EQ(sentSince(first + 1), std::vector<std::string>{});

    ASSERT_TRUE(sqlOfStore("DROP TRIGGER refuse"));
    people->sync();
    EXPECT_EQ(row(id)["_remote_id"], "r9");
    EXPECT_EQ(reports.back(), (Report{true, "Upstream sync for add succeeded for collection people"}));
    EXPECT_EQ(sentSince(first + 1), c.sentAfterwards);
    ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  }
}

// ---- Answers that come late ------------------------------------------------------------------------

TEST_F(KovaltSyncTest, AnAnswerIsWrittenOnlyIntoTheStoreThatMadeThePush) {
  // alice's push is on the wire when she logs out and bob, whose store has a document with the same
  // _id, works on: alice's answer must not reach bob's document, and reaches hers once her store is
  // open again.
  struct Case {
    const char* name;
    bool removal;  // the pushed change: an add of a new document, or a removal of a pushed one
    const char* answer;
    Report late;  // the report once alice's store has the answer
  };
  const Case cases[] = {
      {"add", false, R"({"_remote_id":"r-alice","_remote_rev":"1-a"})",
       {true, "Upstream sync for add succeeded for collection people"}},
      {"removal", true, "", {true, "Upstream sync for remove succeeded for collection people"}},
  };
  auto change = [this](bool removal) {
    if (!removal) return add(Value{{"name", "n"}}, true);
    const std::int64_t id = addRemote("n", "r-alice", "1-a");
    people->removeWithIds(Value::array({id}), true, nullptr);
    return id;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport = std::make_shared<RecordingTransport>();
    open(1);
    // Stores of their own for each case, so that both hand out the same _id.
    const std::string alice = std::string("alice-") + c.name, bob = std::string("bob-") + c.name;
    switchTo(alice);
    const std::int64_t alices = change(c.removal);
    ASSERT_EQ(transport->count(), 1u);

    switchTo(bob);
    const std::int64_t bobs = change(c.removal);
    ASSERT_EQ(bobs, alices);  // the same _id in both stores
    ASSERT_EQ(transport->count(), 2u);
    reports.clear();
    transport->answer(0, 200, c.answer);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports.empty() || reports[0].first);
    EXPECT_EQ(dirtyCount(), 1);  // bob's change is still his to push
    if (!c.removal) {
      EXPECT_EQ(row(bobs)["_remote_id"], "");
    }

    transport->answer(1, 200, R"({"_remote_id":"r-bob","_remote_rev":"1-b"})");
    EXPECT_EQ(dirtyCount(), 0);

    switchTo(alice);
    EXPECT_EQ(reports.back(), c.late);
    EXPECT_EQ(dirtyCount(), 0);
    if (c.removal) {
      EXPECT_EQ(rowCount(), 0);
    } else {
      EXPECT_EQ(row(alices)["_remote_id"], "r-alice");
    }
    people->sync();
    EXPECT_EQ(transport->count(), 2u);  // nothing of alice's is sent a second time
    ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  }
}

TEST_F(KovaltSyncTest, AConfirmationForAClosedStoreIsKeptUntilItOpensAgain) {
  open(1);
  switchTo("alice");
  const std::int64_t id = add(Value{{"name", "n"}}, true);
  ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  transport->answer(0, 200, R"({"_remote_id":"r9","_remote_rev":"1-a"})");
  EXPECT_EQ(reports.back(),
            (Report{false, "Upstream sync for add confirmed by the adapter, not yet kept, collection people"}));

  switchTo("alice");
  EXPECT_EQ(reports.back(), (Report{true, "Upstream sync for add succeeded for collection people"}));
  EXPECT_EQ(row(id)["_remote_id"], "r9");
  EXPECT_EQ(dirtyCount(), 0);
  people->sync();
  EXPECT_EQ(transport->count(), 1u);
}

TEST_F(KovaltSyncTest, ARemovalWaitsForItsDocumentsContentPush) {
  // The document is removed while its content push is on the wire: the DELETE must carry the
  // revision that push's answer brings, and go without a sync of the page's.
  struct Case {
    const char* name;
    bool pushedBefore;  // the document has a remote identity (a replacement is on the wire), else
                        // it is new (its add is on the wire)
    long status;        // of the content push's answer
    std::vector<std::string> sent;  // after the content push
    std::int64_t rowsLeft;          // once every request has been answered with success
  };
  const Case cases[] = {
      {"replaced, then removed", true, 200, {"DELETE r9/2-b"}, 0},
      {"added, then removed", false, 200, {"DELETE r9/2-b"}, 0},
      // The add did not reach the adapter: there is nothing to delete there, and nothing is kept.
      {"added, then removed, the add failing", false, 500, {}, 0},
      // The replacement failed: the adapter still has the revision the document had, and the
      // removal that waited for the answer goes with it.
      {"replaced, then removed, the replacement failing", true, 500, {"DELETE r9/1-a"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport = std::make_shared<RecordingTransport>();
    open(1);
    people->clearCollectionWithError(nullptr);
    std::int64_t id = 0;
    if (c.pushedBefore) {
      id = addRemote("n", "r9", "1-a");
      people->replaceDocuments(Value::array({Value{{"_id", id}, {"json", {{"name", "m"}}}}}), true, nullptr);
    } else {
      id = add(Value{{"name", "n"}}, true);
    }
    ASSERT_EQ(transport->count(), 1u);
    people->removeWithIds(Value::array({id}), true, nullptr);
    people->sync();
    EXPECT_EQ(transport->count(), 1u);  // nothing goes while the content push is unanswered
    EXPECT_EQ(dirtyCount(), 1);

    transport->answer(0, c.status, R"({"_remote_id":"r9","_remote_rev":"2-b"})");
    EXPECT_EQ(sentSince(1), c.sent);
    for (std::size_t i = 1; i < transport->count(); ++i) transport->answer(i, 200, "");
    EXPECT_EQ(dirtyCount(), 0);
    EXPECT_EQ(rowCount(), c.rowsLeft);
    ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  }
}

TEST_F(KovaltSyncTest, AnEditHeldBackWhileItsDocumentWasOnTheWireGoesOnceTheAnswerIsKept) {
  open(1);
  const std::int64_t id = add(Value{{"name", "first"}}, true);
  people->replaceDocuments(Value::array({Value{{"_id", id}, {"json", {{"name", "second"}}}}}), true, nullptr);
  ASSERT_EQ(transport->count(), 1u);
  transport->answer(0, 200, R"({"_remote_id":"r9","_remote_rev":"1-a"})");
  // No sync of the page's: the edit goes as soon as the add's answer is kept.
  ASSERT_EQ(sentSince(1), std::vector<std::string>{"update"});
  EXPECT_EQ(lastBody(), (Value{{"json", R"({"name":"second"})"}, {"_id", "r9"}, {"_rev", "1-a"}}));
  transport->answer(1, 200, R"({"_remote_id":"r9","_remote_rev":"2-a"})");
  EXPECT_EQ(dirtyCount(), 0);
  EXPECT_EQ(transport->count(), 2u);
}

TEST_F(KovaltSyncTest, PushesInsideAStoreWideTransactionWaitForItsEnd) {
  struct Case {
    const char* name;
    bool commit;
    std::vector<std::string> sent;  // once the transaction has ended
    std::int64_t dirty;
  };
  const Case cases[] = {{"committed", true, {"", "update", "DELETE g1/1"}, 3}, {"rolled back", false, {}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport = std::make_shared<RecordingTransport>();
    open(1);
    people->clearCollectionWithError(nullptr);
    const std::int64_t kept = addRemote("kept", "k1", "1");
    const std::int64_t gone = addRemote("gone", "g1", "1");
    ASSERT_TRUE(store->startTransactionAndReturnError(nullptr));
    add(Value{{"name", "new"}}, true);
    people->replaceDocuments(Value::array({Value{{"_id", kept}, {"json", {{"name", "changed"}}}}}), true, nullptr);
    people->removeWithIds(Value::array({gone}), true, nullptr);
    EXPECT_EQ(transport->count(), 0u);
    ASSERT_TRUE(c.commit ? store->commitTransactionAndReturnError(nullptr)
                         : store->rollbackTransactionAndReturnError(nullptr));
    EXPECT_EQ(sentSince(0), c.sent);
    EXPECT_EQ(dirtyCount(), c.dirty);
    people->sync();  // what was taken back is not sent later either
    EXPECT_EQ(sentSince(0), c.sent);
    ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  }
}

TEST_F(KovaltSyncTest, AnAnswerThatComesInsideAStoreWideTransactionIsKeptAfterIt) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    transport = std::make_shared<RecordingTransport>();
    open(1);
    people->clearCollectionWithError(nullptr);
    reports.clear();
    const std::int64_t id = add(Value{{"name", "n"}}, true);
    ASSERT_TRUE(store->startTransactionAndReturnError(nullptr));
    transport->answer(0, 200, R"({"_remote_id":"r9","_remote_rev":"1-a"})");
    EXPECT_EQ(row(id)["_remote_id"], "");
    ASSERT_TRUE(commit ? store->commitTransactionAndReturnError(nullptr)
                       : store->rollbackTransactionAndReturnError(nullptr));
    EXPECT_EQ(row(id)["_remote_id"], "r9");
    EXPECT_EQ(dirtyCount(), 0);
    EXPECT_EQ(reports, (std::vector<Report>{
                           {false, "Upstream sync for add confirmed by the adapter, not yet kept, collection people"},
                           {true, "Upstream sync for add succeeded for collection people"}}));
    people->sync();
    EXPECT_EQ(transport->count(), 1u);
    ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  }
}

TEST_F(KovaltSyncTest, AnswersForDocumentsThatWentWithTheirTableReachNoDocumentOfANewOne) {
  // The add of _id 1 is on the wire when its table goes; the new table hands out _id 1 again. The
  // answer must reach neither that document nor any later one, whether it comes before the table
  // went (kept while its store was closed) or after.
  enum class Drop { Collection, UsersStore, EveryStore };
  struct Case {
    const char* name;
    bool answeredWhileClosed;
    Drop drop;
  };
  const Case cases[] = {
      {"the collection dropped", false, Drop::Collection},
      {"the user's store destroyed", false, Drop::UsersStore},
      {"the user's store destroyed, the answer kept", true, Drop::UsersStore},
      {"every store destroyed, the answer kept", true, Drop::EveryStore},
  };
  auto drop = [this](Drop what, const std::string& user) {
    switch (what) {
      case Drop::Collection:
        return people->removeCollectionWithError(nullptr);
      case Drop::UsersStore:
        return store->destroyWithUsername(user, nullptr);
      case Drop::EveryStore:
        return store->destroyDataAndReturnError(nullptr);
    }
    return false;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport = std::make_shared<RecordingTransport>();
    open(1);
    const std::string user = std::string("carol-") + std::to_string(&c - cases);
    switchTo(user);
    ASSERT_EQ(add(Value{{"name", "old"}}, true), 1);  // its add on the wire
    if (c.answeredWhileClosed) {
      ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
      transport->answer(0, 200, R"({"_remote_id":"r-old","_remote_rev":"1-a"})");
    }
    ASSERT_TRUE(drop(c.drop, user));
    switchTo(user);
    const std::int64_t id = add(Value{{"name", "new"}}, false);
    ASSERT_EQ(id, 1);  // _id 1 again in the new table
    if (!c.answeredWhileClosed) transport->answer(0, 200, R"({"_remote_id":"r-old","_remote_rev":"1-a"})");
    people->sync();
    EXPECT_EQ(row(id)["_remote_id"], "");
    EXPECT_EQ(row(id)["json"]["name"], "new");
    EXPECT_EQ(transport->count(), 1u);
    ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  }
}

TEST_F(KovaltSyncTest, AnswersThatComeTogetherAreWrittenBackTogetherAndReportedInOrder) {
  open(1);
  people->set_syncPolicy(2);
  const std::int64_t a = add(Value{{"name", "a"}}, true);
  const std::int64_t b = add(Value{{"name", "b"}}, true);
  const std::int64_t c = add(Value{{"name", "c"}}, true);
  people->set_syncPolicy(1);
  people->sync();
  ASSERT_EQ(transport->count(), 3u);

  // Two answers wait behind the first, one behind the second: both are held, nothing is reported
  // or written yet, and their documents are not sent again meanwhile.
  transport->setAnswersWaiting(2);
  transport->answer(0, 200, R"({"_remote_id":"ra","_remote_rev":"1"})");
  transport->setAnswersWaiting(1);
  transport->answer(1, 500, "");
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(dirtyCount(), 3);
  people->sync();
  EXPECT_EQ(transport->count(), 3u);

  // The last of the run writes all of it back and reports each answer in the order it came.
  transport->setAnswersWaiting(0);
  transport->answer(2, 200, R"({"_remote_id":"rc","_remote_rev":"1"})");
  EXPECT_EQ(reports, (std::vector<Report>{{true, "Upstream sync for add succeeded for collection people"},
                                          {false, "Kovalt upstream sync add failed with error : HTTP status 500"},
                                          {true, "Upstream sync for add succeeded for collection people"}}));
  EXPECT_EQ(row(a)["_remote_id"], "ra");
  EXPECT_EQ(row(b)["_remote_id"], "");
  EXPECT_EQ(row(c)["_remote_id"], "rc");
  EXPECT_EQ(dirtyCount(), 1);

  // An answer held for others that never come to it is written back once the main loop gets to it.
  reports.clear();
  people->sync();
  ASSERT_EQ(transport->count(), 4u);
  transport->setAnswersWaiting(1);
  transport->answer(3, 200, R"({"_remote_id":"rb","_remote_rev":"1"})");
  EXPECT_TRUE(reports.empty());
  MainLoop::main().runPending();
  EXPECT_EQ(reports, (std::vector<Report>{{true, "Upstream sync for add succeeded for collection people"}}));
  EXPECT_EQ(row(b)["_remote_id"], "rb");
  EXPECT_EQ(dirtyCount(), 0);
}

TEST_F(KovaltSyncTest, PushRepliesThatLeaveTheDocumentDirty) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    Report report;
  };
  const Case cases[] = {
      {"no revision", 200, R"({"_remote_id":"r9"})", {false, "Failed to complete sync. No confirmation from adapter"}},
      {"not JSON", 200, "ok", {false, "Failed to complete sync. No confirmation from adapter"}},
      {"an id of the wrong kind", 200, R"({"_remote_id":{},"_remote_rev":"1"})",
       {false, "Failed to complete sync. No confirmation from adapter"}},
      {"an HTTP error", 503, R"({"_remote_id":"r9","_remote_rev":"1-a"})",
       {false, "Kovalt upstream sync add failed with error : HTTP status 503"}},
  };
  open(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    people->clearCollectionWithError(nullptr);
    reports.clear();
    const std::int64_t id = add(Value{{"name", "n"}}, true);
    transport->answer(transport->count() - 1, c.status, c.body);
    EXPECT_EQ(reports, (std::vector<Report>{c.report}));
    EXPECT_EQ(dirtyCount(), 1);
    EXPECT_EQ(row(id)["_operation"], "add");
    EXPECT_EQ(row(id)["_remote_id"], "");
  }
}

TEST_F(KovaltSyncTest, OnlyDirtyDocumentsArePushed) {
  open(1);
  add(Value{{"name", "n"}}, false);
  people->replaceDocuments(Value::array({Value{{"_id", 1}, {"json", {{"name", "m"}}}}}), false, nullptr);
  people->sync();
  EXPECT_EQ(transport->count(), 0u);
}

TEST_F(KovaltSyncTest, AReplacementCarriesTheRemoteIdentityAndTakesTheNewRevision) {
  open(1);
  const std::int64_t id = add(Value{{"name", "n"}}, true);
  transport->answer(0, 200, R"({"_remote_id":"r9","_remote_rev":"1-a"})");
  people->replaceDocuments(Value::array({Value{{"_id", id}, {"json", {{"name", "m"}, {"age", 5}}}}}), true, nullptr);
  ASSERT_EQ(transport->count(), 2u);
  EXPECT_EQ(transport->sent()[1].path(), "https://adapter.test/base/adapters/KovaltRemoteSync/update");
  EXPECT_EQ(lastBody(), (Value{{"json", R"({"name":"m","age":"5"})"}, {"_id", "r9"}, {"_rev", "1-a"}}));
  transport->answer(1, 200, R"({"_remote_id":"r9","_remote_rev":"2-b"})");
  EXPECT_EQ(reports.back(), (Report{true, "Upstream sync for replace succeeded for collection people"}));
  EXPECT_EQ(row(id)["_remote_rev"], "2-b");
  EXPECT_EQ(dirtyCount(), 0);
}

TEST_F(KovaltSyncTest, AFailedReplacementAfterAConfirmedAddIsPushedAgainAsAReplacement) {
  open(1);
  const std::int64_t id = add(Value{{"name", "n"}}, true);
  transport->answer(0, 200, R"({"_remote_id":"r9","_remote_rev":"1-a"})");
  people->replaceDocuments(Value::array({Value{{"_id", id}, {"json", {{"name", "m"}}}}}), true, nullptr);
  transport->fail(1, "Could not connect to server");
  EXPECT_EQ(reports.back(),
            (Report{false, "Upstream sync for replace failed for collection people with error - Could not connect to server"}));
  people->sync();
  ASSERT_EQ(transport->count(), 3u);
  EXPECT_EQ(transport->sent()[2].path(), "https://adapter.test/base/adapters/KovaltRemoteSync/update");
}

TEST_F(KovaltSyncTest, AChangeMadeWhileTheAddWasInFlightIsKeptAndStaysDirty) {
  open(1);
  const std::int64_t id = add(Value{{"name", "first"}}, true);
  people->replaceDocuments(Value::array({Value{{"_id", id}, {"json", {{"name", "second"}}}}}), true, nullptr);
  EXPECT_EQ(transport->count(), 1u);  // no replacement before the add's answer brings the remote id
  transport->answer(0, 200, R"({"_remote_id":"r9","_remote_rev":"1-a"})");
  EXPECT_EQ(row(id)["json"]["name"], "second");
  EXPECT_EQ(row(id)["_remote_id"], "r9");
  EXPECT_EQ(row(id)["_operation"], "replace");
  EXPECT_EQ(dirtyCount(), 1);
  people->sync();
  ASSERT_EQ(transport->count(), 2u);
  EXPECT_EQ(transport->sent()[1].path(), "https://adapter.test/base/adapters/KovaltRemoteSync/update");
  EXPECT_EQ(lastBody(), (Value{{"json", R"({"name":"second"})"}, {"_id", "r9"}, {"_rev", "1-a"}}));
}

TEST_F(KovaltSyncTest, APushOnTheWireIsNotSentAgainUntilItIsAnswered) {
  constexpr char kAdapter[] = "https://adapter.test/base/adapters/KovaltRemoteSync/";
  struct Case {
    const char* name;
    std::function<void(RecordingTransport&, std::size_t)> answer;  // null: never answered
    // What the sync after the answer sends: the path after the adapter's, and the "json" text.
    std::vector<std::pair<std::string, std::string>> sentBySync;
  };
  const Case cases[] = {
      {"still on the wire", nullptr, {}},
      // The change made while the add was on the wire goes as a replacement of the confirmed add.
      {"confirmed", [](auto& t, auto i) { t.answer(i, 200, R"({"_remote_id":"r9","_remote_rev":"1-a"})"); },
       {{"update", R"({"name":"m"})"}}},
      // At least once: the add goes again, with the content the document has now.
      {"answered with an error", [](auto& t, auto i) { t.answer(i, 500, ""); }, {{"", "{name:m}"}}},
      {"not confirmed", [](auto& t, auto i) { t.answer(i, 200, "{}"); }, {{"", "{name:m}"}}},
      {"not delivered", [](auto& t, auto i) { t.fail(i, "Could not connect to server"); }, {{"", "{name:m}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(1);
    people->clearCollectionWithError(nullptr);
    const std::size_t first = transport->count();
    const std::int64_t id = add(Value{{"name", "n"}}, true);
    people->sync();
    people->replaceDocuments(Value::array({Value{{"_id", id}, {"json", {{"name", "m"}}}}}), true, nullptr);
    people->sync();
    ASSERT_EQ(transport->count(), first + 1);
    if (c.answer) c.answer(*transport, first);
    people->sync();
    std::vector<std::pair<std::string, std::string>> sent;
    for (std::size_t i = first + 1; i < transport->count(); ++i) {
      const auto request = transport->sent()[i];
      Value body;
      parseJSON(request.body.value_or(""), &body);
      sent.emplace_back(request.path().substr(std::string(kAdapter).size()), body.value("json", ""));
    }
    EXPECT_EQ(sent, c.sentBySync);
    ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  }
}

TEST_F(KovaltSyncTest, APushStillOnTheWireIsSentAgainAfterARestart) {
  open(1);
  add(Value{{"name", "n"}}, true);
  ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  open(1);  // a store of its own: a later process, which knows nothing of the first push
  people->sync();
  ASSERT_EQ(transport->count(), 2u);
  EXPECT_EQ(transport->sent()[1].path(), "https://adapter.test/base/adapters/KovaltRemoteSync/");
}

TEST_F(KovaltSyncTest, ARemovalOnTheWireIsNotSentAgainUntilItIsAnswered) {
  open(1);
  const std::int64_t gone = addRemote("gone", "g1", "1");
  people->removeWithIds(Value::array({gone}), true, nullptr);
  people->sync();
  ASSERT_EQ(transport->count(), 1u);
  transport->answer(0, 500, "");
  people->sync();
  ASSERT_EQ(transport->count(), 2u);
  EXPECT_EQ(transport->sent()[1].path(), "https://adapter.test/base/adapters/KovaltRemoteSync/g1/1");
}

TEST_F(KovaltSyncTest, RemovalsAreDeletedOnTheAdapterAndThenForGood) {
  open(1);
  const std::int64_t a = addRemote("ann", "a/1", "1 x");
  const std::int64_t b = addRemote("bob", "", "");
  const std::int64_t c = addRemote("cid", "c", "1");
  people->removeWithIds(Value::array({a, b, c}), true, nullptr);
  // bob has no remote identity: nothing to delete on the adapter, and the others still go.
  ASSERT_EQ(transport->count(), 2u);
  EXPECT_EQ(transport->sent()[0].method, "DELETE");
  EXPECT_EQ(transport->sent()[0].path(), "https://adapter.test/base/adapters/KovaltRemoteSync/a%2F1/1%20x");
  EXPECT_EQ(transport->sent()[0].query(), (std::vector<QueryItem>{{"db_name", "people"}}));
  EXPECT_FALSE(transport->sent()[0].body.has_value());
  EXPECT_EQ(dirtyCount(), 3);

  transport->answer(0, 200, "");
  transport->answer(1, 500, "");
  EXPECT_EQ(reports, (std::vector<Report>{{true, "Upstream sync for remove succeeded for collection people"},
                                          {false, "Kovalt upstream sync delete failed with error : HTTP status 500"}}));
  EXPECT_EQ(dirtyCount(), 2);  // bob, and cid whose DELETE failed

  // sync() finds the removals left and sends what it can.
  people->sync();
  ASSERT_EQ(transport->count(), 3u);
  EXPECT_EQ(transport->sent()[2].path(), "https://adapter.test/base/adapters/KovaltRemoteSync/c/1");
  transport->answer(2, 200, "");
  EXPECT_EQ(dirtyCount(), 1);
}

TEST_F(KovaltSyncTest, ARemoteIdThatIsAPathStepIsNeverSent) {
  open(1);
  const std::int64_t up = addRemote("up", "..", "1");
  const std::int64_t here = addRemote("here", "h", ".");
  const std::int64_t fine = addRemote("fine", "f..g", "1");
  people->removeWithIds(Value::array({up, here, fine}), true, nullptr);
  ASSERT_EQ(transport->count(), 1u);
  EXPECT_EQ(transport->sent()[0].path(), "https://adapter.test/base/adapters/KovaltRemoteSync/f..g/1");
}

TEST_F(KovaltSyncTest, RemovalByQueryIsPushedLikeRemovalByIds) {
  open(1);
  addRemote("ann", "a1", "1");
  addRemote("bob", "b1", "1");
  EXPECT_EQ(people->_removeWithQueries(Value::array({Value{{"name", "bob"}}}), true, KovaltMatch::Exact, nullptr), 1);
  ASSERT_EQ(transport->count(), 1u);
  EXPECT_EQ(transport->sent()[0].path(), "https://adapter.test/base/adapters/KovaltRemoteSync/b1/1");
}

// A change or removal that fails half-way keeps nothing, so it pushes nothing either; once it goes
// through, its steps are pushed in their order.
TEST_F(KovaltSyncTest, ACallTakenBackPushesNothing) {
  open(1);
  addRemote("ann", "a1", "1");
  addRemote("bob", "b1", "1");
  const Value items = Value::array({Value{{"name", "ann"}, {"age", 1}}, Value{{"name", "bob"}, {"age", 2}}});
  const Value queries = Value::array({Value{{"name", "ann"}}, Value{{"name", "bob"}}});
  ASSERT_TRUE(sqlOfStore("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON people WHEN OLD.json LIKE '%bob%' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  EXPECT_EQ(people->changeData(items, Value::array({"name"}), false, true, nullptr), 0);
  EXPECT_EQ(people->_removeWithQueries(queries, true, KovaltMatch::Exact, nullptr), 0);
  EXPECT_EQ(transport->count(), 0u);
  EXPECT_EQ(dirtyCount(), 0);

  ASSERT_TRUE(sqlOfStore("DROP TRIGGER refuse"));
  EXPECT_EQ(people->changeData(items, Value::array({"name"}), false, true, nullptr), 2);
  ASSERT_EQ(transport->count(), 2u);
  EXPECT_EQ(transport->sent()[0].path(), "https://adapter.test/base/adapters/KovaltRemoteSync/update");
  std::vector<Value> bodies;
  for (const auto& sent : transport->sent()) {
    Value body;
    ASSERT_TRUE(sent.body && parseJSON(*sent.body, &body));
    bodies.push_back(body.value("_id", Value()));
  }
  EXPECT_EQ(bodies, (std::vector<Value>{"a1", "b1"}));
}

TEST_F(KovaltSyncTest, SyncPushesEveryDirtyRowByItsOperation) {
  open(1);
  const std::int64_t kept = addRemote("kept", "k1", "1");
  const std::int64_t gone = addRemote("gone", "g1", "1");
  people->set_syncPolicy(2);  // change locally without pushing
  add(Value{{"name", "new"}}, true);
  people->replaceDocuments(Value::array({Value{{"_id", kept}, {"json", {{"name", "changed"}}}}}), true, nullptr);
  people->removeWithIds(Value::array({gone}), true, nullptr);
  people->set_syncPolicy(1);
  people->sync();
  std::vector<std::string> sent;
  for (const auto& s : transport->sent()) sent.push_back(s.method + " " + s.path());
  EXPECT_EQ(sent, (std::vector<std::string>{"POST https://adapter.test/base/adapters/KovaltRemoteSync/",
                                            "POST https://adapter.test/base/adapters/KovaltRemoteSync/update",
                                            "DELETE https://adapter.test/base/adapters/KovaltRemoteSync/g1/1"}));
}

TEST_F(KovaltSyncTest, FailuresBeforeSendingStopTheCall) {
  open(1, std::nullopt);
  add(Value{{"name", "n"}}, true);
  EXPECT_EQ(transport->count(), 0u);
  EXPECT_EQ(reports, (std::vector<Report>{{false, "Kovalt upstream sync add failed with exception : The collection "
                                                  "people has no sync adapter path"}}));

  reports.clear();
  people->set_syncAdapterPath("KovaltRemoteSync");
  people->syncUpstreamAdd(Value::array({"one", 1}));
  EXPECT_EQ(transport->count(), 0u);
  EXPECT_EQ(reports,
            (std::vector<Report>{{false, "Kovalt upstream sync add failed with exception : A document id to push is not a number"}}));

  reports.clear();
  people->syncUpstreamRemove(Value::array({Value::array()}));
  EXPECT_EQ(transport->count(), 0u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(KovaltSyncTest, ARequestInFlightKeepsItsCollection) {
  open(1);
  add(Value{{"name", "n"}}, true);
  ASSERT_TRUE(store->closeAllCollectionsAndReturnError(nullptr));
  std::weak_ptr<KovaltCollection> watched = people;
  people.reset();
  EXPECT_FALSE(watched.expired());
  transport->answer(0, 200, R"({"_remote_id":"r","_remote_rev":"1"})");
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace qv::test
