#include "Features/Kovalt/Storage/KovaltDatabaseManager.h"
#include "KovaltTestSupport.h"
#include "platform/client/Logger.h"
#include "platform/foundation/DeviceLog.h"
#include "tests/support/ScopedLogCapture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>

namespace qv::test {
namespace {


class KovaltDatabaseManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr = std::make_unique<KovaltDatabaseManager>("alice", home.options());
    ASSERT_TRUE(mgr->hasConnection());
    ASSERT_TRUE(mgr->execute("create table t (id INTEGER primary key, a, b TEXT, json BLOB, _remote_id TEXT)"));
  }

  StoreHome home;
  std::unique_ptr<KovaltDatabaseManager> mgr;
};

TEST_F(KovaltDatabaseManagerTest, FileLivesInTheStoreFolder) {
  EXPECT_EQ(mgr->getDbFilePath(), home.storeFile("alice").string());
  EXPECT_TRUE(std::filesystem::exists(home.storeFile("alice")));
  EXPECT_EQ(KovaltDatabaseManager::getKovaltDirectoryPath(home.options()), home.storeFolder().string());
}

TEST_F(KovaltDatabaseManagerTest, BindsEachKindOfValue) {
  struct Case {
    const char* name;
    KovaltSqlArg arg;
    const char* type;
    const char* text;
  };
  const std::string withNul("a\0b", 3);
  const Case cases[] = {
      {"null", nullptr, "null", nullptr},
      {"bool", true, "integer", "1"},
      {"int64", std::int64_t{1} << 40, "integer", "1099511627776"},
      {"double", 1.5, "real", "1.5"},
      {"text", "héllo", "text", "héllo"},
      {"empty bytes are a blob", Bytes(), "blob", ""},
      {"date as unix seconds", Date::fromUnix(1000.5), "real", "1000.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value row = Value::object();
    ASSERT_TRUE(mgr->selectInto(row, "select typeof(?) as ty, ? as v", {c.arg, c.arg}));
    EXPECT_EQ(row["ty"], c.type);
    if (c.text) EXPECT_EQ(row["v"], c.text);
    else EXPECT_FALSE(row.contains("v"));
  }
  // A NUL inside a text stays part of the value.
  Value row = Value::object();
  ASSERT_TRUE(mgr->selectInto(row, "select length(cast(? as blob)) as n", {withNul}));
  EXPECT_EQ(row["n"], "3");
}

TEST_F(KovaltDatabaseManagerTest, ValueCountAgainstParameters) {
  EXPECT_TRUE(mgr->execute("delete from t"));                      // no parameters, no values
  EXPECT_TRUE(mgr->insert("insert into t (a, b) values (?, ?)", {1}));  // missing value stays NULL
  EXPECT_FALSE(mgr->insert("insert into t (a) values (?)", {1, 2}));    // more values than parameters
  Value rows = Value::array();
  ASSERT_TRUE(mgr->selectAllInto(rows, "select a, b from t"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].contains("b"));
}

TEST_F(KovaltDatabaseManagerTest, RowShapes) {
  ASSERT_TRUE(mgr->insert("insert into t (id, a, json, _remote_id) values (?, NULL, NULL, ?)", {4294967301LL, "r1"}));
  Value row = Value::object();
  ASSERT_TRUE(mgr->selectInto(row, "select id as _ID, a, json, _remote_id from t"));
  EXPECT_EQ(row["_id"], 5);  // read as a signed 32-bit number, key in lower case
  EXPECT_FALSE(row.contains("a"));
  EXPECT_TRUE(row["json"].is_binary());
  EXPECT_TRUE(row["json"].get_binary().empty());
  EXPECT_EQ(bytesText(row["_remote_id"]), "r1");
}

TEST_F(KovaltDatabaseManagerTest, SelectIntoWithoutRowLeavesDictionary) {
  Value row = {{"keep", 1}};
  EXPECT_FALSE(mgr->selectInto(row, "select * from t where id = ?", {99}));
  EXPECT_EQ(row, (Value{{"keep", 1}}));
}

TEST_F(KovaltDatabaseManagerTest, UpdateCounts) {
  ASSERT_TRUE(mgr->insert("insert into t (id, a) values (1, 'x')"));
  EXPECT_EQ(mgr->update("update t set a = ? where id = ?", {"y", 1}), 1);
  EXPECT_EQ(mgr->update("update t set a = ? where id = ?", {"y", 2}), 0);
  EXPECT_EQ(mgr->update("insert into t (id) values (?)", {1}), -1);  // constraint: did not complete
  EXPECT_EQ(mgr->update("update nope set a = 1"), 0);                // did not prepare
}

TEST_F(KovaltDatabaseManagerTest, RefusesASecondStatementInOneText) {
  ScopedLogCapture log;
  EXPECT_FALSE(mgr->execute("select 1; drop table t"));
  EXPECT_TRUE(log->contains("Create statement failed, message: [", LogLevel::Trace));
  Value row = Value::object();
  EXPECT_TRUE(mgr->selectInto(row, "select count(*) from t"));
  EXPECT_TRUE(mgr->execute("delete from t; "));  // a trailing separator is not a statement
}

TEST_F(KovaltDatabaseManagerTest, DoubleQuotedNameIsNeverAText) {
  Value rows = Value::array();
  EXPECT_FALSE(mgr->selectAllInto(rows, "select \"nope\" from t"));
}

TEST_F(KovaltDatabaseManagerTest, Transactions) {
  ScopedLogCapture log;
  EXPECT_TRUE(mgr->startTransaction());
  ASSERT_TRUE(mgr->insert("insert into t (id) values (1)"));
  EXPECT_TRUE(mgr->rollbackTransaction());
  Value row = Value::object();
  ASSERT_TRUE(mgr->selectInto(row, "select count(*) from t"));
  EXPECT_EQ(row["count(*)"], "0");
  EXPECT_FALSE(mgr->commitTransaction());
  EXPECT_TRUE(log->contains("Unable to COMMIT transaction for Kovalt, rc: 1", LogLevel::Error));
}

TEST_F(KovaltDatabaseManagerTest, CloseIsFinal) {
  EXPECT_TRUE(mgr->close());
  EXPECT_FALSE(mgr->hasConnection());
  EXPECT_TRUE(mgr->close());  // no connection: nothing to close
  EXPECT_FALSE(mgr->execute("select 1"));
  EXPECT_EQ(mgr->update("select 1"), 0);
  EXPECT_FALSE(mgr->startTransaction());
}

// Statements are kept for reuse; each use must start as a freshly prepared one would.
TEST_F(KovaltDatabaseManagerTest, KeptStatementsStartEachUseClean) {
  const char* insert = "insert into t (id, a, b) values (?, ?, ?)";
  ASSERT_TRUE(mgr->insert(insert, {1, "x", "y"}));
  ASSERT_TRUE(mgr->insert(insert, {2}));  // the values of the first use are gone: a and b are NULL
  EXPECT_FALSE(mgr->insert(insert, {2}));  // a failed step leaves the statement usable
  ASSERT_TRUE(mgr->insert(insert, {3, "z"}));
  Value rows = Value::array();
  ASSERT_TRUE(mgr->selectAllInto(rows, "select id, a, b from t order by id"));
  EXPECT_EQ(rows, Value::parse(R"([{"id":"1","a":"x","b":"y"},{"id":"2"},{"id":"3","a":"z"}])"));

  // A select stepped once (one row of three) leaves no read open: a table with an open read cannot
  // be dropped.
  Value row = Value::object();
  ASSERT_TRUE(mgr->selectInto(row, "select id from t order by id"));
  EXPECT_TRUE(mgr->execute("drop table t"));
}

TEST_F(KovaltDatabaseManagerTest, KeptStatementsGoWithTheSchemaTheKeyAndTheConnection) {
  struct Case {
    const char* name;
    std::function<bool(KovaltDatabaseManager&)> change;
  };
  const Case cases[] = {
      {"drop table", [](KovaltDatabaseManager& m) { return m.execute("drop table if exists other"); }},
      {"create table", [](KovaltDatabaseManager& m) { return m.executeSchemaCreation("create table other (x)"); }},
      {"create index", [](KovaltDatabaseManager& m) { return m.execute("create index if not exists ta on t (a)"); }},
      {"a pragma", [](KovaltDatabaseManager& m) { return m.probe("PRAGMA user_version = 1").ok(); }},
      {"keyed", [](KovaltDatabaseManager& m) { return m.key(SecretString(kKey)); }},
      {"closed", [](KovaltDatabaseManager& m) { return m.close(); }},
  };
  int fresh = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KovaltDatabaseManager m("case" + std::to_string(fresh++), home.options());
    ASSERT_TRUE(m.execute("create table t (a)"));
    Value rows = Value::array();
    ASSERT_TRUE(m.selectAllInto(rows, "select * from t"));
    ASSERT_TRUE(m.insert("insert into t (a) values (?)", {1}));
    ASSERT_EQ(m.cachedStatementCount(), 2u);
    EXPECT_TRUE(c.change(m));  // closing, above all, must not be refused for the kept statements
    EXPECT_EQ(m.cachedStatementCount(), 0u);
  }
}

