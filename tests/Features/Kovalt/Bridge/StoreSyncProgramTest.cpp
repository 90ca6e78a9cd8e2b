// Store sync through the real program when the adapter's answers come late. Each case plays what a
// page does through `quorvex --headless` on a home of its own, with every change pushed as it happens
// (policy 1), against a loopback adapter of its own that checks revisions and keeps chosen requests
// on the wire until the case lets them go. The page waits for each call's answer before it makes the
// next call; the store's sync reports reach it as actions.
//
// After each case, once the run has ended (the host waits for the exchanges in flight at its end):
// the adapter holds each document once, with its latest content; each user's store, opened again in
// a run of its own, has nothing left to push (localCount 0), sends nothing, and holds its documents
// under the remote ids of the adapter's documents with the same content, no two stores sharing one.
//
// QUORVEX_TEST_PROGRAM, when set, names the program to run instead of this build's (to play the
// cases against another build of it).

#include "platform/foundation/Value.h"
#include "tests/support/FileText.h"
#include "tests/support/LoopbackAdapterServer.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCollection = "people";
constexpr const char* kReceiver = "peopleSynced";
// How long an answer the case waits for may take: only a bound that turns a stuck run into a failure.
constexpr std::chrono::seconds kBound{30};

std::string bundle() {
  const char* folder = std::getenv("QUORVEX_BUNDLE");  // the build's bundle, set for every test
  return folder ? folder : "";
}

std::string programPath() {
  const char* other = std::getenv("QUORVEX_TEST_PROGRAM");
  return other && *other ? other : QUORVEX_PROGRAM;
}

Value document(const std::string& name) { return Value{{"name", name}}; }

// Contents in one order, so that lists compare as sets that keep repeats.
std::vector<Value> sorted(std::vector<Value> contents) {
  std::sort(contents.begin(), contents.end(), [](const Value& a, const Value& b) { return a.dump() < b.dump(); });
  return contents;
}

std::vector<Value> documents(const std::vector<std::string>& names) {
  std::vector<Value> contents;
  for (const auto& name : names) contents.push_back(document(name));
  return sorted(contents);
}

// The page's side of one run of the program: calls of the store's bridge, each written once the one
// before it has been answered; the sync reports are gathered as they come.
class Page {
 public:
  Page(const fs::path& home, const fs::path& errors, std::string adapterURL)
      : adapterURL_(std::move(adapterURL)),
        errors_(errors),
        program_({programPath(), "--headless"}, {"QUORVEX_HOME=" + home.string(), "QUORVEX_BUNDLE=" + bundle()},
                 errors) {
    program_.send(R"({"type":"addActionReceiver","id":"page"})");
  }

  // The result event of one call, once it has come; null when none came.
  Value call(const std::string& action, Value arguments = Value::array()) {
    const std::string id = "c" + std::to_string(++calls_);
    program_.send(Value{{"type", "call"},
                        {"callbackId", id},
                        {"service", "StoragePlugin"},
                        {"action", action},
                        {"arguments", std::move(arguments)}}
                      .dump());
    std::optional<Value> result;
    while (!result) {
      const std::optional<Value> event = nextEvent();
      if (!event) return Value();
      if (event->value("type", "") == "result" && event->value("callbackId", "") == id) result = *event;
    }
    return *result;
  }
  // True when the call was answered with success and `message` (any message when it is null).
  bool ok(const std::string& action, Value arguments = Value::array(), const Value& message = Value()) {
    const Value result = call(action, std::move(arguments));
    const bool answered = result.is_object() && result.value("status", 0) == 1 &&
                          (message.is_null() || result.value("message", Value()) == message);
    if (!answered) ADD_FAILURE() << action << " answered " << result.dump() << "\n" << diagnostics();
    return answered;
  }

