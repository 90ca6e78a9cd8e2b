// The store's adapter sync of N documents (1,000 and 10,000) beside the wire it rides on. One
// loopback adapter (keep-alive on) and one client (the real transport) serve both sides of each pair:
//   up/store     sync() of a collection holding N dirty adds: N POSTs, each confirmation written back
//                (remote id and revision, marked clean); done once every push has been reported
//   up/wire      the same N POSTs (same URL, query and add texts) sent through the same client,
//                nothing stored; done once every answer has come
//   down/store   syncDownstream() of an empty collection while the adapter holds N documents: one
//                POST whose reply names all N as new, applied to the store; done once it is reported
//   down/wire    the same POST through the same client; done once its reply has come
//   down/inserts the N documents of that reply as it stores them (remote id and revision included)
//                added to the empty collection with one addData() call, one transaction: what the
//                reply costs the store beyond reading it, its sequence id and the wire
// Untimed between iterations: the dirty documents are put back (up) or the collection emptied and
// its stored sequence id removed (down: each exchange is then the collection's first, as when a
// new device fetches everything). Time is per run of N documents; "connections" counts the
// adapter's connections per request of the timed part.
//
// Run: build/bench/sync/bench_sync_wire   (makes and removes its own temporary folder)

#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltCollection.h"
#include "platform/client/ClientConfiguration.h"
#include "platform/client/CurlTransport.h"
#include "platform/client/ResourceClient.h"
#include "platform/client/ResourceRequest.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/FileKeychain.h"
#include "tests/support/LoopbackAdapterServer.h"
#include "tests/support/TemporaryFolder.h"

#include "bench/sync/OneWorld.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

constexpr char kAdapter[] = "KovaltRemoteSync";
constexpr char kOutbox[] = "outbox";  // pushed upstream
constexpr char kInbox[] = "inbox";    // fetched downstream
constexpr double kPatience = 600;     // seconds a run may take before it counts as failed

Value document(int i) {
  return Value{{"name", "person " + std::to_string(i)},
               {"city", "Zürich"},
               {"age", 20 + i % 60},
               {"notes", std::string(80, static_cast<char>('a' + i % 26))}};
}

// One store with one collection under a sync policy, on the shared client.
struct Store {
  Store(const std::filesystem::path& home, const char* name, int policy, std::shared_ptr<ResourceClient> client) {
    std::filesystem::create_directories(home / "Documents");
    KovaltEnvironment environment;
    environment.keychain = std::make_shared<FileKeychain>(home / "Keychains");
    environment.userDefaults = defaults = std::make_shared<UserDefaults>(home / "defaults.json");
    environment.documentsFolder = home / "Documents";
    environment.resourceClient = std::move(client);
    facade = std::make_shared<Kovalt>(environment);
    collection = std::make_shared<KovaltCollection>(name);
    collection->setSearchFields(Value{{"name", "string"}});
    KovaltOpenOptions options;
    options.username = "bench";
    options.password = SecretString("bench password");
    options.syncPolicy = policy;
    options.syncAdapterPath = kAdapter;
    if (!facade->openCollections({collection}, options, nullptr,
                                 [this](bool success, const std::string&) { (success ? succeeded : failed)++; }))
      throw std::runtime_error("open failed");
  }
  ~Store() { facade->closeAllCollectionsAndReturnError(nullptr); }

  // Runs the main loop until `count` reports in all have come; false when that took too long.
  bool waitForReports(std::size_t count) {
    return MainLoop::main().runUntil([&] { return succeeded + failed >= count; }, kPatience);
  }

  std::shared_ptr<UserDefaults> defaults;
  std::shared_ptr<Kovalt> facade;
  std::shared_ptr<KovaltCollection> collection;
  std::size_t succeeded = 0;
  std::size_t failed = 0;
};

struct World {
  explicit World(int n) : size(n) {
    ClientConfiguration configuration;
    configuration.serverURL = server.baseURL();
    client = std::make_shared<ResourceClient>(std::move(configuration), std::make_shared<CurlTransport>());
    for (int i = 0; i < n; ++i) documents.push_back(document(i));
    for (int i = 0; i < n; ++i) {
      const test::RemoteDocument remote = server.putDocument(kInbox, document(i));
      Value row{{"_remote_id", remote.id}, {"_remote_rev", remote.rev}};
      for (const auto& [key, value] : remote.json.items()) row[key] = value;
      remoteRows.push_back(std::move(row));
    }
    up = std::make_unique<Store>(folder / "up", kOutbox, 1, client);
    down = std::make_unique<Store>(folder / "down", kInbox, 0, client);
    // The downstream open fetches once by itself.
    if (!down->waitForReports(1) || down->failed) throw std::runtime_error("the first downstream sync failed");
  }
  ~World() {
    // The stores and the client (whose transport holds the connections) go before the adapter, so
    // that it does not wait for their idle connections.
    up.reset();
    down.reset();
    client.reset();
  }

  int size;
  test::TemporaryFolder folder;
  test::LoopbackAdapterServer server{test::LoopbackAdapterServer::Options{.keepAlive = true, .keepAliveTimeout = std::chrono::seconds(60)}};
  std::shared_ptr<ResourceClient> client;
  Value documents = Value::array();
  Value remoteRows = Value::array();  // the adapter's documents as a downstream reply stores them
  std::unique_ptr<Store> up;
  std::unique_ptr<Store> down;
};

