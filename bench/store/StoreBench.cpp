// The document store at 1,000, 10,000 and 100,000 documents, each operation run through the public
// face (a KovaltCollection), through the SQL layer (KovaltSQLLite) and, in the same run, as bare
// SQLCipher statements doing the same work.
//
// Documents are about 300 bytes with three search fields (name, city, age); a city is shared by 100
// documents, so a find by city answers about 100. Every file is keyed with the same raw 256-bit key
// and made by the store's own provisioning (same table, same search indexes); the bare connection,
// opened and keyed through the SQLite layer, then runs exactly the statement texts the SQL layer runs
// (recorded from it as it did each operation once: the page cache setting, the transaction and the
// row statements), each prepared once and reused, with plain values bound (no index value encoding,
// no result rows as Values). The JSON text
// of a written document is made on every side (Value::dump on the bare one), and every side parses
// the documents it finds (the SQL layer answers them as bytes, the collection parses them itself).
// Operations:
//   add          1,000 documents in one transaction (time per document); taken out again untimed
//   find by id   one document by its _id
//   replace      100 documents with change tracking in one transaction (read the state, write;
//                time per document)
//   remove       100 documents added with change tracking, so removed for good (find it, read its
//                operation, delete it), in one transaction (time per document); added again untimed
//   find by city about 100 documents by an equal match on a search field
//   count        the documents present
//   find parts   ten documents by a find of ten query parts, one id each
//   count parts  the count of those ten parts
// The memory column is the connection's page cache in use after the run (the engine's own count);
// the process's peak resident size is printed with the summary.
//
// Calls over many documents (call_*): one collection call over 10,000 documents of a 10,000-document
// file, beside the same statements on the bare side in one transaction: add (store), replace,
// change (find by a search field, then replace, per item), remove by {"_id"} queries (what the
// bridge's remove sends) and by ids, and mark clean. What a call changed is put back untimed.
//
// Sides are columns: a side is a class with the eight operations (BareSide, SqlSide, CollectionSide), registered in
// registerSide(); the summary table prints one time column per side and each side's ratio to bare.
//
// Run: build/bench/store/bench_store   (makes and removes its own temporary folder; about three minutes)

#include "bench/store/BareStore.h"

#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltQueue.h"
#include "Features/Kovalt/Storage/KovaltSQLLite.h"
#include "platform/security/FileKeychain.h"
#include "tests/support/TemporaryFolder.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace {

using namespace bench;  // the sides and documents of BareStore.h

constexpr int kAddBatch = 1000;
constexpr int kHitsPerCity = 100;

class CollectionSide {
 public:
  static constexpr const char* kName = "collection";
  explicit CollectionSide(const std::filesystem::path& folder) : kovalt_(environmentIn(folder)) {
    collection_ = std::make_shared<KovaltCollection>(kCollection);
    collection_->setSearchField("name", 4);
    collection_->setSearchField("city", 4);
    collection_->setSearchField("age", 2);
    KovaltOpenOptions options;
    options.username = "collection";
    options.password = SecretString("bench password");
    Error error;
    check(kovalt_.openCollections({collection_}, options, &error), "collection set-up");
  }
  void begin() { check(kovalt_.startTransactionAndReturnError(nullptr), "begin"); }
  void commit() { check(kovalt_.commitTransactionAndReturnError(nullptr), "commit"); }
  std::int64_t add(const Doc& d) {
    if (collection_->addData(Value::array({d.json}), true, nullptr, nullptr) != 1) return -1;
    return nextId_++;
  }
  bool findById(std::int64_t id) {
    auto rows = collection_->findWithIds(Value::array({id}), nullptr, nullptr);
    return rows && rows->size() == 1;
  }
  bool replace(std::int64_t id, const Doc& d) {
    auto replaced = collection_->replaceDocuments(Value::array({{{"_id", id}, {"json", d.json}}}), true, nullptr);
    return replaced && *replaced == 1;
  }
  bool remove(std::int64_t id) { return collection_->removeWithIds(Value::array({id}), true, nullptr) == 1; }
  std::size_t findByCity(const std::string& city) {
    KovaltQueryPart part;
    part.searchFieldEqual("city", city);
    auto rows = collection_->findWithQueryParts({part}, nullptr, nullptr);
    return rows ? rows->size() : 0;
  }
  std::int64_t count() { return collection_->countAllDocumentsAndReturnError(nullptr).value_or(-1); }
  std::size_t findParts(std::span<const std::int64_t> ids) {
    auto rows = collection_->findWithQueryParts(idParts(ids), nullptr, nullptr);
    return rows ? rows->size() : 0;
  }
  std::int64_t countParts(std::span<const std::int64_t> ids) {
    const std::vector<KovaltQueryPart> parts = idParts(ids);
    return collection_->countWithQueryParts(&parts, nullptr).value_or(-1);
  }
  void removeFrom(std::int64_t firstId) {
    Value ids = Value::array();
    for (std::int64_t id = firstId; id < nextId_; ++id) ids.push_back(id);
    check(collection_->removeWithIds(ids, false, nullptr) == static_cast<std::int64_t>(ids.size()), "clean-up");
  }
  std::int64_t cacheBytes() { return kovalt_.state()->currentQueue()->sqlLayer()->dbMgr()->pageCacheBytes(); }

