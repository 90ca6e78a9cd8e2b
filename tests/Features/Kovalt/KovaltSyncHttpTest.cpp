// Adapter sync end to end: two stores and a loopback adapter, through the real client (libcurl on
// its worker threads, completions on the main loop).

#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltCollection.h"
#include "platform/foundation/MainLoop.h"
#include "tests/Features/Kovalt/KovaltFacadeWorld.h"
#include "tests/support/LoopbackAdapterServer.h"
#include "tests/support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {
namespace {

using Report = std::pair<bool, std::string>;
using namespace std::chrono_literals;

// One device: a store of its own with "people" open under a sync policy, on a client of the
// loopback adapter.
class Device {
 public:
  // Each device builds its own StoreWorld environment and swaps in a client of the loopback
  // server, so its requests go to that adapter. It then opens "people" as user "rep" under the
  // given policy and adapter path. `world` is declared before `store`, so it is already built when
  // this body runs.
  Device(const LoopbackAdapterServer& server, int policy, std::optional<std::string> adapterPath = "KovaltRemoteSync") {
    KovaltEnvironment environment = world.environment();
    environment.resourceClient = loopbackClient(server);
    store = std::make_unique<Kovalt>(std::move(environment));
    people = makeCollection("people");
    KovaltOpenOptions options = openOptions("rep");
    options.syncPolicy = policy;
    options.syncAdapterPath = std::move(adapterPath);
    // The handler captures `this`, so every report lands in this device's `reports` in arrival
    // order. The tests index that vector by position.
    EXPECT_TRUE(store->openCollections({people}, options, nullptr, [this](bool success, const std::string& message) {
      reports.emplace_back(success, message);
    }));
  }

  // Runs the main loop until `count` reports in all have come (true) or 10 s pass (false).
  bool waitForReports(std::size_t count) {
    // The count is cumulative since construction. With policy 0 it includes the report of the
    // downstream exchange the open starts. After three adds, for example, waitForReports(5) waits
    // for two more.
    return MainLoop::main().runUntil([&] { return reports.size() >= count; }, 10.0);
  }
  // name -> remote id of every present document.
  std::map<std::string, std::string> documents() {
    std::map<std::string, std::string> out;
    // A failed find yields an empty map rather than an error. Documents sharing a name collapse
    // into one entry, and a document without a name is keyed "?".
    const Value rows = people->findAllWithOptions(nullptr, nullptr).value_or(Value::array());
    for (const auto& row : rows) out[row["json"].value("name", "?")] = row["_remote_id"];
    return out;
  }
  // Answers the _id of the first row whose "name" search field equals `name`, or -1 when none
  // matches. The tests pass it straight into replace and remove calls.
  std::int64_t idOf(const std::string& name) {
    KovaltQueryPart part;
    part.searchFieldEqual("name", name);
    const Value rows = people->findWithQueryParts({part}, nullptr, nullptr).value_or(Value::array());
    return rows.empty() ? -1 : rows[0]["_id"].get<std::int64_t>();
  }
  std::optional<std::string> storedSeq() {
    // Reads the per-collection key under which a downstream exchange keeps the sequence id it
    // reached.
    return world.defaults->stringForKey("lastRemoteDownstreamSyncSeqID-people");
  }