  // Opens the collection for `user` with sync policy 1 against the adapter, its reports as actions.
  bool open(const std::string& user) {
    return ok("provision", Value::array({kCollection, Value{{"name", "string"}},
                                         Value{{"username", user},
                                               {"collectionPassword", "pass phrase of " + user},
                                               {"syncPolicy", 1},
                                               {"syncAdapterPath", adapterURL_},
                                               {"syncActionReceiverName", kReceiver}}}));
  }
  bool store(const std::vector<std::string>& names) {
    Value added = Value::array();
    for (const auto& name : names) added.push_back(document(name));
    return ok("store", Value::array({kCollection, added, Value{{"isAdd", true}}}), static_cast<int>(names.size()));
  }
  bool replace(int id, const std::string& name) {
    return ok(
        "replace",
        Value::array({kCollection, Value::array({Value{{"_id", id}, {"json", document(name)}}}), Value::object()}), 1);
  }
  bool remove(const std::string& name) {
    return ok("remove", Value::array({kCollection, Value::array({document(name)}), Value{{"exact", true}}}), 1);
  }
  bool sync() { return ok("sync", Value::array({kCollection}), 0); }
  bool close() { return ok("closeDatabase", Value::array(), 0); }
  // The answer's message to a call about the collection alone (localCount, count of all).
  Value count(const std::string& action) {
    const Value arguments =
        action == "count" ? Value::array({kCollection, Value::object(), Value::object()}) : Value::array({kCollection});
    return call(action, arguments).value("message", Value());
  }
  // Every document of the open store's collection, as found.
  Value all() { return call("advancedFind", Value::array({kCollection, Value::array(), Value::object()}))["message"]; }

  // Waits until `count` sync reports more than those waited for before have come.
  bool awaitReports(std::size_t count) {
    awaited_ += count;
    while (reports_.size() < awaited_) {
      if (!nextEvent()) {
        ADD_FAILURE() << "waited for " << awaited_ << " sync reports, " << reports_.size() << " came\n"
                      << diagnostics();
        return false;
      }
    }
    return true;
  }

  // Ends the input and reads what the program writes up to its end; its exit code.
  int finish() {
    program_.closeInput();
    while (nextEvent()) {
    }
    return program_.exitCode();
  }
  std::string diagnostics() const { return program_.output() + fileText(errors_); }

 private:
  std::optional<Value> nextEvent() {
    const std::optional<std::string> line = program_.nextLine(kBound);
    if (!line) return std::nullopt;
    Value event;
    if (!parseJSON(*line, &event)) {
      ADD_FAILURE() << "not a JSON line: " << *line;
      return Value();
    }
    if (event.value("type", "") == "action" && event.value("name", "") == kReceiver) reports_.push_back(event["data"]);
    return event;
  }

  std::string adapterURL_;
  fs::path errors_;
  RunningProgram program_;
  int calls_ = 0;
  std::vector<Value> reports_;
  std::size_t awaited_ = 0;
};

// What the adapter was sent: add, update and DELETE requests.
struct Sent {
  std::size_t adds = 0, updates = 0, removes = 0;
  bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& sent, std::ostream* out) {
  *out << "{adds " << sent.adds << ", updates " << sent.updates << ", removes " << sent.removes << "}";
}

struct Case {
  const char* name;
  // The page's calls and the adapter's holds, up to the point where every answer has come.
  std::function<void(Page&, LoopbackAdapterServer&)> play;
  std::vector<std::string> onServer;  // the adapter's live documents' names, each exactly once
  std::vector<std::pair<std::string, std::vector<std::string>>> stores;  // each user's documents' names
  Sent sent;
};

bool onTheWire(LoopbackAdapterServer& adapter, AdapterExchange exchange, std::size_t count) {
  const bool arrived = adapter.waitForRequests(exchange, count, kBound);
  EXPECT_TRUE(arrived) << count << " requests of the exchange were to be on the wire";
  return arrived;
}

// Holds the requests whose body or path names `text` (a document's content or remote id).
void holdNaming(LoopbackAdapterServer& adapter, const std::string& text) {
  adapter.setHoldWhen([text](const LoggedRequest& request) {
    return request.body.find(text) != std::string::npos || request.path.find(text) != std::string::npos;
  });
}

// Opens alice's store and saves `names`, their adds kept on the wire.
bool addsOnTheWire(Page& page, LoopbackAdapterServer& adapter, const std::vector<std::string>& names) {
  if (!page.open("alice")) return false;
  adapter.setHold(AdapterExchange::Add, true);
  return page.store(names) && onTheWire(adapter, AdapterExchange::Add, names.size());
}