// A statement kept from before a table was made anew answers for the new table.
TEST_F(KovaltDatabaseManagerTest, KeptStatementAfterTheTableIsMadeAnew) {
  ASSERT_TRUE(mgr->insert("insert into t (a, b) values (?, ?)", {1, "old"}));
  Value before = Value::array();
  ASSERT_TRUE(mgr->selectAllInto(before, "select * from t"));
  ASSERT_TRUE(before[0].contains("b"));
  ASSERT_TRUE(mgr->execute("drop table t"));
  ASSERT_TRUE(mgr->executeSchemaCreation("create table t (c TEXT, a)"));
  EXPECT_FALSE(mgr->insert("insert into t (a, b) values (?, ?)", {1, "old"}));  // no column b any more
  ASSERT_TRUE(mgr->insert("insert into t (c, a) values (?, ?)", {"new", 2}));
  Value after = Value::array();
  ASSERT_TRUE(mgr->selectAllInto(after, "select * from t"));
  EXPECT_EQ(after, Value::parse(R"([{"c":"new","a":"2"}])"));
}

TEST(KovaltDatabaseManager, KeepsAtMostItsCapacityOfStatements) {
  StoreHome home;
  for (std::size_t capacity : {std::size_t{0}, std::size_t{4}}) {
    SCOPED_TRACE(capacity);
    KovaltDatabaseManager::Options options = home.options();
    options.statementCacheCapacity = capacity;
    KovaltDatabaseManager mgr("bob", options);
    for (int i = 0; i < 10; ++i) {
      Value row = Value::object();
      ASSERT_TRUE(mgr.selectInto(row, "select " + std::to_string(i) + " as n"));
      EXPECT_EQ(row["n"], std::to_string(i));
    }
    EXPECT_EQ(mgr.cachedStatementCount(), capacity);
  }
}