  // One call over many documents each.
  std::int64_t addAll(const Value& jsons) {
    const std::int64_t first = nextId_;
    if (collection_->addData(jsons, true, nullptr, nullptr) != static_cast<std::int64_t>(jsons.size())) return -1;
    nextId_ += static_cast<std::int64_t>(jsons.size());
    return first;
  }
  bool replaceAll(const Value& documents) {
    auto replaced = collection_->replaceDocuments(documents, true, nullptr);
    return replaced && *replaced == static_cast<std::int64_t>(documents.size());
  }
  bool changeAll(const Value& items) {
    return collection_->changeData(items, Value::array({"name"}), false, true, nullptr) ==
           static_cast<std::int64_t>(items.size());
  }
  bool removeAllByQueries(const Value& queries) {
    return collection_->_removeWithQueries(queries, true, KovaltMatch::Exact, nullptr) ==
           static_cast<std::int64_t>(queries.size());
  }
  bool removeAllByIds(const Value& ids) {
    return collection_->removeWithIds(ids, true, nullptr) == static_cast<std::int64_t>(ids.size());
  }
  bool markAllClean(const Value& documents) {
    return collection_->markDocumentsClean(documents, nullptr) == static_cast<std::int64_t>(documents.size());
  }
  // Untimed restores, past the public face.
  void deleteFrom(std::int64_t firstId) {
    check(kovalt_.state()->currentQueue()->sqlLayer()->dbMgr()->execute(kDeleteFrom, {firstId}), "clean-up");
  }
  void markAllAdded() {
    check(kovalt_.state()->currentQueue()->sqlLayer()->dbMgr()->execute(kAllAddedAgain), "dirty again");
  }

 private:
  static KovaltEnvironment environmentIn(const std::filesystem::path& folder) {
    KovaltEnvironment environment;
    environment.keychain = std::make_shared<FileKeychain>(folder / "Keychains");
    environment.userDefaults = std::make_shared<UserDefaults>(folder / "defaults.json");
    environment.documentsFolder = folder;
    return environment;
  }

  Kovalt kovalt_;
  std::shared_ptr<KovaltCollection> collection_;
  std::int64_t nextId_ = 1;
};

// ---- One size at a time: both files filled once, reused by every operation of that size ---------

template <class Side>
struct Filled {
  Filled(const std::filesystem::path& folder, int n, int cities) : side(folder) {
    side.begin();
    for (int i = 0; i < n; ++i) {
      const std::int64_t id = side.add(makeDoc(i, cities));
      check(id > 0, "fill");
      ids.push_back(id);
    }
    side.commit();
  }
  Side side;
  std::vector<std::int64_t> ids;  // the documents present
};

