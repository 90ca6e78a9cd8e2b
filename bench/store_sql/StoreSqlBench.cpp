// The store's SQL layer side by side with bare SQLCipher statements on the same schema and file
// settings (the physical limit): adding 10,000 documents of about 300 bytes with three search fields
// in one transaction, finding by a search field, finding by id, counting.
//
// The bare side prepares each statement once and reuses it; the store builds, prepares and finalises
// its statement on every call and hops to its database queue, and its equality search also matches
// one element of a multi-value column (three LIKE patterns), so it scans every row's text.
//
// Run: build/bench/store_sql/bench_store_sql  (it makes and removes its own temporary folder)

#include "Features/Kovalt/Storage/KovaltIndexer.h"
#include "Features/Kovalt/Storage/KovaltSQLLite.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

constexpr int kDocuments = 10000;
constexpr int kCities = 100;  // a search by city matches 100 documents
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const char kCollection[] = "docs";

// Builds document i deterministically, so every run stores the same data: the 180 notes letters
// rotate from offset i, giving i=1 "bcd…". The city repeats every kCities documents, so i=205
// gives "City 5". The age spans 18 to 77.
Value makeDocument(int i) {
  std::string notes(180, 'x');
  for (std::size_t j = 0; j < notes.size(); ++j) notes[j] = static_cast<char>('a' + (i + j) % 26);
  return {{"name", "Person " + std::to_string(i)},
          {"city", "City " + std::to_string(i % kCities)},
          {"age", 18 + i % 60},
          {"email", "person" + std::to_string(i) + "@example.org"},
          {"notes", notes}};
}

const KovaltSchema& schema() {
  // Built once on first use and shared by provisioning and by the indexer in Store::addAll, so
  // both see the same three search fields.
  static const KovaltSchema s({{"name", "string"}, {"city", "string"}, {"age", "integer"}}, nullptr);
  return s;
}

struct Home {
  Home() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the mutable buffer of `pattern`
    // rather than a temporary.
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
    ::setenv("QUORVEX_HOME", path.c_str(), 1);
  }
  // Errors go into `ec` so that removing the folder at exit never throws from a destructor.
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

// Bare and Store call home() inside their constructors, so this static finishes construction first
// and is destroyed after them: their files close before the folder is removed.
Home& home() {
  static Home h;
  return h;
}

// sqlite3_step reports success as SQLITE_DONE or SQLITE_ROW, so those pass along with SQLITE_OK.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// A bare connection to a file of its own, with the store's table layout.
struct Bare {
  // Encrypted uses the store's cache size, EncryptedDefaultCache keeps SQLite's default cache, and
  // Plain has no key, which separates the cost of the cache from the cost of encryption.
  enum class Mode { Encrypted, EncryptedDefaultCache, Plain };

  explicit Bare(Mode mode) {
    const char* name = mode == Mode::Plain ? "bare-plain.sqlite"
                       : mode == Mode::Encrypted ? "bare-enc.sqlite"
                                                 : "bare-enc-default.sqlite";
    const auto file = home().path / name;
    // The create below has no "if not exists", so a file left from an earlier run would make it
    // fail.
    std::filesystem::remove(file);
    check(sqlite3_open(file.c_str(), &db), db, "open");
    if (mode != Mode::Plain) {
      // The key is set before any other statement reads the file, as SQLCipher requires.
      const std::string key = "PRAGMA key = \"x'" + kKey + "'\";";
      check(sqlite3_exec(db, key.c_str(), nullptr, nullptr, nullptr), db, "key");
    }
    check(sqlite3_exec(db,
                       "create table 'docs' ( _id INTEGER primary key autoincrement,  'name' TEXT, 'city' TEXT, "
                       "'age' INTEGER, json BLOB, _dirty REAL default 0, _deleted INTEGER default 0, _operation "
                       "TEXT, _remote_id TEXT, _remote_rev TEXT);",
                       nullptr, nullptr, nullptr),
          db, "create");
    if (mode != Mode::EncryptedDefaultCache) {
      // A negative cache_size is read by SQLite as a size in KiB rather than in pages.
      const std::string cache = "PRAGMA cache_size = -" + std::to_string(KovaltDatabaseManager::kCacheSizeKiB) + ";";
      check(sqlite3_exec(db, cache.c_str(), nullptr, nullptr, nullptr), db, "cache");
    }
    prepare(insert, "insert into 'docs' ('name','city','age',json,_dirty,_operation) values (?, ?, ?, ?, ?, ?)");
    prepare(byField, "select [_id], [json] from 'docs' where [city] = ? AND _deleted = 0");
    prepare(byId, "select [_id], [json] from 'docs' where _id = ? AND _deleted = 0");
    prepare(count, "select count(*) from 'docs' where _deleted = 0");
  }
  ~Bare() {
    // Each statement is finalised before the connection closes; sqlite3_close refuses to close
    // while prepared statements remain.
    for (auto* s : {insert, byField, byId, count}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  void prepare(sqlite3_stmt*& stmt, const char* sql) { check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, sql); }

  // The table is emptied first, but autoincrement keeps counting, so ids grow across repeated
  // calls.
  void addAll(const std::vector<std::string>& json) {
    check(sqlite3_exec(db, "DELETE FROM 'docs' WHERE 1", nullptr, nullptr, nullptr), db, "clear");
    check(sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr), db, "begin");
    for (int i = 0; i < kDocuments; ++i) {
      const std::string name = "Person " + std::to_string(i);
      const std::string city = "City " + std::to_string(i % kCities);
      // SQLITE_TRANSIENT makes SQLite copy the text, because `name` and `city` are destroyed at
      // the end of each loop pass.
      sqlite3_bind_text(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, city.data(), static_cast<int>(city.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, 18 + i % 60);
      // SQLITE_STATIC is enough because `json` outlives the step.
      sqlite3_bind_text(insert, 4, json[i].data(), static_cast<int>(json[i].size()), SQLITE_STATIC);  // as the store
      sqlite3_bind_double(insert, 5, 1.7e9);
      sqlite3_bind_text(insert, 6, "add", 3, SQLITE_STATIC);
      check(sqlite3_step(insert), db, "insert");
      // Every parameter is rebound on the next pass, so the bindings left behind by reset do no
      // harm.
      sqlite3_reset(insert);
    }
    check(sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr), db, "commit");
    // For example, after the second fill the last id is 20000, which gives firstId = 20000 - 10000
    // + 1 = 10001.
    firstId = sqlite3_last_insert_rowid(db) - kDocuments + 1;
  }