// The page cache holds what was read, never more than its cap: a small file keeps a small cache, a
// file larger than the cap keeps the cap's worth.
TEST(KovaltDatabaseManager, PageCacheFollowsTheFileUpToItsCap) {
  StoreHome home;
  struct Case {
    const char* name;
    int capKiB;
    int rows;  // of 2 KiB each
    std::int64_t mostBytes;
  };
  const Case cases[] = {
      {"small file, default cap", KovaltDatabaseManager::kPageCacheCapKiB, 50, 512 * 1024},
      // 4 MiB read through a 512 KiB cap; a page in the cache costs a little more than the page.
      {"large file, small cap", 512, 2000, 512 * 1024 * 5 / 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KovaltDatabaseManager::Options options = home.options();
    options.pageCacheCapKiB = c.capKiB;
    KovaltDatabaseManager mgr(c.name[0] == 's' ? "small" : "large", options);
    ASSERT_TRUE(mgr.applyTunables());
    ASSERT_TRUE(mgr.execute("create table t (b BLOB)"));
    ASSERT_TRUE(mgr.startTransaction());
    for (int i = 0; i < c.rows; ++i) ASSERT_TRUE(mgr.insert("insert into t (b) values (randomblob(2048))"));
    ASSERT_TRUE(mgr.commitTransaction());
    Value row = Value::object();
    ASSERT_TRUE(mgr.selectInto(row, "select sum(length(b)) as n from t"));
    EXPECT_EQ(row["n"], std::to_string(c.rows * 2048));
    EXPECT_GT(mgr.pageCacheBytes(), 0);
    EXPECT_LE(mgr.pageCacheBytes(), c.mostBytes);
  }
}

TEST(KovaltDatabaseManager, UserNamesThatAreNotFileNames) {
  StoreHome home;
  ScopedLogCapture log;
  const std::string names[] = {"", ".", "..", "a/b", "../x", std::string("a\0b", 3)};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    KovaltDatabaseManager mgr(name, home.options());
    EXPECT_FALSE(mgr.hasConnection());
    EXPECT_TRUE(mgr.getDbFilePath().empty());
    EXPECT_FALSE(mgr.execute("select 1"));
  }
  EXPECT_TRUE(log->contains("Failed opening Kovalt database, path: ", LogLevel::Error));
  // Nothing was written next to the store folder.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Documents" / "x.sqlite"));
}