struct World {
  explicit World(int n)
      : size(n),
        cities(std::max(1, n / kHitsPerCity)),
        bare(folder.path(), n, cities),
        sql(folder.path(), n, cities),
        collection(folder.path(), n, cities) {
    for (int i = 0; i < kAddBatch; ++i) batch.push_back(makeDoc(n + i, cities));
  }
  template <class Side>
  Filled<Side>& get();

  int size;
  int cities;
  test::TemporaryFolder folder;
  Filled<BareSide> bare;
  Filled<SqlSide> sql;
  Filled<CollectionSide> collection;
  std::vector<Doc> batch;  // documents that the add and remove runs write
};
template <>
Filled<BareSide>& World::get<BareSide>() {
  return bare;
}
template <>
Filled<SqlSide>& World::get<SqlSide>() {
  return sql;
}
template <>
Filled<CollectionSide>& World::get<CollectionSide>() {
  return collection;
}

// The world in use (one size's files and caches at a time), made by the first benchmark of its size and
// torn down by tearDownWorlds() in main(): a world left to the exit's destructors would close its store
// after the loggers and queues it still uses are gone.
std::unique_ptr<World> currentWorld;

void tearDownCallWorld();  // with the call benchmarks below

World& world(int n) {
  if (!currentWorld || currentWorld->size != n) {
    tearDownCallWorld();
    currentWorld.reset();
    currentWorld = std::make_unique<World>(n);
  }
  return *currentWorld;
}

// ---- Calls over many documents: both files of kCallDocuments documents, added with change tracking --

constexpr int kCallDocuments = 10000;

struct CallWorld {
  CallWorld()
      : cities(kCallDocuments / kHitsPerCity),
        bare(folder.path(), kCallDocuments, cities),
        collection(folder.path(), kCallDocuments, cities) {
    storedJsons = Value::array();
    for (int i = 0; i < kCallDocuments; ++i) {
      stored.push_back(makeDoc(i, cities));
      storedJsons.push_back(stored.back().json);
      // The same search values (name, city, age), other content: what a replace or change writes.
      Doc d = stored.back();
      d.json["notes"] = "changed " + std::to_string(i);
      changed.push_back(std::move(d));
    }
  }
  // The collection's ids as documents of one call.
  Value collectionIds() const {
    Value ids = Value::array();
    for (std::int64_t id : collection.ids) ids.push_back(id);
    return ids;
  }

  int cities;
  test::TemporaryFolder folder;
  Filled<BareSide> bare;
  Filled<CollectionSide> collection;
  std::vector<Doc> stored;   // what the files hold, in id order
  Value storedJsons;         // the same as one call's documents
  std::vector<Doc> changed;  // the stored documents with other content
};

// The call world in use; like currentWorld, torn down by tearDownWorlds(). Only one of the two lives
// at a time.
std::unique_ptr<CallWorld> currentCallWorld;

void tearDownCallWorld() { currentCallWorld.reset(); }

CallWorld& callWorld() {
  if (!currentCallWorld) {
    currentWorld.reset();
    currentCallWorld = std::make_unique<CallWorld>();
  }
  return *currentCallWorld;
}

void tearDownWorlds() {
  currentCallWorld.reset();
  currentWorld.reset();
}

// ---- Operations ----------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double maxRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

template <class Side>
void finish(benchmark::State& state, Filled<Side>& f, int opsPerIteration) {
  state.counters["ops"] = opsPerIteration;
  state.counters["cache_MiB"] = static_cast<double>(f.side.cacheBytes()) / (1024.0 * 1024.0);
  state.counters["rss_MiB"] = maxRssMiB();
}

template <class Side>
void runAdd(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  auto& f = w.get<Side>();
  for (auto _ : state) {
    const auto start = Clock::now();
    f.side.begin();
    std::int64_t first = 0;
    for (const Doc& d : w.batch) {
      const std::int64_t id = f.side.add(d);
      if (id <= 0) state.SkipWithError("add failed");
      if (!first) first = id;
    }
    f.side.commit();
    state.SetIterationTime(seconds(start));
    f.side.removeFrom(first);
  }
  finish(state, f, kAddBatch);
}

