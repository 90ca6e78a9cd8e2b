// The store plug-in's sync reports: a provisioned collection's adapter syncs, against the loopback
// adapter over real HTTP, arrive on the action channel under the receiver name the page gave.

#include "Features/Kovalt/KovaltCollection.h"
#include "tests/Features/Kovalt/Bridge/StoragePluginFixture.h"
#include "tests/support/LoopbackAdapterServer.h"
#include "tests/support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qv::test {
namespace {

// A fixture whose store reaches a loopback adapter server over real HTTP and whose channel actions
// are recorded from the start, so each test reads its sync reports from `actions` in arrival
// order.
class StoragePluginSync : public StoragePluginTest {
 protected:
  StoragePluginSync() {
    KovaltEnvironment environment = world.environment();
    // This must happen before any call: the plug-in takes the store when the shell first creates
    // it. The server member is already built here, since derived members are built before the
    // constructor body runs.
    environment.resourceClient = loopbackClient(server);
    useEnvironment(std::move(environment));
    // The receiver is added before any provision, so the report of the exchange that the open
    // itself starts is recorded too.
    listen();
  }

  // Provisions "people" under `policy`, its syncs reported as `receiver`; answers the status.
  int provision(int policy, const char* receiver = "peopleSynced") {
    Value options{{"collectionPassword", "pw"}, {"syncPolicy", policy}, {"syncAdapterPath", "people"}};
    // A null receiver leaves the option out entirely; WithoutAReceiverNameNothingIsReported relies
    // on this to get a collection with no completion handler.
    if (receiver) options["syncActionReceiverName"] = receiver;
    const PluginResult answer = call("provision", Value::array({"people", Value{{"name", "string"}}, options}));
    EXPECT_EQ(answer.message(), 0);
    return answer.statusCode();
  }

  LoopbackAdapterServer server;
};

// A success report is a dictionary whose "success" is the text "true", not a boolean; a failure
// arrives instead as one single-quoted text.
Value succeeded(const std::string& message) { return Value{{"success", "true"}, {"message", message}}; }

TEST_F(StoragePluginSync, DownstreamSyncsArriveAsTheNamedAction) {
  server.putDocument("people", Value{{"name", "ann"}});
  ASSERT_EQ(provision(0), 1);
  // The open itself starts the first exchange.
  ASSERT_TRUE(waitForActions(1));
  EXPECT_EQ(actions[0].name, "peopleSynced");
  EXPECT_FALSE(actions[0].tag.has_value());
  // The open pulled ann from the server: one new document, none deleted or modified, in the
  // adapter's own unquoted report format.
  EXPECT_EQ(actions[0].data, succeeded("{deletedDocs : 0,newDocs : 1,modifiedDocs : 0}"));
  EXPECT_TRUE(channel.isReservedName("peopleSynced"));

  server.putDocument("people", Value{{"name", "bob"}});
  const PluginResult answer = call("sync", R"(["people"])");
  EXPECT_EQ(answer.statusCode(), 1);
  // The sync call answers 0 at once; the result of the exchange comes only later, as the second
  // action.
  EXPECT_EQ(answer.message(), 0);
  ASSERT_TRUE(waitForActions(2));
  EXPECT_EQ(actions[1].data, succeeded("{deletedDocs : 0,newDocs : 1,modifiedDocs : 0}"));
  EXPECT_EQ(call("count", R"(["people", {}, {}])").message(), 2);

  // A failing exchange arrives as the single-quoted text; the answer to sync was already given.
  server.scriptReply(AdapterExchange::Downstream, {500, R"({"error":"down"})"});
  EXPECT_EQ(call("sync", R"(["people"])").message(), 0);
  ASSERT_TRUE(waitForActions(3));
  EXPECT_EQ(actions[2].name, "peopleSynced");
  // The failure is a plain single-quoted text, not a dictionary like the succeeded() value of the
  // success reports.
  EXPECT_EQ(actions[2].data, "{'success':'false','message':'Kovalt downstream sync failed with error : HTTP status 500'}");
}

TEST_F(StoragePluginSync, UpstreamPushesArriveAsTheNamedAction) {
  ASSERT_EQ(provision(1), 1);
  EXPECT_EQ(call("store", R"(["people", [{"name": "ann"}], {"isAdd": true}])").message(), 1);
  ASSERT_TRUE(waitForActions(1));
  EXPECT_EQ(actions[0].data, succeeded("Upstream sync for add succeeded for collection people"));
  EXPECT_EQ(server.documents("people").size(), 1u);
  // After the push, the document no longer counts as dirty locally, so the dirty count is 0.
  EXPECT_EQ(call("localCount", R"(["people"])").message(), 0);
}

TEST_F(StoragePluginSync, AFailureTextKeepsItsQuotesWhateverTheMessageHolds) {
  ASSERT_EQ(provision(2), 1);
  // The test calls the collection's completion handler directly, so these reports need no exchange
  // with the server.
  const auto people = store->getCollectionWithName("people");
  ASSERT_TRUE(people);
  ASSERT_TRUE(people->_completionHandler());
  struct Case {
    const char* message;
    const char* text;
  };
  // In the quoted text, each quote and each backslash is escaped with a backslash. So it's gives
  // it\'s, a\'b gives a\\\'b, and a trailing backslash is doubled so it cannot end the text early.
  const Case cases[] = {
      {"plain", R"({'success':'false','message':'plain'})"},
      {"it's", R"({'success':'false','message':'it\'s'})"},
      {R"(a\'b)", R"({'success':'false','message':'a\\\'b'})"},
      {R"(ends with \)", R"({'success':'false','message':'ends with \\'})"},
      {"", R"({'success':'false','message':''})"},
  };
  // All failure reports go first, then one success; the comparison by index below relies on the
  // actions arriving in call order.
  for (const Case& c : cases) people->_completionHandler()(false, c.message);
  // A success message keeps its quotes as they are, because it travels as a dictionary value, not
  // inside a quoted text.
  people->_completionHandler()(true, "it's \"fine\"");
  ASSERT_TRUE(waitForActions(std::size(cases) + 1));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].message);
    EXPECT_EQ(actions[i].data, cases[i].text);
  }
  EXPECT_EQ(actions.back().data, succeeded("it's \"fine\""));
}