// Opens alice's store with "kept" and "gone" on the adapter, then adds "new", changes "kept" and
// removes "gone" inside a store-wide transaction, which `end` ends.
bool changedInATransaction(Page& page, const char* end) {
  return page.open("alice") && page.store({"kept", "gone"}) && page.awaitReports(2) &&
         page.ok("startTransaction", Value::array(), 0) && page.store({"new"}) && page.replace(1, "changed") &&
         page.remove("gone") && page.ok(end, Value::array(), 0);
}

class StoreSyncProgramTest : public ::testing::Test {
 protected:
  // One case's world: a home and an adapter of its own.
  struct Scene {
    TemporaryFolder dir;
    LoopbackAdapterServer adapter;
    int runs = 0;
    std::unique_ptr<Page> start() {
      fs::create_directories(dir / "home");
      return std::make_unique<Page>(dir / "home", dir / ("errors-" + std::to_string(++runs) + ".txt"),
                                    adapter.baseURL() + "/adapters/people");
    }
  };

  // The checks every case ends with (see the top of the file).
  static void expectSettled(Scene& scene, const Case& c) {
    LoopbackAdapterServer& adapter = scene.adapter;
    const std::vector<RemoteDocument> live = adapter.documents(kCollection);
    std::vector<Value> onServer;
    for (const auto& remote : live) onServer.push_back(remote.json);
    EXPECT_EQ(sorted(onServer), documents(c.onServer));
    EXPECT_EQ((Sent{adapter.requests(AdapterExchange::Add).size(), adapter.requests(AdapterExchange::Update).size(),
                    adapter.requests(AdapterExchange::Remove).size()}),
              c.sent);

    adapter.clearRequests();
    const std::unique_ptr<Page> page = scene.start();
    std::set<std::string> remoteIds;
    for (const auto& [user, names] : c.stores) {
      SCOPED_TRACE("the store of " + user);
      ASSERT_TRUE(page->open(user));
      EXPECT_EQ(page->count("localCount"), 0);
      const Value found = page->all();
      ASSERT_TRUE(found.is_array()) << page->diagnostics();
      std::vector<Value> contents;
      for (const auto& row : found) {
        contents.push_back(row["json"]);
        const std::string remoteId = row.value("_remote_id", "");
        const auto remote = std::find_if(live.begin(), live.end(), [&](const auto& r) { return r.id == remoteId; });
        EXPECT_TRUE(remote != live.end() && remote->json == row["json"])
            << row.dump() << " is not under the remote id of the adapter's document with its content";
        EXPECT_TRUE(remoteIds.insert(remoteId).second) << "another document holds the remote id " << remoteId;
      }
      EXPECT_EQ(sorted(contents), documents(names));
      ASSERT_TRUE(page->close());
    }
    EXPECT_EQ(page->finish(), 0) << page->diagnostics();
    EXPECT_TRUE(adapter.requests().empty()) << "opening the stores again sent requests";
  }
};