template <class Side>
void runFindById(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  auto& f = w.get<Side>();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::int64_t id = f.ids[(i++ * 7919) % f.ids.size()];
    const auto start = Clock::now();
    if (!f.side.findById(id)) state.SkipWithError("not found");
    state.SetIterationTime(seconds(start));
  }
  finish(state, f, 1);
}

// Replace and remove run in batches inside a transaction: one at a time each would wait for the disk
// (the journal is synced at every commit), which says nothing about either side's own work.
constexpr int kWriteBatch = 100;

template <class Side>
void runReplace(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  auto& f = w.get<Side>();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    f.side.begin();
    for (int k = 0; k < kWriteBatch; ++k, ++i) {
      if (!f.side.replace(f.ids[(i * 7919) % f.ids.size()], w.batch[i % w.batch.size()]))
        state.SkipWithError("not replaced");
    }
    f.side.commit();
    state.SetIterationTime(seconds(start));
  }
  finish(state, f, kWriteBatch);
}

template <class Side>
void runRemove(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  auto& f = w.get<Side>();
  std::size_t i = 0;
  std::vector<std::size_t> slots(kWriteBatch);
  for (auto _ : state) {
    for (auto& slot : slots) slot = (i++ * 7919) % f.ids.size();
    const auto start = Clock::now();
    f.side.begin();
    for (std::size_t slot : slots)
      if (!f.side.remove(f.ids[slot])) state.SkipWithError("not removed");
    f.side.commit();
    state.SetIterationTime(seconds(start));
    f.side.begin();  // the table keeps its size
    for (std::size_t slot : slots) f.ids[slot] = f.side.add(w.batch[slot % w.batch.size()]);
    f.side.commit();
  }
  finish(state, f, kWriteBatch);
}

template <class Side>
void runFindByCity(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  auto& f = w.get<Side>();
  int i = 0;
  for (auto _ : state) {
    const std::string city = "City " + std::to_string(i++ % w.cities);
    const auto start = Clock::now();
    const std::size_t hits = f.side.findByCity(city);
    state.SetIterationTime(seconds(start));
    if (hits < kHitsPerCity / 2) state.SkipWithError("too few hits");
  }
  finish(state, f, 1);
}

template <class Side>
void runCount(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  auto& f = w.get<Side>();
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::int64_t n = f.side.count();
    state.SetIterationTime(seconds(start));
    if (n != static_cast<std::int64_t>(f.ids.size())) state.SkipWithError("wrong count");
  }
  finish(state, f, 1);
}

// kParts documents of the file, another run of them each time (7919 is prime to every size, so the
// kParts are distinct).
template <class Side, class Run>
void runParts(benchmark::State& state, Run run) {
  World& w = world(static_cast<int>(state.range(0)));
  auto& f = w.get<Side>();
  std::size_t i = 0;
  std::vector<std::int64_t> ids(kParts);
  for (auto _ : state) {
    for (auto& id : ids) id = f.ids[(i++ * 7919) % f.ids.size()];
    const auto start = Clock::now();
    const std::int64_t found = run(f.side, ids);
    state.SetIterationTime(seconds(start));
    if (found != static_cast<std::int64_t>(kParts)) state.SkipWithError("not every part found its document");
  }
  finish(state, f, 1);
}

template <class Side>
void runFindParts(benchmark::State& state) {
  runParts<Side>(state, [](Side& side, std::span<const std::int64_t> ids) {
    return static_cast<std::int64_t>(side.findParts(ids));
  });
}

template <class Side>
void runCountParts(benchmark::State& state) {
  runParts<Side>(state, [](Side& side, std::span<const std::int64_t> ids) { return side.countParts(ids); });
}

// One call of kCallDocuments documents. `bare` does the same statements in one transaction; both put
// back untimed what the call changed.
template <class Timed, class Restore>
void runCall(benchmark::State& state, Timed timed, Restore restore) {
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = timed();
    state.SetIterationTime(seconds(start));
    if (!ok) state.SkipWithError("the call did not do all of its work");
    restore();
  }
  state.counters["ops"] = 1;
}