  // Reading column 1 keeps the JSON fetch from being skipped. A step error ends the loop early and
  // returns a short count, which the callers report as a wrong result.
  std::size_t rows(sqlite3_stmt* stmt) {
    std::size_t n = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 1));
      ++n;
    }
    // The reset lets the same statement run again on the next iteration with a new binding.
    sqlite3_reset(stmt);
    return n;
  }

  sqlite3* db = nullptr;
  std::int64_t firstId = 1;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* byField = nullptr;
  sqlite3_stmt* byId = nullptr;
  sqlite3_stmt* count = nullptr;
};

const std::vector<Value>& documents() {
  static const std::vector<Value> docs = [] {
    std::vector<Value> d;
    for (int i = 0; i < kDocuments; ++i) d.push_back(makeDocument(i));
    return d;
  }();
  return docs;
}

// The documents are serialised once, before any timing, so the bare insert does not pay for
// dump().
const std::vector<std::string>& documentTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (const auto& d : documents()) t.push_back(d.dump());
    return t;
  }();
  return texts;
}

// The store side: one SQL layer, keyed and provisioned, with the documents added once.
struct Store {
  // Members initialise in declaration order, and homeReady comes before sql, so the comma
  // expression runs home() before the store is constructed.
  Store() : homeReady((home(), true)), sql("bench") {
    // Set-up fails unless the key is accepted and provision returns 0.
    if (!sql.setDatabaseKey(kKey) || sql.provision(schema(), kCollection, 0) != 0)
      throw std::runtime_error("store set-up failed");
  }
  void addAll() {
    sql.clearTable(kCollection);
    KovaltIndexer indexer;
    sql.startTransaction();
    for (const auto& doc : documents()) {
      auto indexes = indexer.findIndexesFromSchema(schema(), doc);
      // A negative return from store aborts the fill, because a benchmark on a partial table would
      // be meaningless.
      if (sql.store(doc, kCollection, *indexes, true) < 0) throw std::runtime_error("store failed");
    }
    sql.commitTransaction();
    firstId = sql.getLastInsertedRowId() - kDocuments + 1;
  }
  bool homeReady;  // the temporary home exists before the store opens its file
  KovaltSQLLite sql;
  std::int64_t firstId = 1;
};

Store& store() {
  static Store s;
  // The static initialiser fills the store exactly once, on first use and outside any timed loop.
  static bool filled = (s.addAll(), true);
  (void)filled;
  return s;
}

Bare& bare(Bare::Mode mode) {
  // All three connections are created and filled on the first call, whichever mode is asked for.
  static Bare enc(Bare::Mode::Encrypted), encDefault(Bare::Mode::EncryptedDefaultCache), plain(Bare::Mode::Plain);
  static bool filled = (enc.addAll(documentTexts()), encDefault.addAll(documentTexts()),
                        plain.addAll(documentTexts()), true);
  (void)filled;
  return mode == Bare::Mode::Plain ? plain : mode == Bare::Mode::Encrypted ? enc : encDefault;
}

