#pragma once
// The store's floor: bare SQLCipher statements doing exactly what the store's SQL layer does for each
// operation (BareSide), the SQL layer side they are recorded from (SqlSide), and the documents both
// write. The store's bench times every side against it; the host's bench times a store call through
// the program against its add.
//
// Documents are about 300 bytes with three search fields (name, city, age). Every file is keyed with the
// same raw 256-bit key and made by the store's own provisioning (same table, same search indexes); the
// bare connection runs the statement texts the SQL layer ran, each prepared once and reused, with plain
// values bound. Not thread-safe: one thread uses a side.

#include "Features/Kovalt/Storage/KovaltIndexer.h"
#include "Features/Kovalt/Storage/KovaltSQLLite.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Sqlite.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::bench {

inline const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline constexpr char kCollection[] = "docs";
inline constexpr std::size_t kParts = 10;  // query parts of a find or count of parts

inline const KovaltSchema& schema() {
  static const KovaltSchema s({{"name", "string"}, {"city", "string"}, {"age", "integer"}}, nullptr);
  return s;
}

struct Doc {
  Value json;
  Value indexes;  // as the store's indexer gathers them
  std::string name;
  std::string city;
  int age = 0;
};

inline Doc makeDoc(int i, int cities) {
  Doc d;
  d.name = "Person " + std::to_string(i);
  d.city = "City " + std::to_string(i % cities);
  d.age = 18 + i % 60;
  std::string notes(180, 'x');
  for (std::size_t j = 0; j < notes.size(); ++j) notes[j] = static_cast<char>('a' + (i + j) % 26);
  d.json = {{"name", d.name},
            {"city", d.city},
            {"age", d.age},
            {"email", "person" + std::to_string(i) + "@example.org"},
            {"notes", notes}};
  KovaltIndexer indexer;
  d.indexes = *indexer.findIndexesFromSchema(schema(), d.json);
  return d;
}

inline KovaltDatabaseManager::Options optionsIn(const std::filesystem::path& folder) {
  KovaltDatabaseManager::Options o;
  o.documentsFolder = folder;
  return o;
}

inline void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Every side hands back the documents it finds parsed, as the collection API answers them: the
// parse is part of the work, not an extra of the public face.
inline bool parsedDocument(const std::string& text) {
  Value document;
  const bool parsed = parseJSON(text, &document);
  benchmark::DoNotOptimize(document);
  return parsed && document.is_object();
}

inline bool parsedDocuments(const Value& rows) {
  for (const Value& row : rows) {
    const auto& bytes = row.at("json").get_binary();
    if (!parsedDocument(std::string(bytes.begin(), bytes.end()))) return false;
  }
  return true;
}

// One query part per id, each naming its document.
inline std::vector<KovaltQueryPart> idParts(std::span<const std::int64_t> ids) {
  std::vector<KovaltQueryPart> parts(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) parts[i].idsList().push_back(ids[i]);
  return parts;
}

// ---- Sides ---------------------------------------------------------------------------------------

// Untimed restores, the same on every side (not statements of the store).
inline constexpr char kDeleteFrom[] = "delete from 'docs' where _id >= ?";
inline constexpr char kAllAddedAgain[] = "update 'docs' set _dirty = 1, _operation = 'add'";