template <class Each>
bool inBareTransaction(BareSide& side, Each each) {
  side.begin();
  bool ok = true;
  each(ok);
  side.commit();
  return ok;
}

// A bare call over the documents of the bare file: `step(world, i)` for each, in one transaction.
template <class Step, class Restore>
void runBareCall(benchmark::State& state, Step step, Restore restore) {
  CallWorld& w = callWorld();
  runCall(
      state,
      [&] {
        return inBareTransaction(w.bare.side, [&](bool& ok) {
          for (std::size_t i = 0; i < w.bare.ids.size(); ++i) ok = step(w, i) && ok;
        });
      },
      [&] { restore(w); });
}

void callAddBare(benchmark::State& state) {
  CallWorld& w = callWorld();
  std::int64_t first = 0;
  runCall(
      state, [&] { return (first = w.bare.side.addAll(w.stored)) > 0; },
      [&] {
        if (first > 0) w.bare.side.removeFrom(first);
      });
}

void callAddCollection(benchmark::State& state) {
  CallWorld& w = callWorld();
  std::int64_t first = 0;
  runCall(
      state, [&] { return (first = w.collection.side.addAll(w.storedJsons)) > 0; },
      [&] { w.collection.side.deleteFrom(first); });
}

void callReplaceBare(benchmark::State& state) {
  runBareCall(
      state, [](CallWorld& w, std::size_t i) { return w.bare.side.replace(w.bare.ids[i], w.changed[i]); },
      [](CallWorld&) {});
}

void callReplaceCollection(benchmark::State& state) {
  CallWorld& w = callWorld();
  Value documents = Value::array();
  for (std::size_t i = 0; i < w.changed.size(); ++i)
    documents.push_back({{"_id", w.collection.ids[i]}, {"json", w.changed[i].json}});
  runCall(
      state, [&] { return w.collection.side.replaceAll(documents); }, [] {});
}

void callChangeBare(benchmark::State& state) {
  runBareCall(
      state, [](CallWorld& w, std::size_t i) { return w.bare.side.change(w.changed[i]); }, [](CallWorld&) {});
}

void callChangeCollection(benchmark::State& state) {
  CallWorld& w = callWorld();
  Value items = Value::array();
  for (const Doc& d : w.changed) items.push_back(d.json);
  runCall(
      state, [&] { return w.collection.side.changeAll(items); }, [] {});
}

// Remove and put back: the documents are stored again (new ids) after each call.
template <class Remove>
void callRemoveCollection(benchmark::State& state, Remove remove) {
  CallWorld& w = callWorld();
  runCall(
      state, [&] { return remove(w); },
      [&] {
        const std::int64_t first = w.collection.side.addAll(w.storedJsons);
        check(first > 0, "added again");
        for (std::size_t i = 0; i < w.collection.ids.size(); ++i)
          w.collection.ids[i] = first + static_cast<std::int64_t>(i);
      });
}

void callRemoveBare(benchmark::State& state) {
  runBareCall(
      state, [](CallWorld& w, std::size_t i) { return w.bare.side.remove(w.bare.ids[i]); },
      [](CallWorld& w) {
        inBareTransaction(w.bare.side, [&](bool&) {
          for (std::size_t i = 0; i < w.stored.size(); ++i) w.bare.ids[i] = w.bare.side.add(w.stored[i]);
        });
      });
}

void callRemoveByQueriesCollection(benchmark::State& state) {
  callRemoveCollection(state, [](CallWorld& w) {
    Value queries = Value::array();
    for (std::int64_t id : w.collection.ids) queries.push_back({{"_id", id}});
    return w.collection.side.removeAllByQueries(queries);
  });
}

void callRemoveByIdsCollection(benchmark::State& state) {
  callRemoveCollection(state, [](CallWorld& w) { return w.collection.side.removeAllByIds(w.collectionIds()); });
}

void callMarkCleanBare(benchmark::State& state) {
  runBareCall(
      state, [](CallWorld& w, std::size_t i) { return w.bare.side.markClean(w.bare.ids[i]); },
      [](CallWorld& w) { w.bare.side.markAllAdded(); });
}