TEST(KovaltDatabaseManager, FailedOpenKeepsNoHandle) {
  StoreHome home;
  std::filesystem::create_directories(home.storeFile("dir"));  // a folder where the file should be
  ScopedLogCapture log;
  KovaltDatabaseManager mgr("dir", home.options());
  EXPECT_FALSE(mgr.hasConnection());
  EXPECT_TRUE(log->contains("Failed opening Kovalt database, path: " + home.storeFile("dir").string(), LogLevel::Error));
  EXPECT_FALSE(mgr.execute("select 1"));
  EXPECT_FALSE(mgr.lastErrorMsg().empty());
}

TEST(KovaltDatabaseManager, MigrateWithoutAnswerSaysNoAtOnce) {
  StoreHome home;
  KovaltDatabaseManager mgr("..", home.options());  // no connection, so the pragma yields no row
  EXPECT_FALSE(mgr.migrate());
}

// Every statement that any connection opened while it is installed starts, in order.
class StatementTrace {
 public:
  StatementTrace() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install)); }
  ~StatementTrace() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
  static std::vector<std::string> statements() {
    std::lock_guard<std::mutex> lock(mutex());
    return traced();
  }
  static void clear() {
    std::lock_guard<std::mutex> lock(mutex());
    traced().clear();
  }
  static std::size_t indexOf(const std::vector<std::string>& statements, const std::string& sql) {
    return static_cast<std::size_t>(std::find(statements.begin(), statements.end(), sql) - statements.begin());
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& traced() {
    static std::vector<std::string> v;
    return v;
  }
  static int onStatement(unsigned, void*, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    std::lock_guard<std::mutex> lock(mutex());
    traced().push_back(sql ? sql : "");
    return 0;
  }
  static int install(sqlite3* db, const char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &onStatement, nullptr);
    return SQLITE_OK;
  }
};

// The cipher upgrade runs asynchronously on the database queue; a statement submitted after it, from
// any thread, must wait for it, as on a serial queue.
// Repeated, since without that guarantee the statement only sometimes overtakes the upgrade.
TEST(KovaltDatabaseManager, StatementsWaitForTheUpgradeSubmittedBeforeThem) {
  StoreHome home;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> statements;
    StatementTrace trace;
    KovaltDatabaseManager mgr("user" + std::to_string(round), home.options());
    ASSERT_TRUE(mgr.hasConnection());
    std::latch placed(1);
    std::atomic<bool> fired{false};
    mgr.setQueueObserver([&](KovaltDatabaseManager::QueueEvent event) {
      if (event == KovaltDatabaseManager::QueueEvent::Placed && !fired.exchange(true)) placed.count_down();
    });
    std::thread upgrade([&] { mgr.migrate(); });
    placed.wait();  // the upgrade has its place on the queue
    mgr.setQueueObserver(nullptr);
    Value row = Value::object();
    EXPECT_TRUE(mgr.selectInto(row, "select 'after'"));
    upgrade.join();
    statements = StatementTrace::statements();
    const auto upgradeAt = StatementTrace::indexOf(statements, "PRAGMA cipher_migrate;");
    const auto afterAt = StatementTrace::indexOf(statements, "select 'after'");
    ASSERT_LT(upgradeAt, statements.size());
    ASSERT_LT(afterAt, statements.size());
    EXPECT_LT(upgradeAt, afterAt);
    StatementTrace::clear();
  }
}

