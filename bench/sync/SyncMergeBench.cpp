// The contacts merge of the sync run at 1,000 and 10,000 contacts, beside the bare store writes it
// comes down to. Both sides start from the same store of N contacts (each about 300 bytes, with a
// prospect record and one child) and write N contacts in one store-wide transaction:
//   merge   syncContactDataWithMappings with N server contacts that match the local ones: the find of
//           the candidates, the merge of each contact (prospect record, children, qapsr hash) and one
//           replacement of all N documents
//   bare    one replacement of the same N merged documents, built before the clock starts
// Each iteration is rolled back untimed, so every iteration starts from the same store. Time is per
// contact.
//
// Run: build/bench/sync/bench_sync   (makes and removes its own temporary folder)

#include "backgroundsync/BackgroundSyncDataStore.h"
#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltCollection.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/FileKeychain.h"
#include "tests/support/TemporaryFolder.h"

#include "bench/sync/OneWorld.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace qv {
namespace {

Value contact(int id, const char* name) {
  return Value{{"prospectId", id},
               {"hasNewRecords", 0},
               {"qapsrHash", 100000},
               {"prospectRecord",
                {{"name", std::string(name) + " " + std::to_string(id)},
                 {"city", "Zürich"},
                 {"qualified", id % 3},
                 {"sale", id % 2},
                 {"notes", std::string(120, 'n')}}},
               {"prospectChildRecord", Value::array({Value{{"prospectChildId", id * 10}, {"name", "Léa"}}})}};
}

struct World {
  explicit World(int n) : size(n) {
    std::filesystem::create_directories(folder / "Documents");
    KovaltEnvironment environment;
    environment.keychain = std::make_shared<FileKeychain>(folder / "Keychains");
    environment.userDefaults = std::make_shared<UserDefaults>(folder / "defaults.json");
    environment.documentsFolder = folder / "Documents";
    facade = std::make_shared<Kovalt>(environment);
    store = std::make_unique<BackgroundSyncDataStore>(facade);
    if (!store->openWithUserId("bench", SecretString("bench password"))) throw std::runtime_error("open failed");
    contacts = facade->getCollectionWithName(BackgroundSyncDataStore::kContactData);
    Value local = Value::array();
    for (int id = 1; id <= n; ++id) local.push_back(contact(id, "Local"));
    contacts->addData(local, false, nullptr, nullptr);
    for (int id = 1; id <= n; ++id) server[id] = contact(id, "Server");
    // The documents the merge writes, for the bare side.
    auto rows = contacts->findAllWithOptions(nullptr, nullptr);
    for (auto& row : *rows) {
      Value json = row["json"];
      BackgroundSyncDataStore::updateContactInfo(server[json["prospectId"].get<int>()], json);
      merged.push_back(Value{{"_id", row["_id"]}, {"json", std::move(json)}});
    }
  }
  ~World() { facade->closeAllCollectionsAndReturnError(nullptr); }

  int size;
  test::TemporaryFolder folder;
  std::shared_ptr<Kovalt> facade;
  std::unique_ptr<BackgroundSyncDataStore> store;
  std::shared_ptr<KovaltCollection> contacts;
  SyncRecordsById server;
  Value merged = Value::array();
};

bench::OneWorld<World> worlds;

World& world(int n) { return worlds.forSize(n); }

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void runMerge(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    w.store->startSync();
    const auto start = Clock::now();
    if (!w.store->syncContactDataWithMappings({}, Value::array(), {}, w.server)) state.SkipWithError("merge failed");
    state.SetIterationTime(seconds(start));
    w.store->rollbackSync();
  }
  state.counters["seconds_per_contact"] = benchmark::Counter(static_cast<double>(state.iterations()) * w.size,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runBare(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    w.store->startSync();
    const auto start = Clock::now();
    auto replaced = w.contacts->replaceDocuments(w.merged, true, nullptr);
    if (!replaced || *replaced != w.size) state.SkipWithError("replace failed");
    state.SetIterationTime(seconds(start));
    w.store->rollbackSync();
  }
  state.counters["seconds_per_contact"] = benchmark::Counter(static_cast<double>(state.iterations()) * w.size,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(runMerge)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(runBare)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  return qv::bench::runBenchmarks(argc, argv, [] { qv::worlds.tearDown(); });
}