void callMarkCleanCollection(benchmark::State& state) {
  CallWorld& w = callWorld();
  Value documents = Value::array();
  for (std::int64_t id : w.collection.ids) documents.push_back({{"_id", id}, {"_operation", "add"}});
  runCall(
      state, [&] { return w.collection.side.markAllClean(documents); }, [&] { w.collection.side.markAllAdded(); });
}

struct Call {
  const char* name;
  const char* label;  // in the summary
  void (*bare)(benchmark::State&);
  void (*collection)(benchmark::State&);
};

const Call kCalls[] = {
    {"call_add", "add (store)", callAddBare, callAddCollection},
    {"call_replace", "replace", callReplaceBare, callReplaceCollection},
    {"call_change", "change (by a search field)", callChangeBare, callChangeCollection},
    {"call_remove", "remove (queries by _id)", callRemoveBare, callRemoveByQueriesCollection},
    {"call_remove_ids", "remove by ids", callRemoveBare, callRemoveByIdsCollection},
    {"call_mark_clean", "mark clean", callMarkCleanBare, callMarkCleanCollection},
};

struct Operation {
  const char* name;
  const char* label;  // in the summary
  void (*bare)(benchmark::State&);
  void (*sql)(benchmark::State&);
  void (*collection)(benchmark::State&);
};

const Operation kOperations[] = {
    {"add", "add (per document, 1,000 in a transaction)", runAdd<BareSide>, runAdd<SqlSide>,
     runAdd<CollectionSide>},
    {"find_by_id", "find by id", runFindById<BareSide>, runFindById<SqlSide>,
     runFindById<CollectionSide>},
    {"replace", "replace (per document, 100 in a transaction)", runReplace<BareSide>, runReplace<SqlSide>,
     runReplace<CollectionSide>},
    {"remove", "remove (per document, 100 in a transaction)", runRemove<BareSide>, runRemove<SqlSide>,
     runRemove<CollectionSide>},
    {"find_by_field", "find by a search field (~100 hits)", runFindByCity<BareSide>, runFindByCity<SqlSide>,
     runFindByCity<CollectionSide>},
    {"count", "count", runCount<BareSide>, runCount<SqlSide>,
     runCount<CollectionSide>},
    {"find_parts", "find of 10 parts (an id each)", runFindParts<BareSide>, runFindParts<SqlSide>,
     runFindParts<CollectionSide>},
    {"count_parts", "count of 10 parts (an id each)", runCountParts<BareSide>, runCountParts<SqlSide>,
     runCountParts<CollectionSide>},
};
const char* const kSides[] = {BareSide::kName, SqlSide::kName, CollectionSide::kName};  // the summary's columns, in order

// "<op>/<n>/<side>", as the summary reads it back.
benchmark::internal::Benchmark* registerNamed(const char* op, int n, const char* side, void (*fn)(benchmark::State&),
                                              benchmark::TimeUnit unit) {
  const std::string name = std::string(op) + "/" + std::to_string(n) + "/" + side;
  return benchmark::RegisterBenchmark(name.c_str(), fn)->Arg(n)->UseManualTime()->Unit(unit);
}

void registerSide(const char* side, const Operation& op, void (*fn)(benchmark::State&), int n) {
  registerNamed(op.name, n, side, fn, benchmark::kMicrosecond)->MinTime(0.2);
}

void registerCall(const char* side, const Call& call, void (*fn)(benchmark::State&)) {
  registerNamed(call.name, kCallDocuments, side, fn, benchmark::kMillisecond)->Iterations(3);
}

void registerAll() {
  for (int n : {1000, 10000, 100000}) {
    for (const Operation& op : kOperations) {
      registerSide(BareSide::kName, op, op.bare, n);
      registerSide(SqlSide::kName, op, op.sql, n);
      registerSide(CollectionSide::kName, op, op.collection, n);
    }
  }
  for (const Call& call : kCalls) {
    registerCall(BareSide::kName, call, call.bare);
    registerCall(CollectionSide::kName, call, call.collection);
  }
}