class SqlSide {
 public:
  static constexpr const char* kName = "sql";
  // The store user `user`'s file in `folder`. `observer`, when given, is told every statement the SQL
  // layer runs from its keying on.
  explicit SqlSide(const std::filesystem::path& folder, const char* user = kName,
                   std::function<void(std::string_view)> observer = {})
      : sql_(user, optionsIn(folder)) {
    if (observer) sql_.dbMgr()->setStatementObserver(std::move(observer));
    check(sql_.setDatabaseKey(kKey) && sql_.provision(schema(), kCollection, 0) == 0, "store set-up");
  }
  void begin() { check(sql_.startTransaction(), "begin"); }
  void commit() { check(sql_.commitTransaction(), "commit"); }
  std::int64_t add(const Doc& d) { return sql_.store(d.json, kCollection, d.indexes, true); }
  bool findById(std::int64_t id) {
    KovaltQueryPart part;
    part.idsList().push_back(id);
    auto rows = sql_.findWithQueryParts({part}, kCollection, nullptr);
    return rows && rows->size() == 1 && parsedDocuments(*rows);
  }
  bool replace(std::int64_t id, const Doc& d) {
    return sql_.replace({{"_id", id}, {"json", d.json}}, kCollection, d.indexes, true);
  }
  bool remove(std::int64_t id) { return sql_.remove({{"_id", id}}, kCollection, true, KovaltMatch::Exact) == 1; }
  std::size_t findByCity(const std::string& city) { return findBy("city", city); }
  std::size_t findBy(const std::string& field, const std::string& value) {
    KovaltQueryPart part;
    part.searchFieldEqual(field, value);
    auto rows = sql_.findWithQueryParts({part}, kCollection, nullptr);
    return rows && parsedDocuments(*rows) ? rows->size() : 0;
  }
  std::int64_t count() { return sql_.count(kCollection); }
  std::size_t findParts(std::span<const std::int64_t> ids) {
    auto rows = sql_.findWithQueryParts(idParts(ids), kCollection, nullptr);
    return rows && parsedDocuments(*rows) ? rows->size() : 0;
  }
  std::int64_t countParts(std::span<const std::int64_t> ids) {
    KovaltQueryOptions options;
    options.set_count(true);
    auto answer = sql_.findWithQueryParts(idParts(ids), kCollection, &options);
    return answer && answer->size() == 1 ? std::stoll((*answer)[0].get<std::string>()) : -1;
  }
  bool markClean(std::int64_t id) {
    return sql_.markClean(static_cast<std::int32_t>(id), kCollection, "add") == KovaltRowWrite::Done;
  }
  void rollback() { check(sql_.rollbackTransaction(), "rollback"); }
  std::string file() { return sql_.dbMgr()->getDbFilePath(); }
  void removeFrom(std::int64_t firstId) { check(sql_.dbMgr()->execute(kDeleteFrom, {firstId}), "clean-up"); }
  std::int64_t cacheBytes() { return sql_.dbMgr()->pageCacheBytes(); }

 private:
  KovaltSQLLite sql_;
};

inline constexpr char kBareName[] = "bare";

// The statements the SQL layer runs for each operation, recorded from its connection manager while it
// did that operation once on the bare side's file, inside a transaction then rolled back (so the file
// stays empty). The bare side runs exactly these texts.
struct EngineStatements {
  std::string file;       // the file, made with the store's own table and search indexes
  std::string pageCache;  // the connection's page cache setting
  std::string begin, commit;
  std::string insert;            // add, with change tracking
  std::string byId;              // find by id; also how remove finds its document
  std::string state, update;     // replace: the row's state, then the write
  std::string operation, erase;  // remove of a document never pushed: its operation, then the delete
  std::string byCity, byName;    // an equal match on a search field
  std::string count;
  std::string byParts, countParts;  // a find and a count of kParts query parts, one id each
  std::string clean;  // mark clean
};

// Runs each operation once on an SqlSide of the bare side's file, inside a transaction then rolled
// back (so the file stays empty but for its layout), and keeps the texts of the statements each ran.
inline EngineStatements recordStatements(const std::filesystem::path& folder) {
  std::vector<std::string> texts;
  // The texts `work` ran, which must be `n`: another number means the SQL layer's work changed, and
  // the bare side no longer does the same.
  const auto ran = [&texts](const char* what, std::size_t n, const std::function<void()>& work) {
    texts.clear();
    work();
    check(texts.size() == n, std::string(what) + ": the SQL layer ran " + std::to_string(texts.size()) +
                                 " statements, the bare side expects " + std::to_string(n));
    return std::exchange(texts, {});
  };
  const auto one = [&ran](const char* what, const std::function<void()>& work) { return ran(what, 1, work)[0]; };

  EngineStatements s;
  SqlSide engine(folder, kBareName, [&texts](std::string_view sql) { texts.emplace_back(sql); });
  // Keying runs the key check, then the page cache setting; provisioning follows.
  check(texts.size() > 2, "keying");
  s.pageCache = texts[1];
  s.file = engine.file();

  const Doc doc = makeDoc(0, 1);
  // The search columns come in the order of the document's search fields; the bare side binds them
  // in this order.
  std::vector<std::string> fields;
  for (auto it = doc.indexes.begin(); it != doc.indexes.end(); ++it) fields.push_back(it.key());
  check(fields == std::vector<std::string>{"name", "city", "age"}, "search field order");

  s.begin = one("begin", [&] { engine.begin(); });
  std::int64_t id = 0;
  s.insert = one("add", [&] { id = engine.add(doc); });
  check(id > 0, "add");
  s.byId = one("find by id", [&] { check(engine.findById(id), "find by id"); });
  const auto replace = ran("replace", 2, [&] { check(engine.replace(id, doc), "replace"); });
  s.state = replace[0];
  s.update = replace[1];
  s.byCity = one("find by city", [&] { check(engine.findByCity(doc.city) == 1, "find by city"); });
  s.byName = one("find by name", [&] { check(engine.findBy("name", doc.name) == 1, "find by name"); });
  s.count = one("count", [&] { check(engine.count() == 1, "count"); });
  const std::vector<std::int64_t> sameId(kParts, id);
  s.byParts = one("find parts", [&] { check(engine.findParts(sameId) == 1, "find parts"); });
  s.countParts = one("count parts", [&] { check(engine.countParts(sameId) == 1, "count parts"); });
  const auto remove = ran("remove", 3, [&] { check(engine.remove(id), "remove"); });
  check(remove[0] == s.byId, "remove finds its document as find by id does");
  s.operation = remove[1];
  s.erase = remove[2];
  id = engine.add(doc);
  s.clean = one("mark clean", [&] { check(engine.markClean(id), "mark clean"); });
  engine.rollback();
  engine.begin();
  s.commit = one("commit", [&] { engine.commit(); });
  return s;
}