// The statement observer is told each statement's text as it runs, in order (a kept statement each
// time it runs again, transactions and savepoints included), never the key, and nothing once removed:
// what a benchmark records from it is exactly what the store ran.
TEST(KovaltDatabaseManager, StatementObserverIsToldEachStatementAsItRuns) {
  StoreHome home;
  KovaltDatabaseManager mgr("alice", home.options());
  std::vector<std::string> seen;
  mgr.setStatementObserver([&](std::string_view sql) { seen.emplace_back(sql); });
  ASSERT_TRUE(mgr.key(SecretString(kKey)));
  ASSERT_TRUE(mgr.probe("select count(*) from sqlite_master;").ok());
  ASSERT_TRUE(mgr.applyTunables());
  ASSERT_TRUE(mgr.execute("create table n (v INTEGER)"));
  ASSERT_TRUE(mgr.startTransaction());
  for (int i : {1, 2}) ASSERT_TRUE(mgr.insert("insert into n (v) values (?)", {i}));
  ASSERT_TRUE(mgr.beginSavepoint());
  ASSERT_EQ(mgr.update("delete from n where v = ?", {1}), 1);
  ASSERT_TRUE(mgr.rollbackToSavepoint());
  ASSERT_TRUE(mgr.commitTransaction());
  mgr.setStatementObserver(nullptr);
  Value row = Value::object();
  ASSERT_TRUE(mgr.selectInto(row, "select count(*) from n"));
  EXPECT_EQ(row["count(*)"], "2");

  const std::vector<std::string> expected = {
      "select count(*) from sqlite_master;",
      "PRAGMA cache_size = -" + std::to_string(KovaltDatabaseManager::kPageCacheCapKiB) + ";",
      "create table n (v INTEGER)",
      "BEGIN TRANSACTION",
      "insert into n (v) values (?)",
      "insert into n (v) values (?)",
      "SAVEPOINT kovalt_call",
      "delete from n where v = ?",
      "ROLLBACK TO SAVEPOINT kovalt_call",
      "RELEASE SAVEPOINT kovalt_call",
      "COMMIT TRANSACTION",
  };
  EXPECT_EQ(seen, expected);
}

// Synchronous statements from several threads run one at a time and all complete: no block starts
// while another is running, and every block finishes.
TEST(KovaltDatabaseManager, StatementsFromSeveralThreadsNeverOverlap) {
  StoreHome home;
  KovaltDatabaseManager mgr("alice", home.options());
  ASSERT_TRUE(mgr.execute("create table n (v INTEGER)"));
  ASSERT_TRUE(mgr.startTransaction());  // one write to disk, not one per row
  int running = 0;  // written only under the queue's lock, where the observer is called
  int mostAtOnce = 0;
  int started = 0;
  int finished = 0;
  mgr.setQueueObserver([&](KovaltDatabaseManager::QueueEvent event) {
    if (event == KovaltDatabaseManager::QueueEvent::Started) {
      ++started;
      mostAtOnce = std::max(mostAtOnce, ++running);
    } else if (event == KovaltDatabaseManager::QueueEvent::Finished) {
      ++finished;
      --running;
    }
  });
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      go.arrive_and_wait();  // all threads submit at once
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(mgr.insert("insert into n (v) values (?)", {i}));
    });
  for (auto& t : threads) t.join();
  mgr.setQueueObserver(nullptr);
  EXPECT_EQ(mostAtOnce, 1);
  EXPECT_EQ(started, kThreads * kEach);
  EXPECT_EQ(finished, kThreads * kEach);
  ASSERT_TRUE(mgr.commitTransaction());
  Value row = Value::object();
  ASSERT_TRUE(mgr.selectInto(row, "select count(*) from n"));
  EXPECT_EQ(row["count(*)"], std::to_string(kThreads * kEach));
}