bench::OneWorld<World> worlds;

World& world(int n) { return worlds.forSize(n); }

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Per iteration: how many connections the adapter saw for how many requests.
struct Connections {
  explicit Connections(test::LoopbackAdapterServer& server) : server(server), before(server.connections()) {}
  void finish(benchmark::State& state, std::size_t requests) const {
    state.counters["connections"] = benchmark::Counter(
        static_cast<double>(server.connections() - before) / static_cast<double>(requests * state.iterations()));
  }
  test::LoopbackAdapterServer& server;
  std::size_t before;
};

void upStore(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  Store& store = *w.up;
  const Connections connections(w.server);
  for (auto _ : state) {
    state.PauseTiming();
    store.collection->set_syncPolicy(2);  // added dirty without being pushed yet
    store.collection->clearCollectionWithError(nullptr);
    store.collection->addData(w.documents, true, nullptr, nullptr);
    store.collection->set_syncPolicy(1);
    w.server.clearRequests();
    store.succeeded = store.failed = 0;
    state.ResumeTiming();

    const auto start = Clock::now();
    store.collection->sync();
    const bool done = store.waitForReports(static_cast<std::size_t>(w.size));
    state.SetIterationTime(seconds(start));
    if (!done || store.failed != 0 || store.collection->countAllDirtyDocumentsWithError(nullptr) != 0)
      state.SkipWithError("the pushes were not all confirmed");
  }
  connections.finish(state, static_cast<std::size_t>(w.size));
}

void upWire(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  std::vector<Value> bodies;
  for (const auto& json : w.documents) bodies.push_back(Value{{"json", KovaltCollection::syncAddText(json)}});
  const Connections connections(w.server);
  for (auto _ : state) {
    state.PauseTiming();
    w.server.clearRequests();
    std::size_t answered = 0;
    std::size_t failed = 0;
    state.ResumeTiming();

    const auto start = Clock::now();
    for (const auto& body : bodies) {
      ResourceRequest request(std::string("/adapters/") + kAdapter + "/", ResourceRequest::Method::Post, w.client);
      request.setQueryParameter(kOutbox, "db_name");
      request.sendWithJSON(body, [&](const ResourceResponse&, const std::optional<Error>& error) {
        ++answered;
        if (error) ++failed;
      });
    }
    const bool done = MainLoop::main().runUntil([&] { return answered == bodies.size(); }, kPatience);
    state.SetIterationTime(seconds(start));
    if (!done || failed != 0) state.SkipWithError("the requests were not all answered");
  }
  connections.finish(state, bodies.size());
}

void downStore(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  Store& store = *w.down;
  const std::string expected = "{deletedDocs : 0,newDocs : " + std::to_string(w.size) + ",modifiedDocs : 0}";
  std::string report;
  store.collection->set_completionHandler([&](bool success, const std::string& message) {
    (success ? store.succeeded : store.failed)++;
    report = message;
  });
  const Connections connections(w.server);
  for (auto _ : state) {
    state.PauseTiming();
    store.collection->clearCollectionWithError(nullptr);
    store.defaults->removeObjectForKey(KovaltCollection::downstreamSequenceIdKey(kInbox));
    w.server.clearRequests();
    store.succeeded = store.failed = 0;
    state.ResumeTiming();

    const auto start = Clock::now();
    store.collection->syncDownstream();
    const bool done = store.waitForReports(1);
    state.SetIterationTime(seconds(start));
    if (!done || report != expected || store.collection->countAllDocumentsAndReturnError(nullptr) != w.size)
      state.SkipWithError("the reply was not applied");
  }
  connections.finish(state, 1);
}

void downWire(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  const Connections connections(w.server);
  for (auto _ : state) {
    state.PauseTiming();
    w.server.clearRequests();
    bool answered = false;
    std::optional<Error> failure;
    std::size_t bytes = 0;
    state.ResumeTiming();

    const auto start = Clock::now();
    ResourceRequest request(std::string("/adapters/") + kAdapter + "/modifications/", ResourceRequest::Method::Post,
                            w.client);
    request.setQueryParameter(kInbox, "db_name");
    request.setQueryParameter("0", "seqid");
    request.sendWithJSON(Value{{"json", "[]"}}, [&](const ResourceResponse& response, const std::optional<Error>& error) {
      answered = true;
      failure = error;
      bytes = response.responseText().size();
    });
    const bool done = MainLoop::main().runUntil([&] { return answered; }, kPatience);
    state.SetIterationTime(seconds(start));
    if (!done || failure || bytes == 0) state.SkipWithError("the reply did not come");
  }
  connections.finish(state, 1);
}

void downInserts(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  Store& store = *w.down;
  for (auto _ : state) {
    state.PauseTiming();
    store.collection->clearCollectionWithError(nullptr);
    state.ResumeTiming();

    const auto start = Clock::now();
    const std::int64_t stored = store.collection->addData(w.remoteRows, false, nullptr, nullptr);
    state.SetIterationTime(seconds(start));
    if (stored != w.size) state.SkipWithError("the documents were not stored");
  }
}

BENCHMARK(upStore)->Name("up/store")->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(upWire)->Name("up/wire")->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(downStore)->Name("down/store")->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(downWire)->Name("down/wire")->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(downInserts)->Name("down/inserts")->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  return qv::bench::runBenchmarks(argc, argv, [] { qv::worlds.tearDown(); });
}
