// The sync run: readiness, the request built from a seeded store, the answer merged in one
// transaction (or refused whole, or rolled back), the listeners told, and two runs end to end over
// libcurl against the loopback adapter server.

#include "backgroundsync/BackgroundSyncAdapter.h"
#include "backgroundsync/BackgroundSyncSettings.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/Sqlite.h"
#include "platform/shell/CommandDelegate.h"
#include "platform/shell/PluginResult.h"
#include "tests/backgroundsync/SyncStoreFixture.h"
#include "tests/support/ExpectRaises.h"
#include "tests/support/LoopbackAdapterServer.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/RecordingTransport.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using DataStore = BackgroundSyncDataStore;
using Adapter = BackgroundSyncAdapter;

// The encrypted device key the adapters are given; the tests check it reaches the request and
// never the logs.
const std::string kEncryptedDeviceKey = "EDK-ZmFrZS1lbmNyeXB0ZWQta2V5";
// The run's clock: the app's, apart from the store's clock its rows are stamped with, so a time the run
// reads from any other clock shows.
constexpr Date kRunTime = Date::fromUnix(1'780'000'000);
// The same instant as kRunTime, in milliseconds; the request's build times must equal it, which
// shows they come from the app's clock.
constexpr std::int64_t kRunTimeMillis = 1'780'000'000'000;

// The readiness check answers yes: the steps behind it can be reached. Tests only.
class ReadySyncAdapter : public BackgroundSyncAdapter {
 public:
  using BackgroundSyncAdapter::BackgroundSyncAdapter;
  // Overriding only the readiness check lets the tests drive the rest of tryPerformSync, which the
  // app's own check never lets run.
  bool canSyncWithError(Error*) override { return true; }
};

// Records the listeners' answers.
class RecordingDelegate : public CommandDelegate {
 public:
  // Only the message is kept, so a test compares what the listeners were told with plain JSON.
  void sendPluginResult(const PluginResult& result, const std::string&) override {
    answers.push_back(result.message());
  }
  // Runs the block at once on the caller's thread, so any answer is recorded before the merge call
  // returns.
  void runInBackground(std::function<void()> block) override { block(); }
  const Value& settings() const override { return settings_; }
  std::shared_ptr<Plugin> getCommandInstance(const std::string&) override { return nullptr; }
  std::optional<std::filesystem::path> pathForResource(const std::string&) const override { return std::nullopt; }
  std::vector<Value> answers;

 private:
  Value settings_ = Value::object();
};

// The fetch results a run's handler received.
struct Fetch {
  // Each handler call appends here, so a run that answers twice, or not yet, shows as a vector
  // other than one element.
  std::vector<int> results;
  // The handler captures this Fetch by pointer, so the Fetch must outlive the run and any call
  // still outstanding.
  Adapter::FetchCompletionHandler handler() {
    return [this](int result) { results.push_back(result); };
  }
};

class BackgroundSyncAdapterTest : public SyncStoreFixture {
 protected:
  // The clock is set before any adapter is made, so every time the run reads falls on kRunTime.
  BackgroundSyncAdapterTest() {
    app.clock().set(kRunTime);
    // One listener is registered on the recording delegate, so a merge that tells the listeners
    // shows up in delegate.answers.
    listeners.registerSyncListener(
        "page", CommandRecord("cb1", "BackgroundSync", "registerSyncListener", Value::array()), &delegate);
  }

  // The options of an adapter calling through `client`, telling this test's listeners, with its
  // settings in the app's keychain and defaults and its times from the app's clock.
  Adapter::Options options(std::shared_ptr<ResourceClient> client) {
    // The options hold raw pointers to this fixture's listeners and app parts, so an adapter must
    // not outlive the fixture.
    return Adapter::Options{std::move(client), &listeners, app.keychainPointer(), app.defaultsPointer(),
                            app.clockPointer()};
  }
  // The settings the run keeps its running flag in.
  BackgroundSyncSettings settings() const {
    // Built on the same keychain and defaults as the adapter, so it reads the running flag the run
    // writes.
    return BackgroundSyncSettings({app.keychainPointer(), app.defaultsPointer()});
  }

  // An adapter ready to run against `client` on this test's store.
  std::unique_ptr<ReadySyncAdapter> readyAdapter(std::shared_ptr<ResourceClient> client) {
    // Sets the user id, encrypted key and store that a request needs;
    // NoRequestWithoutUserIdKeyAndStore removes them one at a time.
    auto adapter = std::make_unique<ReadySyncAdapter>(options(std::move(client)));
    adapter->setUserId(kSyncUser);
    adapter->setEncryptedDeviceKey(SecretString(kEncryptedDeviceKey));
    adapter->setDeviceKey(SecretString("device key"));
    adapter->setDataStore(store);
    return adapter;
  }
  // The client is built on the transport held at this moment; a test that replaces `transport`
  // must call this again afterwards.
  std::shared_ptr<ResourceClient> recordingClient() {
    ClientConfiguration configuration;
    // The sync procedure's path is appended to this base; the request test expects the full URL.
    configuration.serverURL = "https://sync.example/api";
    return std::make_shared<ResourceClient>(std::move(configuration), transport);
  }

  // The store as the web content leaves it before a sync: a device contact with a new child, a known
  // contact, a change-log entry, one new and one server appointment, one new and one edited note,
  // the sync-control document and an old team.
  void seedAsWebContent(const std::string& password = kSyncPassword) {
    // The password defaults to the sync password; an empty one leaves the file unencrypted.
    openStore(password);
    add(DataStore::kContactData, parsed(R"([
        {"prospectId": -100, "hasNewRecords": 1, "prospectRecord": {"name": "Zoë Ølsen"}, "qapsrHash": 100000,
         "prospectChildRecord": [{"prospectChildId": -1, "name": "Léa"}]},
        {"prospectId": 42, "hasNewRecords": 0, "prospectRecord": {"name": "Known"}, "qapsrHash": 100000}])"));
    // The change log stays dirty, as the web content leaves it; a merge is expected to empty it.
    add(DataStore::kDeltaStore, parsed(R"([{"keyID": "k1", "tableID": 1, "columnID": 2}])"));
    add(DataStore::kAppointments, parsed(R"([{"apptNbr": 900, "subject": "from the server"}])"));
    add(DataStore::kNotes, parsed(R"([{"noteNbr": 300, "text": "from the server"}])"));
    add(DataStore::kSyncControl, parsed(R"([{"lastProspectSyncDate": "2026-12-01T00:00:00.000000",
                                             "lastProspectTableSyncDate": "2026-12-01T00:00:00.000001"}])"));
    add(DataStore::kTeams, parsed(R"([{"agentID": "old"}])"));
    // Marking these clean makes the rows above server state, so only the rows added after this
    // count as new or edited.
    for (const char* name : {DataStore::kAppointments, DataStore::kNotes, DataStore::kSyncControl}) markAllClean(name);
    // The appointment points at the device contact -100 by a string id; after the merge it must
    // point at that contact's server number.
    add(DataStore::kAppointments, parsed(R"([{"apptNbr": -5, "prospectId": "-100", "recordIsNew": true,
                                             "subject": "Café à 10 h"}])"));
    add(DataStore::kNotes, parsed(R"([{"noteNbr": -7, "recordIsNew": true, "text": "À rappeler – 東京"}])"));
    Error error;
    // Replacing note 300 with the dirty flag on makes it an edited server note, dirty but not new,
    // next to the new note -7.
    ASSERT_TRUE(collection(DataStore::kNotes)
                    ->replaceDocuments(Value::array({Value{{"_id", idOf(DataStore::kNotes, "noteNbr", 300)},
                                                           {"json", {{"noteNbr", 300}, {"text", "edited here"}}}}}),
                                       true, &error));
  }

  // Checks the store holds what answer-merge.json makes of the seeded store.
  void expectMerged() {
    // The device contact -100 becomes 5123, keeps its name and renumbers its child. Its hash in
    // these expectations reads as 100000 plus one decimal digit per count (qualified 1,
    // appointment 2, proposal 0, sale 1, recruit 3 gives 112013).
    EXPECT_EQ(unordered(jsons(DataStore::kContactData)), unordered(parsed(R"([
        {"prospectId": 5123, "hasNewRecords": 0,
         "prospectRecord": {"name": "Zoë Ølsen", "qualified": 1, "appointment": 2, "proposal": 0, "sale": 1,
                            "recruit": 3},
         "qapsrHash": 112013, "prospectChildRecord": [{"prospectChildId": 61, "name": "Léa"}]},
        {"prospectId": 42, "hasNewRecords": 0, "prospectRecord": {"name": "Known", "qualified": 2, "sale": 1},
         "qapsrHash": 120010},
        {"prospectId": 777, "prospectRecord": {"name": "Новый клиент", "qualified": 0, "appointment": 0,
                                               "proposal": 0, "sale": 0, "recruit": 0}}])")));
    // The server appointment is untouched and the device one is renumbered to 1005, its contact
    // reference following to "5123".
    EXPECT_EQ(unordered(jsons(DataStore::kAppointments)), unordered(parsed(R"([
        {"apptNbr": 900, "subject": "from the server"},
        {"apptNbr": 1005, "prospectId": "5123", "subject": "Café à 10 h"}])")));
    EXPECT_EQ(unordered(jsons(DataStore::kNotes)), unordered(parsed(R"([
        {"noteNbr": 300, "text": "edited here"}, {"noteNbr": 3007, "text": "À rappeler – 東京"}])")));
    EXPECT_EQ(unordered(dirty(DataStore::kNotes)),
              unordered(parsed(R"([{"noteNbr": 3007, "text": "À rappeler – 東京"}])")))
        << "the note sent is done with; the one the merge wrote is dirty for the web content";
    EXPECT_EQ(unordered(jsons(DataStore::kTeams)), unordered(parsed(R"([{"agentID": "a1", "name": "Åsa"},
                                                                         {"agentID": "a2", "name": "李"}])")));
    // A successful merge empties the change log that went up with the request.
    EXPECT_TRUE(jsons(DataStore::kDeltaStore).empty());
    const Value control = jsons(DataStore::kSyncControl)[0];
    EXPECT_EQ(control["lastProspectSyncDate"], "2026-12-14T09:30:00.000005");
    EXPECT_EQ(control["lastMobileFNASyncDate"], "2026-12-14T09:30:00.000001");
    // The child-id list stamp is written with the run's clock, formatted as the settings format
    // sync dates.
    EXPECT_EQ(control[SyncControlRecord::kChildIdListSyncDateKey],
              BackgroundSyncSettings::syncDataFormatter().stringFromDate(kRunTime));
    // One successful merge tells the one registered listener once.
    ASSERT_EQ(delegate.answers.size(), 1u);
    EXPECT_EQ(delegate.answers[0], parsed(R"({"isSuccessful": true, "cacheAvailable": true,
                                             "cache": {"summary": "Résumé"}, "inMessageCache": true})"));
  }

  // Checks that nothing of an answer reached the seeded store.
  void expectUnmerged() {
    // The device contact still has its negative number, so no renumbering happened.
    EXPECT_EQ(jsons(DataStore::kContactData).size(), 2u);
    EXPECT_EQ(jsons(DataStore::kContactData)[0]["prospectId"], -100);
    EXPECT_EQ(unordered(dirty(DataStore::kAppointments)), unordered(parsed(R"([{"apptNbr": -5, "prospectId": "-100",
                                                                               "recordIsNew": true, "subject": "Café à 10 h"}])")));
    // Both the new note and the edited note are still dirty, so a later run sends them again.
    EXPECT_EQ(dirty(DataStore::kNotes).size(), 2u);
    EXPECT_EQ(jsons(DataStore::kTeams), parsed(R"([{"agentID": "old"}])"));
    EXPECT_EQ(jsons(DataStore::kDeltaStore).size(), 1u);
    // A merge that did not happen tells no listener.
    EXPECT_TRUE(delegate.answers.empty());
  }

  // The request a recorded procedure call carried: its single parameter, parsed.
  static Value requestOf(const std::optional<std::string>& body) {
    // The procedure body is a JSON array whose one element is the request, serialized as a string.
    Value parameters;
    EXPECT_TRUE(body && parseJSON(*body, &parameters));
    EXPECT_TRUE(parameters.is_array() && parameters.size() == 1 && parameters[0].is_string()) << parameters.dump();
    // A badly shaped body yields a null Value rather than throwing, so the expectations above
    // report it and the test goes on.
    return parameters.is_array() && !parameters.empty() && parameters[0].is_string()
               ? parsed(parameters[0].get<std::string>())
               : Value();
  }

  bool logsHold(const std::string& text) {
    // Searches every recorded log message; the run tests use it to prove the encrypted key is
    // never logged.
    for (const auto& record : logs.sink().records())
      if (record.message.find(text) != std::string::npos) return true;
    return false;
  }

  // The app's keychain, user defaults and clock, which the run's settings and times come from.
  TestEnvironment app;
  // Must be declared before `listeners`, which keeps its address from the constructor onward.
  RecordingDelegate delegate;
  BackgroundSyncListener listeners;
  // Replaced per case in AnswersThatAreNotMergedLeaveTheStoreAsItWas, so each case records exactly
  // one call.
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
};

// ---- Readiness and the entry --------------------------------------------------------------------------

TEST_F(BackgroundSyncAdapterTest, TheAppsAdapterIsNeverReadyAndAnswersNoDataAtOnce) {
  // Wraps the app's own readiness check to read the running flag while that check runs.
  class WatchingAdapter : public Adapter {
   public:
    using Adapter::Adapter;
    bool canSyncWithError(Error* error) override {
      // Reading the flag inside the check shows tryPerformSync sets it before checking readiness.
      flagWhileChecking = watched->loadSyncRunningFlag();
      return Adapter::canSyncWithError(error);
    }
    const BackgroundSyncSettings* watched = nullptr;
    bool flagWhileChecking = false;
  };
  const BackgroundSyncSettings watched = settings();
  WatchingAdapter adapter(options(recordingClient()));
  adapter.watched = &watched;
  adapter.setUserId(kSyncUser);
  adapter.setEncryptedDeviceKey(SecretString(kEncryptedDeviceKey));
  adapter.setDataStore(store);
  Fetch fetch;
  // The run is accepted (true) but answers kNoData at once because the app's check refuses.
  EXPECT_TRUE(adapter.tryPerformSync(fetch.handler()));
  EXPECT_EQ(fetch.results, std::vector<int>{Adapter::kNoData});
  // The flag was set during the check and is cleared again afterwards, and nothing was sent.
  EXPECT_TRUE(adapter.flagWhileChecking);
  EXPECT_FALSE(settings().loadSyncRunningFlag());
  EXPECT_EQ(transport->count(), 0u);
  Error error;
  // With no client the store check also answers no.
  EXPECT_FALSE(Adapter(options(nullptr)).canSyncStoreWithError(&error));
}

TEST_F(BackgroundSyncAdapterTest, AnAdapterWithoutTheAppsKeychainDefaultsOrClockIsRefused) {
  Adapter::Options noKeychain = options(recordingClient());
  noKeychain.keychain = nullptr;
  Adapter::Options noDefaults = options(recordingClient());
  noDefaults.userDefaults = nullptr;
  Adapter::Options noClock = options(recordingClient());
  noClock.clock = nullptr;
  // The first two reasons come from the settings the adapter builds and the third from the adapter
  // itself, so each part is checked in its own place.
  const std::vector<std::pair<Adapter::Options, std::string>> cases = {
      {noKeychain, "Background sync settings: Options.keychain is required"},
      {noDefaults, "Background sync settings: Options.userDefaults is required"},
      {noClock, "Background sync adapter: Options.clock is required"},
  };
  for (const auto& [adapterOptions, reason] : cases) {
    SCOPED_TRACE(reason);
    // Constructing alone must throw with exactly this reason text.
    expectRaisesReason<InvalidArgumentException>([&] { Adapter adapter(adapterOptions); }, reason);
  }
}

// The process's adapter exists only once main() has made it on the app's parts; a second set-up
// changes nothing.
TEST_F(BackgroundSyncAdapterTest, TheProcessAdapterIsMadeOnceOnTheAppsParts) {
  // Until setUpShared succeeds there is no instance, and asking for one throws instead of making
  // one.
  EXPECT_THROW(Adapter::sharedInstance(), std::logic_error);
  Adapter::Options noKeychain = options(recordingClient());
  noKeychain.keychain = nullptr;
  // A refused set-up throws and leaves no instance behind, as the next line checks.
  EXPECT_THROW(Adapter::setUpShared(noKeychain), InvalidArgumentException);
  EXPECT_THROW(Adapter::sharedInstance(), std::logic_error);
  ASSERT_TRUE(Adapter::setUpShared(options(recordingClient())));
  Adapter& shared = Adapter::sharedInstance();
  // A second set-up answers false and keeps the first instance, whatever options it is given.
  EXPECT_FALSE(Adapter::setUpShared(options(recordingClient())));
  EXPECT_EQ(&Adapter::sharedInstance(), &shared);
}

TEST_F(BackgroundSyncAdapterTest, NoRequestWithoutUserIdKeyAndStore) {
  seedAsWebContent();
  struct Case {
    const char* name;
    std::function<void(Adapter&)> unset;
  };
  const std::vector<Case> cases = {
      {"no user id", [](Adapter& a) { a.setUserId(""); }},
      {"no encrypted device key", [](Adapter& a) { a.setEncryptedDeviceKey(SecretString()); }},
      {"no data store", [](Adapter& a) { a.setDataStore(nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto adapter = readyAdapter(recordingClient());
    c.unset(*adapter);
    Fetch fetch;
    // Unlike an unready adapter, a missing value makes tryPerformSync answer false and the handler
    // kFailed.
    EXPECT_FALSE(adapter->tryPerformSync(fetch.handler()));
    EXPECT_EQ(fetch.results, std::vector<int>{Adapter::kFailed});
    EXPECT_EQ(transport->count(), 0u);
    // The running flag must be cleared on this early exit as well.
    EXPECT_FALSE(settings().loadSyncRunningFlag());
  }
  // Checked once after all cases: none of the refused runs touched the seeded store.
  expectUnmerged();
}

// ---- The request --------------------------------------------------------------------------------------

TEST_F(BackgroundSyncAdapterTest, RequestCarriesTheStoresChangesAndMarksNothingClean) {
  seedAsWebContent();
  auto adapter = readyAdapter(recordingClient());
  // The build times are expected to be the run's clock in milliseconds, both begin and end.
  const std::int64_t built = kRunTimeMillis;
  const auto request = adapter->buildSyncRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["userId"], kSyncUser);
  EXPECT_EQ((*request)["encryptedDeviceKey"], kEncryptedDeviceKey);
  const Value& data = (*request)["syncData"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  // Compared in order: the fixed sections come first, then the record sections, present only
  // because the seed has new records.
  EXPECT_EQ(keys, (std::vector<std::string>{"initialContactDataSync", "deltaUpdateRecord", "qapsrControlRecord",
                                            "syncTimes", "syncUploadControlRecord", "prospectRecord",
                                            "prospectChildRecord", "prospectApptRecord", "prospectNotesRecord"}));
  EXPECT_EQ(data["initialContactDataSync"], false);
  EXPECT_EQ(data["deltaUpdateRecord"], parsed(R"([{"keyID": "k1", "tableID": 1, "columnID": 2}])"));
  // One entry per contact that has a qapsr hash; both seeded contacts have one.
  EXPECT_EQ(data["qapsrControlRecord"].size(), 2u);
  // Only the device contact -100 sends its prospect record; the known contact 42 does not.
  EXPECT_EQ(data["prospectRecord"], parsed(R"([{"name": "Zoë Ølsen"}])"));
  EXPECT_EQ(data["prospectChildRecord"], parsed(R"([{"prospectChildId": -1, "name": "Léa"}])"));
  EXPECT_EQ(data["prospectApptRecord"][0]["apptNbr"], -5);
  // Only the new note -7 goes up; the edited server note 300 is dirty but not new, so it is not
  // sent.
  EXPECT_EQ(data["prospectNotesRecord"],
            parsed(R"([{"noteNbr": -7, "recordIsNew": true, "text": "À rappeler – 東京"}])"));
  EXPECT_EQ(data["syncTimes"],
            (Value{{"build", {{"client", {{"begin", built}, {"end", built}}}, {"hr", {{"begin", ""}, {"end", ""}}}}},
                   {"process", Adapter::initialSyncTimes(0)},
                   {"send", Adapter::initialSyncTimes(0)},
                   {"participants", Value::array({"sync.background.participant"})}}));
  // Dates absent from the control document go as "0001-01-01T00:00:00.000000"; the two seeded
  // dates are copied unchanged. With no child-list stamp in the seed, the list is asked for.
  EXPECT_EQ(data["syncUploadControlRecord"], parsed(R"({
      "syncVersion": 2, "returnProspectQapsrRecords": true, "returnMobileFNADeltaRecords": true,
      "returnProspectApptTableRecords": true, "returnProspectChildTableRecords": true,
      "returnProspectIDListRecords": true, "returnProspectNotesTableRecords": true,
      "returnProspectTableRecords": true, "returnTeamTabListRecords": true, "returnProspectChildIDList": true,
      "lastMobileFNASyncDate": "0001-01-01T00:00:00.000000",
      "lastProspectApptTableSyncDate": "0001-01-01T00:00:00.000000",
      "lastProspectChildTableSyncDate": "0001-01-01T00:00:00.000000",
      "lastProspectNotesTableSyncDate": "0001-01-01T00:00:00.000000",
      "lastProspectSyncDate": "2026-12-01T00:00:00.000000",
      "lastProspectTableSyncDate": "2026-12-01T00:00:00.000001"})"));
  // Building the request leaves every gathered row dirty; only a merged answer may clean them.
  EXPECT_EQ(dirty(DataStore::kAppointments).size(), 1u);
  EXPECT_EQ(dirty(DataStore::kNotes).size(), 2u);
}

// The child-id list's age is counted on the run's clock: a list made two days before the run's time is
// asked for again, one made an hour before it is not.
TEST_F(BackgroundSyncAdapterTest, TheRequestAsksForTheChildIdListByTheRunsClock) {
  openStore();
  // An empty control document, so the only date it holds is the one each case writes.
  add(DataStore::kSyncControl, Value::array({Value::object()}));
  const struct {
    const char* name;
    double listedBefore;  // seconds before the run's time
    bool required;
  } cases[] = {{"listed two days before", 2 * 86400, true}, {"listed an hour before", 3600, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncControlRecord control = store->getSyncControlRecord();
    control.controlRecord()[SyncControlRecord::kChildIdListSyncDateKey] =
        BackgroundSyncSettings::syncDataFormatter().stringFromDate(kRunTime.addingSeconds(-c.listedBefore));
    store->syncControlRecord(control);
    // A fresh adapter per case, so the request reads the stamp just written.
    const auto request = readyAdapter(recordingClient())->buildSyncRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["syncData"]["syncUploadControlRecord"]["returnProspectChildIDList"], c.required);
  }
}

TEST_F(BackgroundSyncAdapterTest, ARequestWithNothingNewHoldsOnlyTheFixedParts) {
  openStore();
  auto adapter = readyAdapter(recordingClient());
  const auto request = adapter->buildSyncRequest();
  ASSERT_TRUE(request);
  std::vector<std::string> keys;
  for (const auto& [key, value] : (*request)["syncData"].items()) keys.push_back(key);
  // With an empty store the record sections are left out altogether rather than sent empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"initialContactDataSync", "deltaUpdateRecord", "qapsrControlRecord",
                                            "syncTimes", "syncUploadControlRecord"}));
}

TEST_F(BackgroundSyncAdapterTest, TheRequestGoesAsTheOneParameterOfTheSyncProcedure) {
  seedAsWebContent();
  auto adapter = readyAdapter(recordingClient());
  Fetch fetch;
  // The call is still outstanding here: tryPerformSync has answered true and the handler has not
  // been called.
  EXPECT_TRUE(adapter->tryPerformSync(fetch.handler()));
  // The running flag is already cleared before the answer arrives.
  EXPECT_FALSE(settings().loadSyncRunningFlag()) << "clear while the call is outstanding";
  EXPECT_TRUE(fetch.results.empty());
  ASSERT_EQ(transport->count(), 1u);
  const auto sent = transport->sent()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://sync.example/api/adapters/SyncAdapter2/syncData");
  Value parameters;
  ASSERT_TRUE(parseJSON(*sent.body, &parameters));
  ASSERT_TRUE(parameters[0].is_string());
  // The request string is pretty-printed JSON, which the newline and indent before "syncData"
  // show.
  EXPECT_NE(parameters[0].get<std::string>().find("\n  \"syncData\""), std::string::npos) << "pretty-printed";
  EXPECT_EQ(requestOf(sent.body)["userId"], kSyncUser);

  // Answering the recorded call runs the merge and the handler within this statement.
  transport->answer(0, 200, fixtureText("answer-merge.json"));
  EXPECT_EQ(fetch.results, std::vector<int>{Adapter::kNewData});
  expectMerged();
  EXPECT_FALSE(logsHold(kEncryptedDeviceKey));
}

// ---- The answer ---------------------------------------------------------------------------------------

TEST_F(BackgroundSyncAdapterTest, AnswersThatAreNotMergedLeaveTheStoreAsItWas) {
  struct Case {
    const char* name;
    std::function<void(RecordingTransport&)> answer;
  };
  const std::vector<Case> cases = {
      {"the call failed", [](RecordingTransport& t) { t.fail(0, "Connection refused"); }},
      {"an HTTP error", [](RecordingTransport& t) { t.answer(0, 503, fixtureText("answer-merge.json")); }},
      {"not JSON", [](RecordingTransport& t) { t.answer(0, 200, "<html>maintenance</html>"); }},
      {"JSON but not an object", [](RecordingTransport& t) { t.answer(0, 200, "[1, 2]"); }},
      {"a failure reported by the server",
       [](RecordingTransport& t) { t.answer(0, 200, fixtureText("answer-failed.json")); }},
      {"a section of the wrong kind",
       [](RecordingTransport& t) { t.answer(0, 200, fixtureText("answer-malformed.json")); }},
  };
  // Seeded once: each case starts from the store the last one left, which expectUnmerged has just
  // shown untouched.
  seedAsWebContent();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced before readyAdapter so this case's client records on a transport with no earlier
    // calls.
    transport = std::make_shared<RecordingTransport>();
    auto adapter = readyAdapter(recordingClient());
    Fetch fetch;
    ASSERT_TRUE(adapter->tryPerformSync(fetch.handler()));
    ASSERT_EQ(transport->count(), 1u);
    c.answer(*transport);
    EXPECT_EQ(fetch.results, std::vector<int>{Adapter::kNoData});
    expectUnmerged();
  }
}

TEST_F(BackgroundSyncAdapterTest, SubstituteResultsAreMergedWithoutACallAndAnswerNewData) {
  seedAsWebContent();
  auto adapter = readyAdapter(recordingClient());
  // Substitute results take the place of the network call: no request is sent and the results
  // merge as an answer would.
  adapter->setMockResults(BackgroundSyncResults(fixtureJSON("answer-merge.json")));
  Fetch fetch;
  EXPECT_TRUE(adapter->tryPerformSync(fetch.handler()));
  EXPECT_EQ(fetch.results, std::vector<int>{Adapter::kNewData});
  EXPECT_EQ(transport->count(), 0u);
  expectMerged();

  // A second adapter on the merged store, given a failed answer.
  auto failing = readyAdapter(recordingClient());
  failing->setMockResults(BackgroundSyncResults(fixtureJSON("answer-failed.json")));
  Fetch second;
  EXPECT_TRUE(failing->tryPerformSync(second.handler()));
  EXPECT_EQ(second.results, std::vector<int>{Adapter::kNoData});
  // The two teams from the first merge survive, so a failed answer merges nothing.
  EXPECT_EQ(jsons(DataStore::kTeams).size(), 2u) << "a failed answer would have emptied the teams";
}

TEST_F(BackgroundSyncAdapterTest, AFailingNoteMergeRollsTheWholeMergeBack) {
  // The store test needs a plain SQLite file it can open with a second connection.
  seedAsWebContent("");  // unencrypted, so the test can reach the file behind the store's back
  auto adapter = readyAdapter(recordingClient());
  // A request is built first so the merge below has a gathered request to follow, as in a real
  // run.
  ASSERT_TRUE(adapter->buildSyncRequest());
  SqliteConnection behind;
  ASSERT_TRUE(behind.open((world.storeFile(kSyncUser)).string()).ok());
  // Dropping the notes table makes the note step of the merge fail after the earlier steps have
  // run.
  ASSERT_TRUE(behind.exec("DROP TABLE \"prospectNotes\"").ok()) << behind.lastErrorMessage();

  // The merge answers false and every step before the failing one must be rolled back too.
  EXPECT_FALSE(adapter->handleSyncResults(BackgroundSyncResults(fixtureJSON("answer-merge.json"))));
  // The sync started for the merge is ended even though it failed.
  EXPECT_FALSE(store->isSyncInProgress());
  EXPECT_EQ(jsons(DataStore::kContactData).size(), 2u);
  EXPECT_EQ(jsons(DataStore::kContactData)[0]["prospectId"], -100);
  EXPECT_EQ(dirty(DataStore::kAppointments).size(), 1u) << "the appointment sent stays dirty";
  EXPECT_EQ(jsons(DataStore::kTeams), parsed(R"([{"agentID": "old"}])"));
  EXPECT_EQ(jsons(DataStore::kDeltaStore).size(), 1u);
  EXPECT_TRUE(delegate.answers.empty());
}

TEST_F(BackgroundSyncAdapterTest, AnAnswerWithoutIdListsEmptiesAppointmentsAndNotes) {
  seedAsWebContent();
  auto adapter = readyAdapter(recordingClient());
  // An answer with no record sections: the appointments, notes and teams are emptied, and the
  // child-id list stamp is still written.
  EXPECT_TRUE(adapter->handleSyncResults(
      BackgroundSyncResults(parsed(R"({"prospectChildValidIds": {}, "syncControlRecord": {}})"))));
  EXPECT_TRUE(jsons(DataStore::kAppointments).empty());
  EXPECT_TRUE(jsons(DataStore::kNotes).empty());
  EXPECT_TRUE(jsons(DataStore::kTeams).empty());
  EXPECT_EQ(jsons(DataStore::kContactData)[0]["prospectChildRecord"].size(), 1u) << "an empty list removes no child";
  EXPECT_TRUE(jsons(DataStore::kSyncControl)[0].contains(SyncControlRecord::kChildIdListSyncDateKey));
  // Emptying collections alone does not tell the listeners.
  EXPECT_TRUE(delegate.answers.empty()) << "no contact was merged";
}

TEST_F(BackgroundSyncAdapterTest, AResponseWithNonAsciiTextParsesInFull) {
  const std::string text = fixtureText("answer-merge.json");
  HttpResponse raw;
  raw.status = 200;
  raw.body = text;
  // The body holds multibyte UTF-8; parsing must keep every character, as the comparison with the
  // fixture's own parse shows.
  const auto answer = Adapter::getMutableResponseJSON(ResourceResponse(raw));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["teamTabAgentInfoRecord"]["data"][1][1], "李");
  EXPECT_EQ(jsonText(*answer), jsonText(fixtureJSON("answer-merge.json")));
  // Cutting the body in half leaves invalid JSON, which answers empty instead of a partial object.
  raw.body = text.substr(0, text.size() / 2);
  EXPECT_FALSE(Adapter::getMutableResponseJSON(ResourceResponse(raw)));
}

// ---- End to end over libcurl ------------------------------------------------------------------------

class BackgroundSyncRunTest : public BackgroundSyncAdapterTest {
 protected:
  // Runs one sync and the main loop until its handler is answered.
  std::vector<int> run(Adapter& adapter) {
    Fetch fetch;
    // Over libcurl the call finishes on the main loop, so the handler has not run when
    // tryPerformSync returns.
    EXPECT_TRUE(adapter.tryPerformSync(fetch.handler()));
    // Turns the main loop until the handler is called, giving up after its limit of 30; a run that
    // never answers fails here.
    EXPECT_TRUE(MainLoop::main().runUntil([&] { return !fetch.results.empty(); }, 30)) << "the run never ended";
    return fetch.results;
  }

  LoopbackAdapterServer server;
};

TEST_F(BackgroundSyncRunTest, ASuccessfulRunMergesTheServersAnswer) {
  seedAsWebContent();
  // The loopback server answers the sync procedure with the same fixture the recording tests use.
  server.scriptSyncAnswerFile(std::filesystem::path(QV_SYNC_FIXTURES) / "answer-merge.json");
  auto adapter = readyAdapter(loopbackClient(server));

  EXPECT_EQ(run(*adapter), std::vector<int>{Adapter::kNewData});
  const auto calls = server.requests(AdapterExchange::Procedure);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/adapters/SyncAdapter2/syncData");
  // The request the server received is parsed exactly as the recorded one is, so both transports
  // carry the same shape.
  const Value request = requestOf(calls[0].body);
  EXPECT_EQ(request["encryptedDeviceKey"], kEncryptedDeviceKey);
  EXPECT_EQ(request["syncData"]["prospectNotesRecord"][0]["text"], "À rappeler – 東京");
  expectMerged();
  EXPECT_FALSE(logsHold(kEncryptedDeviceKey));
}

TEST_F(BackgroundSyncRunTest, AFailedRunLeavesTheRecordsToBeSentAgain) {
  seedAsWebContent();
  // The procedure answers with HTTP 500, so the first run must fail and merge nothing.
  server.scriptReply(AdapterExchange::Procedure, ScriptedReply{500, R"({"error": "down"})"});
  auto adapter = readyAdapter(loopbackClient(server));

  // Still answers kNoData, not kFailed: the run itself was made and the server refused it.
  EXPECT_EQ(run(*adapter), std::vector<int>{Adapter::kNoData});
  expectUnmerged();

  server.scriptSyncAnswerFile(std::filesystem::path(QV_SYNC_FIXTURES) / "answer-merge.json");
  // The same adapter runs again once the server answers properly.
  EXPECT_EQ(run(*adapter), std::vector<int>{Adapter::kNewData});
  const auto calls = server.requests(AdapterExchange::Procedure);
  ASSERT_EQ(calls.size(), 2u);
  const Value first = requestOf(calls[0].body)["syncData"];
  const Value second = requestOf(calls[1].body)["syncData"];
  // The second request repeats the first's appointments and notes, since the failed run cleaned
  // none of them.
  EXPECT_EQ(second["prospectApptRecord"], first["prospectApptRecord"]);
  EXPECT_EQ(second["prospectNotesRecord"], first["prospectNotesRecord"]);
  EXPECT_EQ(second["prospectApptRecord"].size(), 1u);
  expectMerged();
  EXPECT_FALSE(logsHold(kEncryptedDeviceKey));
}

}  // namespace
}  // namespace qv::test