// ---- Add 10,000 documents in one transaction ------------------------------------------------------

void BM_Add10k_Store(benchmark::State& state) {
  Store& s = store();
  // Each of the five iterations empties the table and adds all 10,000 documents again, which also
  // moves firstId.
  for (auto _ : state) s.addAll();
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_Add10k_Store)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Add10k_Bare(benchmark::State& state) {
  // Only the encrypted connection with the store's cache size is compared here.
  Bare& b = bare(Bare::Mode::Encrypted);
  for (auto _ : state) b.addAll(documentTexts());
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_Add10k_Bare)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---- Find by a search field (100 of 10,000 match) -------------------------------------------------

void BM_FindByField_Store(benchmark::State& state) {
  Store& s = store();
  int i = 0;
  for (auto _ : state) {
    KovaltQueryPart part;
    // The cities cycle through 0 to 99, and each one has kDocuments / kCities = 100 matching
    // documents.
    part.searchFieldEqual("city", "City " + std::to_string(i++ % kCities));
    auto rows = s.sql.findWithQueryParts({part}, kCollection, nullptr);
    if (!rows || rows->size() != kDocuments / kCities) state.SkipWithError("wrong result");
  }
}
BENCHMARK(BM_FindByField_Store)->Unit(benchmark::kMicrosecond)->UseRealTime();

void findByFieldBare(benchmark::State& state, Bare::Mode mode) {
  Bare& b = bare(mode);
  int i = 0;
  for (auto _ : state) {
    const std::string city = "City " + std::to_string(i++ % kCities);
    // SQLITE_TRANSIENT is needed because `city` is destroyed before the statement next runs.
    sqlite3_bind_text(b.byField, 1, city.data(), static_cast<int>(city.size()), SQLITE_TRANSIENT);
    if (b.rows(b.byField) != kDocuments / kCities) state.SkipWithError("wrong result");
  }
}
void BM_FindByField_Bare(benchmark::State& state) { findByFieldBare(state, Bare::Mode::Encrypted); }
void BM_FindByField_BareDefaultCache(benchmark::State& state) {
  findByFieldBare(state, Bare::Mode::EncryptedDefaultCache);
}
void BM_FindByField_BarePlain(benchmark::State& state) { findByFieldBare(state, Bare::Mode::Plain); }
BENCHMARK(BM_FindByField_Bare)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FindByField_BareDefaultCache)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FindByField_BarePlain)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- Find by id ----------------------------------------------------------------------------------

void BM_FindById_Store(benchmark::State& state) {
  Store& s = store();
  int i = 0;
  for (auto _ : state) {
    KovaltQueryPart part;
    // 7919 shares no factor with 10000, so the offsets 0, 7919, 5838, … visit every id before any
    // repeats, which keeps the lookups from hitting the same cached page.
    part.idsList().push_back(s.firstId + (i++ * 7919) % kDocuments);
    auto rows = s.sql.findWithQueryParts({part}, kCollection, nullptr);
    if (!rows || rows->size() != 1) state.SkipWithError("wrong result");
  }
}
BENCHMARK(BM_FindById_Store)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FindById_Bare(benchmark::State& state) {
  Bare& b = bare(Bare::Mode::Encrypted);
  int i = 0;
  for (auto _ : state) {
    // Uses the same id sequence as the store side, offset by this connection's own firstId.
    sqlite3_bind_int64(b.byId, 1, b.firstId + (i++ * 7919) % kDocuments);
    if (b.rows(b.byId) != 1) state.SkipWithError("wrong result");
  }
}
BENCHMARK(BM_FindById_Bare)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- Count ---------------------------------------------------------------------------------------

void BM_Count_Store(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state)
    if (s.sql.count(kCollection) != kDocuments) state.SkipWithError("wrong count");
}
BENCHMARK(BM_Count_Store)->Unit(benchmark::kMicrosecond)->UseRealTime();

void countBare(benchmark::State& state, Bare::Mode mode) {
  Bare& b = bare(mode);
  for (auto _ : state) {
    // Only exactly one row holding 10,000 counts as a pass.
    if (sqlite3_step(b.count) != SQLITE_ROW || sqlite3_column_int(b.count, 0) != kDocuments)
      state.SkipWithError("wrong count");
    // The reset is done on every path, so a failed step does not leave the statement unusable for
    // the next iteration.
    sqlite3_reset(b.count);
  }
}
void BM_Count_Bare(benchmark::State& state) { countBare(state, Bare::Mode::Encrypted); }
void BM_Count_BareDefaultCache(benchmark::State& state) { countBare(state, Bare::Mode::EncryptedDefaultCache); }
void BM_Count_BarePlain(benchmark::State& state) { countBare(state, Bare::Mode::Plain); }
BENCHMARK(BM_Count_Bare)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Count_BareDefaultCache)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Count_BarePlain)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