// A collection with sync answers every column whatever the filter, and keeps the document unparsed
// unless the filter names "json": the page then gets the stored JSON text, never a dump of bytes.
TEST_F(StoragePluginSync, AFilteredFindGivesThePageTheStoredDocumentAsJSONText) {
  ASSERT_EQ(provision(1), 1);
  ASSERT_EQ(call("store", R"(["people", [{"name": "Zoë", "note": "a \"quoted\" word"}], {"isAdd": true}])").message(),
            1);
  ASSERT_TRUE(waitForActions(1));
  // The unfiltered findById gives the parsed document that every case is compared with. Its note
  // holds escaped quotes, so a text that was not real JSON would fail to parse back.
  const Value parsed = call("findById", R"(["people", [1]])").message().at(0).at("json");
  ASSERT_TRUE(parsed.is_object());
  ASSERT_EQ(parsed["note"], "a \"quoted\" word");

  struct Case {
    const char* name;
    const char* action;
    const char* arguments;
    bool parsedDocument;
  };
  // The filter name is matched without regard to case: "JSON" counts as naming json, so that case
  // gets a parsed document.
  const Case cases[] = {
      {"advanced find, filter without json", "advancedFind",
       R"(["people", [{"equal": [{"name": "Zoë"}]}], {"filter": ["name"]}])", false},
      {"find, filter without json", "find", R"(["people", [{"name": "Zoë"}], {"filter": ["name"]}])", false},
      {"filter naming json", "advancedFind", R"(["people", [], {"filter": ["name", "JSON"]}])", true},
      {"no filter", "find", R"(["people", [{"name": "Zoë"}], {}])", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PluginResult answer = call(c.action, c.arguments);
    ASSERT_EQ(answer.statusCode(), 1) << answer.message().dump();
    ASSERT_EQ(answer.message().size(), 1u);
    const Value& row = answer.message()[0];
    EXPECT_EQ(row["_id"], 1);
    if (c.parsedDocument) {
      EXPECT_EQ(row["json"], parsed);
      continue;
    }
    EXPECT_EQ(row["name"], "Zoë");
    // Without json in the filter, the column comes back as the stored text, and that text must
    // parse back to the same document.
    ASSERT_TRUE(row["json"].is_string()) << jsonText(row);
    Value fromText;
    ASSERT_TRUE(parseJSON(row["json"].get<std::string>(), &fromText)) << row["json"];
    EXPECT_EQ(fromText, parsed);
    EXPECT_EQ(jsonText(answer.message()).find("\"bytes\""), std::string::npos);
  }
}

TEST_F(StoragePluginSync, WithoutAReceiverNameNothingIsReported) {
  server.putDocument("people", Value{{"name", "ann"}});
  ASSERT_EQ(provision(0, nullptr), 1);
  const auto people = store->getCollectionWithName("people");
  ASSERT_TRUE(people);
  EXPECT_FALSE(people->_completionHandler());
  // The open's exchange still ran: its document is here once the main loop has applied it.
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return people->countAllDocumentsAndReturnError(nullptr) == 1; }, 10.0));
  EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace qv::test