  StoreWorld world;
  std::unique_ptr<Kovalt> store;
  std::shared_ptr<KovaltCollection> people;
  std::vector<Report> reports;
};

// Keyed the same way as Device::documents(), so equal maps mean both sides hold the same names
// under the same remote ids.
std::map<std::string, std::string> serverDocuments(const LoopbackAdapterServer& server) {
  std::map<std::string, std::string> out;
  for (const auto& document : server.documents("people")) out[document.json.value("name", "?")] = document.id;
  return out;
}

TEST(KovaltSyncHttp, TwoStoresStayInStepThroughTheAdapter) {
  LoopbackAdapterServer server;
  // Under policy 1 each add is pushed as soon as it is stored, which is why three adds give three
  // reports.
  Device writer(server, 1);
  for (const char* name : {"ann", "bob", "cid"})
    writer.people->addData(Value::array({Value{{"name", name}, {"age", 40}}}), true, nullptr, nullptr);
  ASSERT_TRUE(writer.waitForReports(3));
  for (const auto& report : writer.reports) EXPECT_EQ(report, (Report{true, "Upstream sync for add succeeded for collection people"}));
  EXPECT_EQ(writer.people->countAllDirtyDocumentsWithError(nullptr), 0);
  EXPECT_EQ(writer.documents(), serverDocuments(server));

  // The add text reached the adapter as a document of its own.
  ASSERT_TRUE(server.document("people", writer.documents()["ann"]));
  // The adapter holds the document's own fields as JSON, with age still the number 40.
  EXPECT_EQ(server.document("people", writer.documents()["ann"])->json, (Value{{"name", "ann"}, {"age", 40}}));

  writer.people->replaceDocuments(
      Value::array({Value{{"_id", writer.idOf("bob")}, {"json", {{"name", "bobby"}, {"age", 41}}}}}), true, nullptr);
  writer.people->removeWithIds(Value::array({writer.idOf("cid")}), true, nullptr);
  ASSERT_TRUE(writer.waitForReports(5));
  // Both were in flight at once: their replies may come in either order.
  std::vector<Report> last(writer.reports.begin() + 3, writer.reports.end());
  // Pairs sort by text after the flag, and "remove" sorts before "replace", which fixes the
  // expected order.
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<Report>{{true, "Upstream sync for remove succeeded for collection people"},
                                       {true, "Upstream sync for replace succeeded for collection people"}}));
  EXPECT_EQ(writer.people->countAllDirtyDocumentsWithError(nullptr), 0);
  EXPECT_EQ(writer.documents(), serverDocuments(server));

  // A second device reads everything on open, then what others change on the server.
  Device reader(server, 0);
  ASSERT_TRUE(reader.waitForReports(1));
  // The adapter also names cid, deleted since sequence 0, which this device never had: it is skipped.
  EXPECT_EQ(reader.reports[0], (Report{true, "{deletedDocs : 1,newDocs : 2,modifiedDocs : 0}"}));
  EXPECT_EQ(reader.documents(), writer.documents());
  EXPECT_EQ(reader.storedSeq(), std::to_string(server.lastSeq("people")));

  const std::string annId = writer.documents()["ann"];
  server.modifyDocument("people", annId, Value{{"name", "anne"}});
  // Bob was renamed "bobby" by the replacement above, so that is the key of his remote id.
  server.deleteDocument("people", writer.documents()["bobby"]);
  server.putDocument("people", Value{{"name", "dan"}});
  reader.people->sync();
  ASSERT_TRUE(reader.waitForReports(2));
  // One deleted (bobby), one new (dan) and one modified (ann renamed anne).
  EXPECT_EQ(reader.reports[1], (Report{true, "{deletedDocs : 1,newDocs : 1,modifiedDocs : 1}"}));
  EXPECT_EQ(reader.documents(), serverDocuments(server));
  // A modification keeps the document's remote id, so anne has the id ann had.
  EXPECT_EQ(reader.documents()["anne"], annId);

  // Nothing new: the exchange starts from the stored sequence id and changes nothing.
  reader.people->sync();
  ASSERT_TRUE(reader.waitForReports(3));
  EXPECT_EQ(reader.reports[2], (Report{true, "{deletedDocs : 0,newDocs : 0,modifiedDocs : 0}"}));
  EXPECT_EQ(reader.documents(), serverDocuments(server));
}