TEST_F(StoreSyncProgramTest, EveryCaseEndsWithEachDocumentOnceOnTheAdapterAndNothingLeftToPush) {
  using enum AdapterExchange;
  const Case cases[] = {
      // alice's add is on the wire when she logs out and bob saves a document that has her
      // document's _id in his own store. Her answer must reach neither his document (which would
      // take her remote id, and his next sync would overwrite her record) nor be lost: once her
      // store is open again it is kept there, and her add is not sent a second time.
      {"an add's answer comes while another user's store is open",
       [](Page& page, LoopbackAdapterServer& adapter) {
         ASSERT_TRUE(page.open("alice"));
         holdNaming(adapter, "from alice");
         ASSERT_TRUE(page.store({"from alice"}));
         ASSERT_TRUE(onTheWire(adapter, Add, 1));
         ASSERT_TRUE(page.close());
         ASSERT_TRUE(page.open("bob"));
         ASSERT_TRUE(page.store({"from bob"}));
         ASSERT_TRUE(page.awaitReports(1));  // bob's add is answered
         adapter.setHoldWhen(nullptr);
         ASSERT_TRUE(page.awaitReports(1));  // and then alice's
         ASSERT_TRUE(page.sync());
         ASSERT_TRUE(page.close());
         ASSERT_TRUE(page.open("alice"));
         EXPECT_EQ(page.count("localCount"), 0);
         ASSERT_TRUE(page.sync());
       },
       {"from alice", "from bob"},
       {{"alice", {"from alice"}}, {"bob", {"from bob"}}},
       {.adds = 2}},
      // The same with removals: alice's DELETE is on the wire when she logs out; bob removes his
      // document of the same _id, and his DELETE fails, so his removal still waits for a sync. Her
      // answer must not take his waiting removal for hers.
      {"a removal's answer comes while another user's removal of the same _id waits",
       [](Page& page, LoopbackAdapterServer& adapter) {
         ASSERT_TRUE(page.open("alice"));
         ASSERT_TRUE(page.store({"from alice"}));
         ASSERT_TRUE(page.awaitReports(1));
         ASSERT_EQ(adapter.documents(kCollection).size(), 1u);
         holdNaming(adapter, adapter.documents(kCollection)[0].id);
         ASSERT_TRUE(page.remove("from alice"));
         ASSERT_TRUE(onTheWire(adapter, Remove, 1));
         ASSERT_TRUE(page.close());
         ASSERT_TRUE(page.open("bob"));
         ASSERT_TRUE(page.store({"from bob"}));
         ASSERT_TRUE(page.awaitReports(1));
         adapter.scriptReply(Remove, {503, R"({"error":"unavailable"})"});  // bob's DELETE, not alice's held one
         ASSERT_TRUE(page.remove("from bob"));
         ASSERT_TRUE(page.awaitReports(1));
         adapter.setHoldWhen(nullptr);
         ASSERT_TRUE(page.awaitReports(1));  // alice's DELETE is answered
         ASSERT_TRUE(page.sync());           // bob's removal goes again
         ASSERT_TRUE(page.awaitReports(1));
         ASSERT_TRUE(page.close());
         ASSERT_TRUE(page.open("alice"));
       },
       {},
       {{"alice", {}}, {"bob", {}}},
       {.adds = 2, .removes = 3}},
      // The store is closed (the user logged out) while the add is on the wire: the confirmation
      // cannot be written then; opening the store again writes it, and the add is not sent again.
      {"a confirmation comes while the store is closed",
       [](Page& page, LoopbackAdapterServer& adapter) {
         ASSERT_TRUE(addsOnTheWire(page, adapter, {"visit"}));
         ASSERT_TRUE(page.close());
         adapter.setHold(Add, false);
         ASSERT_TRUE(page.awaitReports(1));
         ASSERT_TRUE(page.open("alice"));
         EXPECT_EQ(page.count("localCount"), 0);
         ASSERT_TRUE(page.sync());
       },
       {"visit"},
       {{"alice", {"visit"}}},
       {.adds = 1}},
      // Edited, then removed while the update's answer is on the wire: the DELETE must carry the
      // revision that answer brings (the adapter refuses a stale one). DELETEs are held too, so that
      // one sent before the update's answer would reach the adapter after the update.
      {"an edit, then a removal, within the update's round trip",
       [](Page& page, LoopbackAdapterServer& adapter) {
         ASSERT_TRUE(page.open("alice"));
         ASSERT_TRUE(page.store({"first"}));
         ASSERT_TRUE(page.awaitReports(1));
         adapter.setHold(Update, true);
         adapter.setHold(Remove, true);
         ASSERT_TRUE(page.replace(1, "second"));
         ASSERT_TRUE(onTheWire(adapter, Update, 1));
         ASSERT_TRUE(page.remove("second"));
         adapter.setHold(Update, false);
         ASSERT_TRUE(page.awaitReports(1));
         adapter.setHold(Remove, false);
         ASSERT_TRUE(page.awaitReports(1));
       },
       {},
       {{"alice", {}}},
       {.adds = 1, .updates = 1, .removes = 1}},
      // Added, then removed while the add's answer is on the wire: the DELETE follows the answer,
      // without a sync of the page's.
      {"an add, then a removal, within the add's round trip",
       [](Page& page, LoopbackAdapterServer& adapter) {
         ASSERT_TRUE(addsOnTheWire(page, adapter, {"visit"}));
         ASSERT_TRUE(page.remove("visit"));
         adapter.setHold(Add, false);
         ASSERT_TRUE(page.awaitReports(2));
       },
       {},
       {{"alice", {}}},
       {.adds = 1, .removes = 1}},
      // Changes inside the page's store-wide transaction go to the adapter only once it is
      // committed; a rollback leaves the adapter with nothing of them, also after a sync.
      {"changes inside a store-wide transaction that is rolled back",
       [](Page& page, LoopbackAdapterServer&) {
         ASSERT_TRUE(changedInATransaction(page, "rollbackTransaction"));
         ASSERT_TRUE(page.sync());
       },
       {"kept", "gone"},
       {{"alice", {"kept", "gone"}}},
       {.adds = 2}},
      {"changes inside a store-wide transaction that is committed",
       [](Page& page, LoopbackAdapterServer&) {
         ASSERT_TRUE(changedInATransaction(page, "commitTransaction"));
         ASSERT_TRUE(page.awaitReports(3));
       },
       {"changed", "new"},
       {{"alice", {"changed", "new"}}},
       {.adds = 3, .updates = 1, .removes = 1}},
      // An add's answer that comes inside the page's transaction is kept once it has ended: a
      // rollback must not take the adapter's answer with it (the add would go a second time).
      {"an add's answer comes inside a store-wide transaction that is rolled back",
       [](Page& page, LoopbackAdapterServer& adapter) {
         ASSERT_TRUE(addsOnTheWire(page, adapter, {"visit"}));
         ASSERT_TRUE(page.ok("startTransaction", Value::array(), 0));
         adapter.setHold(Add, false);
         ASSERT_TRUE(page.awaitReports(1));
         ASSERT_TRUE(page.ok("rollbackTransaction", Value::array(), 0));
         EXPECT_EQ(page.count("localCount"), 0);
         ASSERT_TRUE(page.sync());
       },
       {"visit"},
       {{"alice", {"visit"}}},
       {.adds = 1}},
      // An edit made while the add is on the wire is pushed once the add's answer is kept, without a
      // sync of the page's.
      {"an edit within the add's round trip",
       [](Page& page, LoopbackAdapterServer& adapter) {
         ASSERT_TRUE(addsOnTheWire(page, adapter, {"first"}));
         ASSERT_TRUE(page.replace(1, "second"));
         adapter.setHold(Add, false);
         ASSERT_TRUE(page.awaitReports(2));
       },
       {"second"},
       {{"alice", {"second"}}},
       {.adds = 1, .updates = 1}},
      // A clear answers success and its documents stay gone, also when the answers to their adds come
      // after it, and in the next run. (Clearing tracks no change, so the adapter keeps what it was
      // sent.) The page's calls are run one at a time by the bridge, so a clear cannot land inside
      // another call's unit from here; that is tested on the collection
      // (KovaltCollectionTest.AClearWaitsForAnotherCallsUnitAndStays).
      {"a clear while the adds' answers are on the wire",
       [](Page& page, LoopbackAdapterServer& adapter) {
         ASSERT_TRUE(addsOnTheWire(page, adapter, {"first", "second"}));
         ASSERT_TRUE(page.ok("clear", Value::array({kCollection}), 0));
         EXPECT_EQ(page.count("count"), 0);
         adapter.setHold(Add, false);
         ASSERT_TRUE(page.awaitReports(2));
         EXPECT_EQ(page.count("count"), 0);
       },
       {"first", "second"},
       {{"alice", {}}},
       {.adds = 2}},
  };
  ASSERT_FALSE(bundle().empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    {
      const std::unique_ptr<Page> page = scene.start();
      c.play(*page, scene.adapter);
      scene.adapter.setHold(Add, false);
      scene.adapter.setHold(Update, false);
      scene.adapter.setHold(Remove, false);
      scene.adapter.setHoldWhen(nullptr);
      EXPECT_EQ(page->finish(), 0) << page->diagnostics();
    }
    expectSettled(scene, c);
  }
}

}  // namespace
}  // namespace qv::test