// The store folder is 0700 and the file and its journal 0600 under the usual umask, and a folder and
// file that an earlier version left readable by others are made owner-only when opened.
TEST(KovaltDatabaseManager, StoreFilesAreOwnerOnlyWhateverTheUmask) {
  StoreHome home;
  const mode_t previous = ::umask(022);
  struct RestoreUmask {
    mode_t mask;
    ~RestoreUmask() { ::umask(mask); }
  } restore{previous};
  auto modeOf = [](const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  {
    KovaltDatabaseManager mgr("alice", home.options());
    ASSERT_TRUE(mgr.hasConnection());
    ASSERT_TRUE(mgr.startTransaction());
    ASSERT_TRUE(mgr.execute("create table t (v)"));  // the journal exists while the transaction writes
    const auto journal = std::filesystem::path(home.storeFile("alice").string() + "-journal");
    ASSERT_TRUE(std::filesystem::exists(journal));
    EXPECT_EQ(modeOf(journal), 0600u);
    ASSERT_TRUE(mgr.commitTransaction());
    EXPECT_EQ(modeOf(home.storeFolder()), 0700u);
    EXPECT_EQ(modeOf(home.storeFile("alice")), 0600u);
  }
  ::chmod(home.storeFolder().c_str(), 0755);
  ::chmod(home.storeFile("alice").c_str(), 0644);
  KovaltDatabaseManager again("alice", home.options());
  ASSERT_TRUE(again.hasConnection());
  EXPECT_EQ(modeOf(home.storeFolder()), 0700u);
  EXPECT_EQ(modeOf(home.storeFile("alice")), 0600u);
  Value row = Value::object();
  EXPECT_TRUE(again.selectInto(row, "select count(*) from t"));
}

// The owner-only pass never reaches past the store's own entries: a link in the place of the store
// folder, the file or a journal, or a folder where the file belongs, leaves the manager without a
// connection and is left as it was; a file's mode only ever loses bits.
TEST(KovaltDatabaseManager, TheOwnerOnlyPassFollowsNoLinkAndAddsNoBit) {
  namespace fs = std::filesystem;
  struct Paths {
    fs::path folder, file, journal, elsewhere;
  };
  struct Case {
    const char* name;
    std::function<void(const Paths&)> make;
    const char* problem;  // in the open's failure; nullptr: the file opens
    std::function<void(const Paths&)> check;
  };
  auto modeOf = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  auto makeFile = [](const fs::path& path, mode_t mode) {
    std::ofstream(path) << "keep";
    ::chmod(path.c_str(), mode);
  };
  auto makeDatabase = [](const fs::path& path, mode_t mode) {
    {
      SqliteConnection db;
      ASSERT_TRUE(db.open(path.string()).ok());
      ASSERT_TRUE(db.exec("create table t (v)").ok());
    }
    ::chmod(path.c_str(), mode);
  };
  const Case cases[] = {
      {"the store folder is a link to another folder",
       [&](const Paths& p) {
         fs::remove(p.folder);
         fs::create_directory(p.elsewhere);
         ::chmod(p.elsewhere.c_str(), 0755);
         fs::create_directory_symlink(p.elsewhere, p.folder);
       },
       "is a symbolic link",
       [&](const Paths& p) {
         EXPECT_EQ(modeOf(p.elsewhere), 0755u);
         EXPECT_TRUE(fs::is_empty(p.elsewhere));
       }},
      {"the file is a link to another file",
       [&](const Paths& p) {
         makeFile(p.elsewhere, 0644);
         fs::create_symlink(p.elsewhere, p.file);
       },
       "is a symbolic link",
       [&](const Paths& p) {
         EXPECT_EQ(modeOf(p.elsewhere), 0644u);
         EXPECT_EQ(fs::file_size(p.elsewhere), 4u);
       }},
      {"the file is a dangling link", [&](const Paths& p) { fs::create_symlink(p.elsewhere, p.file); },
       "is a symbolic link", [&](const Paths& p) { EXPECT_FALSE(fs::exists(fs::symlink_status(p.elsewhere))); }},
      {"the file is a folder",
       [&](const Paths& p) {
         fs::create_directory(p.file);
         ::chmod(p.file.c_str(), 0755);
       },
       "is not a regular file", [&](const Paths& p) { EXPECT_EQ(modeOf(p.file), 0755u); }},
      {"the journal is a link to another file",
       [&](const Paths& p) {
         makeDatabase(p.file, 0600);
         makeFile(p.elsewhere, 0644);
         fs::create_symlink(p.elsewhere, p.journal);
       },
       "-journal is a symbolic link",
       [&](const Paths& p) {
         EXPECT_EQ(modeOf(p.elsewhere), 0644u);
         EXPECT_EQ(fs::file_size(p.elsewhere), 4u);
       }},
      {"a read-only file gains no write bit", [&](const Paths& p) { makeDatabase(p.file, 0444); }, nullptr,
       [&](const Paths& p) { EXPECT_EQ(modeOf(p.file), 0400u); }},
      {"a file of mode 000 gains no bit", [&](const Paths& p) { makeDatabase(p.file, 0); }, nullptr,
       [&](const Paths& p) { EXPECT_EQ(modeOf(p.file), 0u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHome home;
    fs::create_directories(home.storeFolder());
    const Paths paths{home.storeFolder(), home.storeFile("alice"), fs::path(home.storeFile("alice").string() + "-journal"),
                      home.path() / "elsewhere"};
    c.make(paths);
    const bool rootReadsAnyFile = ::geteuid() == 0;
    {
      KovaltDatabaseManager mgr("alice", home.options());
      if (c.problem) {
        EXPECT_FALSE(mgr.hasConnection());
        EXPECT_NE(mgr.lastErrorMsg().find(c.problem), std::string::npos) << mgr.lastErrorMsg();
        EXPECT_EQ(mgr.lastErrorCode(), SQLITE_CANTOPEN);
      } else if (rootReadsAnyFile) {
        EXPECT_TRUE(mgr.hasConnection()) << mgr.lastErrorMsg();
      }
    }
    c.check(paths);
  }
}

// A file held by another connection is waited for, by default for a while, then reported as busy.
TEST(KovaltDatabaseManager, WaitsForALockedFileThenAnswersBusy) {
  StoreHome home;
  KovaltDatabaseManager::Options quick = home.options();
  quick.busyTimeout = std::chrono::milliseconds(1);
  KovaltDatabaseManager mgr("alice", quick);
  ASSERT_TRUE(mgr.execute("create table t (v)"));

  SqliteConnection holder;
  ASSERT_TRUE(holder.open(home.storeFile("alice").string()).ok());
  ASSERT_TRUE(holder.exec("begin exclusive").ok());
  EXPECT_FALSE(mgr.insert("insert into t values (1)"));
  EXPECT_EQ(mgr.lastErrorCode(), SQLITE_BUSY);
  EXPECT_TRUE(mgr.probe("select count(*) from t").busy());
  ASSERT_TRUE(holder.exec("commit").ok());
  EXPECT_TRUE(mgr.insert("insert into t values (1)"));

  KovaltDatabaseManager usual("bob", home.options());
  Value row = Value::object();
  ASSERT_TRUE(usual.selectInto(row, "PRAGMA busy_timeout"));
  EXPECT_EQ(row["timeout"], std::to_string(KovaltDatabaseManager::kDefaultBusyTimeout.count()));
}

TEST(KovaltDatabaseManager, LogsTheCipherVersionToTheDeviceLog) {
  StoreHome home;
  std::vector<std::string> lines;
  auto previous = DeviceLog::setSink([&](const std::string& line) { lines.push_back(line); });
  { KovaltDatabaseManager mgr("bob", home.options()); }
  DeviceLog::setSink(previous);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("ciper_version = 4.", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace qv::test