class BareSide {
 public:
  static constexpr const char* kName = kBareName;
  explicit BareSide(const std::filesystem::path& folder) : sql_(recordStatements(folder)) {
    check(db_.open(sql_.file).ok(), "open");
    check(db_.keyWithHex(SecretString(kKey)).ok(), "key");
    exec(sql_.pageCache);
    insert_ = prepare(sql_.insert, 6);
    byId_ = prepare(sql_.byId, 1);
    state_ = prepare(sql_.state, 1);
    operation_ = prepare(sql_.operation, 1);
    update_ = prepare(sql_.update, 6);
    delete_ = prepare(sql_.erase, 1);
    byCity_ = prepare(sql_.byCity, 4);
    count_ = prepare(sql_.count, 0);
    clean_ = prepare(sql_.clean, 4);
    byName_ = prepare(sql_.byName, 4);
    byParts_ = prepare(sql_.byParts, kParts);
    countParts_ = prepare(sql_.countParts, kParts);
  }

  void begin() { exec(sql_.begin); }
  void commit() { exec(sql_.commit); }
  std::int64_t add(const Doc& d) {
    const std::string json = d.json.dump();
    insert_.bindText(1, d.name);
    insert_.bindText(2, d.city);
    insert_.bindInt64(3, d.age);
    insert_.bindText(4, json);
    insert_.bindDouble(5, Date::now().sinceUnix());
    insert_.bindText(6, "add", SqliteStatement::Lifetime::kBorrow);
    const bool done = insert_.step() == SQLITE_DONE;
    finish(insert_);
    return done ? db_.lastInsertRowId() : -1;
  }
  // The floor of a store call: every document added in one transaction. The first one's id, or 0 when
  // any of them was not added.
  std::int64_t addAll(std::span<const Doc> docs) {
    begin();
    std::int64_t first = 0;
    bool ok = true;
    for (const Doc& d : docs) {
      const std::int64_t id = add(d);
      ok = ok && id > 0;
      if (!first) first = id;
    }
    commit();
    return ok ? first : 0;
  }
  bool findById(std::int64_t id) {
    byId_.bindInt64(1, id);
    return rows(byId_) == 1;
  }
  bool replace(std::int64_t id, const Doc& d) {
    state_.bindInt64(1, id);
    const bool present = state_.step() == SQLITE_ROW && state_.columnInt(0) == 0;
    const bool added = present && state_.columnText(1) == "add";
    finish(state_);
    if (!present || !added) return false;  // every document here holds "add": _operation stays
    const std::string json = d.json.dump();
    update_.bindText(1, d.name);
    update_.bindText(2, d.city);
    update_.bindInt64(3, d.age);
    update_.bindText(4, json);
    // The change time, as change tracking writes it: a constant would let the engine skip rewriting
    // a row whose bytes did not change, which no real replace gets.
    update_.bindDouble(5, Date::now().sinceUnix());
    update_.bindInt64(6, id);
    const bool done = update_.step() == SQLITE_DONE && db_.changes() == 1;
    finish(update_);
    return done;
  }
  bool remove(std::int64_t id) {
    if (!findById(id)) return false;
    operation_.bindInt64(1, id);
    const bool added = operation_.step() == SQLITE_ROW && operation_.columnText(0) == "add";
    finish(operation_);
    if (!added) return false;
    delete_.bindInt64(1, id);
    const bool done = delete_.step() == SQLITE_DONE && db_.changes() == 1;
    finish(delete_);
    return done;
  }
  std::size_t findByCity(const std::string& city) {
    bindEqual(byCity_, city);
    return rows(byCity_);
  }
  std::int64_t count() {
    const std::int64_t n = count_.step() == SQLITE_ROW ? count_.columnInt64(0) : -1;
    finish(count_);
    return n;
  }
  std::size_t findParts(std::span<const std::int64_t> ids) {
    bindIds(byParts_, ids);
    return rows(byParts_);
  }
  std::int64_t countParts(std::span<const std::int64_t> ids) {
    bindIds(countParts_, ids);
    const std::int64_t n = countParts_.step() == SQLITE_ROW ? countParts_.columnInt64(0) : -1;
    finish(countParts_);
    return n;
  }
  void removeFrom(std::int64_t firstId) {
    SqliteStatement s = prepare(kDeleteFrom, 1);
    s.bindInt64(1, firstId);
    check(run(s), "clean-up");
  }
  bool markClean(std::int64_t id) {
    clean_.bindInt64(1, 0);
    clean_.bindInt64(2, 0);
    clean_.bindText(3, "");
    clean_.bindInt64(4, id);
    const bool done = clean_.step() == SQLITE_DONE && db_.changes() == 1;
    finish(clean_);
    return done;
  }
  // What change does per item: the documents whose name equals the item's, each then replaced by it.
  bool change(const Doc& d) {
    bindEqual(byName_, d.name);
    std::vector<std::int64_t> found;
    while (byName_.step() == SQLITE_ROW) {
      found.push_back(byName_.columnInt64(0));
      check(parsedDocument(std::string(asText(byName_.columnBlob(1)))), "parse");
    }
    finish(byName_);
    for (std::int64_t id : found)
      if (!replace(id, d)) return false;
    return found.size() == 1;
  }
  // Every document dirty again as a local add (untimed restore after mark clean).
  void markAllAdded() { exec(kAllAddedAgain); }
  std::int64_t cacheBytes() {
    int current = 0, highwater = 0;
    sqlite3_db_status(db_.handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highwater, 0);
    return current;
  }