// ---- Summary: one Markdown table, a time column per side and each side's ratio to bare -----------

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions the median stands for the size (the runs themselves may be left out).
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      const std::string name = run.run_name.str();  // op/n/side...
      const auto a = name.find('/');
      const auto b = name.find('/', a + 1);
      const auto c = name.find('/', b + 1);
      Cell& cell = cells_[{name.substr(0, a), std::stoi(name.substr(a + 1, b - a - 1))}]
                         [name.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1)];
      const double ops = run.counters.count("ops") ? static_cast<double>(run.counters.at("ops")) : 1.0;
      const double toMicros = run.time_unit == benchmark::kMillisecond ? 1000.0 : 1.0;
      cell.micros = run.GetAdjustedRealTime() * toMicros / ops;
      cell.cacheMiB = run.counters.count("cache_MiB") ? static_cast<double>(run.counters.at("cache_MiB")) : 0;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n| operation | documents |");
    for (const char* side : kSides) std::printf(" %s |", side);
    for (std::size_t i = 1; i < std::size(kSides); ++i) std::printf(" %s / bare |", kSides[i]);
    for (const char* side : kSides) std::printf(" page cache, %s |", side);
    std::printf("\n|---|---:|");
    for (std::size_t i = 0; i < 3 * std::size(kSides) - 1; ++i) std::printf("---:|");
    std::printf("\n");
    for (int n : {1000, 10000, 100000}) {
      for (const Operation& op : kOperations) {
        auto found = cells_.find({op.name, n});
        if (found == cells_.end()) continue;
        auto& row = found->second;
        std::printf("| %s | %d |", op.label, n);
        for (const char* side : kSides) std::printf(" %s |", time(row, side).c_str());
        for (std::size_t i = 1; i < std::size(kSides); ++i) {
          const bool both = row.count(kSides[i]) && row.count("bare") && row.at("bare").micros > 0;
          if (both) std::printf(" %.2fx |", row.at(kSides[i]).micros / row.at("bare").micros);
          else std::printf(" |");
        }
        for (const char* side : kSides) {
          if (row.count(side)) std::printf(" %.1f MiB |", row.at(side).cacheMiB);
          else std::printf(" |");
        }
        std::printf("\n");
      }
    }
    bool callHeader = false;
    for (const Call& call : kCalls) {
      auto found = cells_.find({call.name, kCallDocuments});
      if (found == cells_.end()) continue;
      if (!callHeader) {
        std::printf("\n| call | documents | collection | bare, one transaction | collection / bare |\n");
        std::printf("|---|---:|---:|---:|---:|\n");
        callHeader = true;
      }
      auto& row = found->second;
      std::printf("| %s | %d | %s | %s |", call.label, kCallDocuments, time(row, CollectionSide::kName).c_str(),
                  time(row, BareSide::kName).c_str());
      const bool both = row.count(CollectionSide::kName) && row.count(BareSide::kName) && row.at("bare").micros > 0;
      if (both)
        std::printf(" %.2fx |", row.at(CollectionSide::kName).micros / row.at(BareSide::kName).micros);
      else
        std::printf(" |");
      std::printf("\n");
    }
    std::printf("\nPeak resident size of the process: %.0f MiB\n", maxRssMiB());
  }

 private:
  struct Cell {
    double micros = 0;
    double cacheMiB = 0;
  };
  static std::string time(const std::map<std::string, Cell>& row, const char* side) {
    auto it = row.find(side);
    if (it == row.end()) return std::string();
    char text[32];
    if (it->second.micros >= 1000) std::snprintf(text, sizeof text, "%.2f ms", it->second.micros / 1000);
    else std::snprintf(text, sizeof text, "%.1f µs", it->second.micros);
    return text;
  }
  std::map<std::pair<std::string, int>, std::map<std::string, Cell>> cells_;
};

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qv::registerAll();
  qv::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qv::tearDownWorlds();  // while the store's loggers and queues are still there
  benchmark::Shutdown();
  return 0;
}