TEST(KovaltSyncHttp, PushesKeepTheirConnectionsWhereTheAdapterLetsThem) {
  constexpr std::size_t kAdds = 60;
  struct Case {
    const char* name;
    bool keepAlive;
  };
  const Case cases[] = {{"the adapter keeps connections", true}, {"the adapter closes each after its answer", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh server, so the connection counts below are per case.
    LoopbackAdapterServer server(LoopbackAdapterServer::Options{.keepAlive = c.keepAlive});
    {
      Device writer(server, 1);
      // Policy 2 stores the adds without pushing them; back under policy 1, the single sync below
      // sends all 60 together.
      writer.people->set_syncPolicy(2);
      for (std::size_t i = 0; i < kAdds; ++i)
        writer.people->addData(Value::array({Value{{"name", "n" + std::to_string(i)}}}), true, nullptr, nullptr);
      writer.people->set_syncPolicy(1);
      // Every push on the wire at once; their answers come as the adapter gives them.
      writer.people->sync();
      ASSERT_TRUE(writer.waitForReports(kAdds));
      EXPECT_EQ(std::count(writer.reports.begin(), writer.reports.end(),
                           Report{true, "Upstream sync for add succeeded for collection people"}),
                static_cast<std::ptrdiff_t>(kAdds));
      EXPECT_EQ(writer.people->countAllDirtyDocumentsWithError(nullptr), 0);
      EXPECT_EQ(writer.documents(), serverDocuments(server));
      EXPECT_EQ(server.documents("people").size(), kAdds);
    }  // the client goes first, so the adapter does not wait for its idle connections
    if (c.keepAlive) {
      EXPECT_LE(server.connections(), 4u);  // at most one per worker of the transport
    } else {
      // With every connection closed after its answer, each of the 60 pushes opens one of its own.
      EXPECT_EQ(server.connections(), kAdds);
    }
  }
}

TEST(KovaltSyncHttp, AddsOnTheWireReachTheAdapterOnce) {
  constexpr std::size_t kAdds = 40;
  LoopbackAdapterServer server;
  Device writer(server, 1);
  // Every add stays on the wire while the syncs run.
  server.setHold(AdapterExchange::Add, true);
  for (std::size_t i = 0; i < kAdds; ++i)
    writer.people->addData(Value::array({Value{{"name", "n" + std::to_string(i)}}}), true, nullptr, nullptr);
  // Three syncs run while all 40 adds are still held on the wire.
  for (int i = 0; i < 3; ++i) writer.people->sync();
  server.setHold(AdapterExchange::Add, false);
  ASSERT_TRUE(writer.waitForReports(kAdds));
  EXPECT_EQ(writer.people->countAllDirtyDocumentsWithError(nullptr), 0);
  // Nothing is left to send: what the adapter holds now is all it will ever get.
  writer.people->sync();
  // Exactly one add request per document shows that none of the three syncs resent an add still
  // awaiting its answer.
  EXPECT_EQ(server.requests(AdapterExchange::Add).size(), kAdds);
  EXPECT_EQ(server.documents("people").size(), kAdds);
  EXPECT_EQ(writer.documents(), serverDocuments(server));
}

TEST(KovaltSyncHttp, TwoDownstreamExchangesOnTheWireAddEachDocumentOnce) {
  LoopbackAdapterServer server;
  // ann is on the server before the open, so the open's own exchange brings her.
  server.putDocument("people", Value{{"name", "ann"}});
  Device reader(server, 0);
  ASSERT_TRUE(reader.waitForReports(1));
  server.putDocument("people", Value{{"name", "bob"}});
  // Both ask from the same sequence id, so both replies name bob as new.
  server.setHold(AdapterExchange::Downstream, true);
  reader.people->sync();
  reader.people->sync();
  server.setHold(AdapterExchange::Downstream, false);
  ASSERT_TRUE(reader.waitForReports(3));
  EXPECT_EQ(reader.reports[1], (Report{true, "{deletedDocs : 0,newDocs : 1,modifiedDocs : 0}"}));
  // Both replies count bob as new, yet the total of 2 below (ann and bob) shows he was stored only
  // once.
  EXPECT_EQ(reader.reports[2], reader.reports[1]);
  EXPECT_EQ(reader.people->countAllDocumentsAndReturnError(nullptr), 2);
  EXPECT_EQ(reader.documents(), serverDocuments(server));
}

TEST(KovaltSyncHttp, AnAbsoluteAdapterUrlReachesTheSameExchanges) {
  LoopbackAdapterServer server;
  // An adapter path that is a full URL is used as the request base itself, instead of a name under
  // the client's adapters folder.
  Device writer(server, 1, server.baseURL() + "/db/people-adapter");
  writer.people->addData(Value::array({Value{{"name", "ann"}}}), true, nullptr, nullptr);
  ASSERT_TRUE(writer.waitForReports(1));
  EXPECT_TRUE(writer.reports[0].first);
  writer.people->removeWithIds(Value::array({writer.idOf("ann")}), true, nullptr);
  ASSERT_TRUE(writer.waitForReports(2));
  EXPECT_TRUE(writer.reports[1].first) << writer.reports[1].second;
  std::vector<std::string> methods;
  for (const auto& request : server.requests()) {
    methods.push_back(request.method);
    EXPECT_TRUE(request.path.starts_with("/db/people-adapter/")) << request.path;
  }
  // The add goes as a POST and the removal as a DELETE, in that order.
  EXPECT_EQ(methods, (std::vector<std::string>{"POST", "DELETE"}));
  EXPECT_TRUE(serverDocuments(server).empty());
}

TEST(KovaltSyncHttp, DownstreamFaultsOfTheAdapter) {
  struct Case {
    const char* name;
    std::function<void(LoopbackAdapterServer&)> script;
    Report report;
    std::vector<std::string> names;  // the reader's documents afterwards
    bool seqKept;                    // the stored sequence id is still the one before
  };
  const Case cases[] = {
      {"500", [](auto& s) { s.scriptReply(AdapterExchange::Downstream, {500, R"({"error":"down"})"}); },
       {false, "Kovalt downstream sync failed with error : HTTP status 500"}, {"ann"}, true},
      {"not JSON", [](auto& s) { s.scriptReply(AdapterExchange::Downstream, {200, "<html>", "text/html"}); },
       {false, "Kovalt downstream sync failed with error : the reply is not a JSON object"}, {"ann"}, true},
      {"empty lists", [](auto& s) {
         s.scriptReply(AdapterExchange::Downstream, {200, R"({"deletedDocIDs":[],"newDocs":[],"modifiedDocs":[]})"});
       },
       {true, "{deletedDocs : 0,newDocs : 0,modifiedDocs : 0}"}, {"ann"}, true},
      {"unknown remote ids", [](auto& s) {
         // The reply names an unknown "ghost" as deleted. It is counted but removes nothing, and
         // since the reply keeps its lastSeqID the stored id moves on.
         s.setDownstreamFilter([](Value& reply) { reply["deletedDocIDs"] = Value::array({Value::array({"ghost"})}); });
       },
       {true, "{deletedDocs : 1,newDocs : 1,modifiedDocs : 0}"}, {"ann", "bob"}, false},
      {"no lastSeqID", [](auto& s) { s.setDownstreamFilter([](Value& reply) { reply.erase("lastSeqID"); }); },
       {true, "{deletedDocs : 0,newDocs : 1,modifiedDocs : 0}"}, {"ann", "bob"}, true},
      {"a delay", [](auto& s) { s.setDelay(AdapterExchange::Downstream, 200ms); },
       {true, "{deletedDocs : 0,newDocs : 1,modifiedDocs : 0}"}, {"ann", "bob"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackAdapterServer server;
    server.putDocument("people", Value{{"name", "ann"}});
    Device reader(server, 0);
    ASSERT_TRUE(reader.waitForReports(1));
    // The id the open's exchange stored, against which each case compares afterwards.
    const auto seqBefore = reader.storedSeq();
    server.putDocument("people", Value{{"name", "bob"}});
    c.script(server);
    reader.people->sync();
    ASSERT_TRUE(reader.waitForReports(2));
    EXPECT_EQ(reader.reports[1], c.report);
    std::vector<std::string> names;
    // std::map iterates in name order, so the list is alphabetical, matching how c.names is
    // written.
    for (const auto& [name, id] : reader.documents()) names.push_back(name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(reader.storedSeq() == seqBefore, c.seqKept);
  }
}

TEST(KovaltSyncHttp, PushFaultsLeaveTheDocumentDirty) {
  LoopbackAdapterServer server;
  Device writer(server, 1);
  // The adapter answers the add without a confirmation, so the document stays dirty.
  server.setWithholdConfirmation(true);
  writer.people->addData(Value::array({Value{{"name", "ann"}}}), true, nullptr, nullptr);
  ASSERT_TRUE(writer.waitForReports(1));
  EXPECT_EQ(writer.reports[0], (Report{false, "Failed to complete sync. No confirmation from adapter"}));
  EXPECT_EQ(writer.people->countAllDirtyDocumentsWithError(nullptr), 1);

  server.setWithholdConfirmation(false);
  // Only the next add reply is scripted: the third sync below succeeds once nothing else is
  // scripted.
  server.scriptReply(AdapterExchange::Add, {500, "{}"});
  writer.people->sync();
  ASSERT_TRUE(writer.waitForReports(2));
  EXPECT_EQ(writer.reports[1], (Report{false, "Kovalt upstream sync add failed with error : HTTP status 500"}));
  EXPECT_EQ(writer.people->countAllDirtyDocumentsWithError(nullptr), 1);

  writer.people->sync();
  ASSERT_TRUE(writer.waitForReports(3));
  EXPECT_TRUE(writer.reports[2].first);
  EXPECT_EQ(writer.people->countAllDirtyDocumentsWithError(nullptr), 0);
}

TEST(KovaltSyncHttp, AnAdapterThatIsNotThereIsATransportFailure) {
  // Holding the server in an optional lets it be destroyed partway through the test while the
  // device lives on.
  std::optional<LoopbackAdapterServer> server(std::in_place);
  Device reader(*server, 0);
  ASSERT_TRUE(reader.waitForReports(1));
  const auto seqBefore = reader.storedSeq();
  server.reset();  // nobody listens on the port any more
  reader.people->sync();
  ASSERT_TRUE(reader.waitForReports(2));
  EXPECT_FALSE(reader.reports[1].first);
  // Only the prefix is fixed; the text after it comes from the transport's own failure.
  EXPECT_TRUE(reader.reports[1].second.starts_with("Kovalt downstream sync failed with error : "));
  // A failed exchange leaves the stored sequence id as it was.
  EXPECT_EQ(reader.storedSeq(), seqBefore);
}

}  // namespace
}  // namespace qv::test