 private:
  void exec(std::string_view sql) {
    const SqliteStatus status = db_.exec(sql);
    check(status.ok(), std::string(sql) + ": " + status.message);
  }
  // Prepared once and reused; `parameters` is how many values the bare side binds to it.
  SqliteStatement prepare(std::string_view sql, int parameters) {
    SqliteStatement s;
    const SqliteStatus status = s.prepare(db_, sql);
    check(status.ok(), std::string(sql) + ": " + status.message);
    check(s.parameterCount() == parameters, std::string(sql) + ": not the parameters the bare side binds");
    return s;
  }
  bool run(SqliteStatement& s) {
    const bool done = s.step() == SQLITE_DONE;
    finish(s);
    return done;
  }
  // An equal match's four values: the text itself, and the patterns of a list that holds it.
  static void bindEqual(SqliteStatement& s, const std::string& value) {
    s.bindText(1, value);
    s.bindText(2, "%-@-" + value + "-@-%");
    s.bindText(3, "%-@-" + value);
    s.bindText(4, value + "-@-%");
  }
  static void bindIds(SqliteStatement& s, std::span<const std::int64_t> ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) s.bindInt64(static_cast<int>(i + 1), ids[i]);
  }
  static std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  static void finish(SqliteStatement& s) {
    s.reset();
    s.clearBindings();
  }
  // Steps through every row and parses its document, as a caller needs it.
  static std::size_t rows(SqliteStatement& s) {
    std::size_t n = 0;
    while (s.step() == SQLITE_ROW) {
      check(parsedDocument(std::string(asText(s.columnBlob(1)))), "parse");
      ++n;
    }
    finish(s);
    return n;
  }

  EngineStatements sql_;
  // Declared before the statements, so that it closes after every statement prepared on it is gone.
  SqliteConnection db_;
  SqliteStatement insert_, byId_, state_, operation_, update_, delete_, byCity_, count_, clean_, byName_, byParts_,
      countParts_;
};

// The public face: a collection of a Kovalt opened with a password (so the file is keyed through the
// data protection key, once), each operation one collection call with its indexing, its operation
// queue, its row shapes and its parsed documents. Its ids are counted, not read back: _id is never
// reused, so the n-th document stored is always the one after the last.

}  // namespace qv::bench
