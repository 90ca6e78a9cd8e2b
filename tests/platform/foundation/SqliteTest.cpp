// The SQLite layer: opening and its failures, one statement per text, binding values whole, keying an
// encrypted file, and closing with statements still alive.

#include "platform/foundation/Sqlite.h"

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  std::string path(const char* name = "test.sqlite") const { return (folder / name).string(); }

  SqliteConnection openOrFail(const std::string& file) {
    SqliteConnection db;
    const SqliteStatus status = db.open(file);
    EXPECT_TRUE(status.ok()) << status.message;
    return db;
  }

  // The single value of a one-row, one-column query, as text.
  static std::string scalar(const SqliteConnection& db, std::string_view sql) {
    SqliteStatement stmt;
    const SqliteStatus status = stmt.prepare(db, sql);
    EXPECT_TRUE(status.ok()) << sql << ": " << status.message;
    if (stmt.step() != SQLITE_ROW) return "<no row>";
    return std::string(stmt.columnText(0));
  }

  static std::string fileHead(const std::string& file, std::size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
  }

  static SecretBytes rawKey(std::uint8_t fill) {
    SecretBytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(fill + i);
    return key;
  }

  TemporaryFolder folder;
};

TEST_F(SqliteTest, InitializeAnswersTheSameFromManyThreads) {
  std::vector<std::thread> threads;
  std::array<int, 8> codes{};
  for (std::size_t i = 0; i < codes.size(); ++i)
    threads.emplace_back([&codes, i] { codes[i] = Sqlite::initialize().code; });
  for (auto& t : threads) t.join();
  for (const int code : codes) EXPECT_EQ(code, SQLITE_OK);
  EXPECT_TRUE(sqlite3_threadsafe());
}

TEST_F(SqliteTest, FailedOpenReportsTheEngineAndKeepsNoHandle) {
  struct Case {
    const char* name;
    std::string file;
    int flags;
  } cases[] = {
      {"folder missing", (folder / "missing" / "x.sqlite").string(), SqliteConnection::kReadWriteCreate},
      {"read-only open of a missing file", path("absent.sqlite"), SQLITE_OPEN_READONLY},
      {"a folder in place of the file", folder.path().string(), SqliteConnection::kReadWriteCreate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SqliteConnection db;
    const SqliteStatus status = db.open(c.file, c.flags);
    EXPECT_EQ(status.code, SQLITE_CANTOPEN);
    EXPECT_FALSE(status.message.empty());
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.handle(), nullptr);
    EXPECT_EQ(db.lastError().code, SQLITE_MISUSE);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "absent.sqlite"));
}

TEST_F(SqliteTest, OpeningAnOpenConnectionIsRefusedAndKeepsIt) {
  SqliteConnection db = openOrFail(path());
  ASSERT_TRUE(db.exec("create table t (x)").ok());
  EXPECT_EQ(db.open(path("other.sqlite")).code, SQLITE_MISUSE);
  EXPECT_EQ(scalar(db, "select count(*) from sqlite_master"), "1");
  EXPECT_FALSE(std::filesystem::exists(folder / "other.sqlite"));
}

TEST_F(SqliteTest, OnlyOneStatementPerTextUnlessTheRestIsIgnored) {
  SqliteConnection db = openOrFail(path());
  ASSERT_TRUE(db.exec("create table t (x)").ok());
  struct Case {
    const char* sql;
    SqliteStatement::Rest rest;
    bool prepared;
  } cases[] = {
      {"insert into t values (1)", SqliteStatement::Rest::kRefuse, true},
      {"insert into t values (1);", SqliteStatement::Rest::kRefuse, true},
      {"insert into t values (1); ;\n\t", SqliteStatement::Rest::kRefuse, true},
      {"insert into t values (1); -- a comment", SqliteStatement::Rest::kRefuse, true},
      {"insert into t values (1); /* a comment */", SqliteStatement::Rest::kRefuse, true},
      {"insert into t values (1); drop table t", SqliteStatement::Rest::kRefuse, false},
      {"insert into t values (1); not sql at all", SqliteStatement::Rest::kRefuse, false},
      {"insert into t values (1); drop table t", SqliteStatement::Rest::kIgnore, true},
      {"", SqliteStatement::Rest::kRefuse, false},
      {"  ; -- nothing", SqliteStatement::Rest::kRefuse, false},
      {"selec 1", SqliteStatement::Rest::kRefuse, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    SqliteStatement stmt;
    const SqliteStatus status = stmt.prepare(db, c.sql, c.rest);
    EXPECT_EQ(status.ok(), c.prepared) << status.message;
    EXPECT_EQ(stmt.isPrepared(), c.prepared);
    if (!c.prepared) {
      EXPECT_FALSE(status.message.empty());
    }
  }
  // Nothing after the first statement ever ran: the table is still there.
  EXPECT_EQ(scalar(db, "select count(*) from sqlite_master where name = 't'"), "1");
  EXPECT_FALSE(db.exec("insert into t values (2); drop table t").ok());
  EXPECT_EQ(scalar(db, "select count(*) from t"), "0");
}

TEST_F(SqliteTest, ValuesBindWholeAndEmptyIsNotNull) {
  SqliteConnection db = openOrFail(path());
  SqliteStatement stmt;
  ASSERT_TRUE(stmt.prepare(db, "select typeof(?1), length(CAST(?1 AS BLOB)), ?1").ok());

  const std::string withNul("a\0b", 3);
  const std::vector<std::uint8_t> bytes{0, 1, 2, 0};
  struct Case {
    const char* name;
    std::function<int(SqliteStatement&)> bind;
    const char* type;
    int length;
  } cases[] = {
      {"text holding NUL", [&](SqliteStatement& s) { return s.bindText(1, withNul); }, "text", 3},
      {"borrowed text", [&](SqliteStatement& s) { return s.bindText(1, withNul, SqliteStatement::Lifetime::kBorrow); }, "text", 3},
      {"empty text", [](SqliteStatement& s) { return s.bindText(1, std::string_view()); }, "text", 0},
      {"bytes", [&](SqliteStatement& s) { return s.bindBlob(1, bytes); }, "blob", 4},
      {"empty bytes", [](SqliteStatement& s) { return s.bindBlob(1, {}); }, "blob", 0},
      {"null", [](SqliteStatement& s) { return s.bindNull(1); }, "null", -1},
      {"integer", [](SqliteStatement& s) { return s.bindInt64(1, INT64_MIN); }, "integer", 20},
      {"double", [](SqliteStatement& s) { return s.bindDouble(1, 0.5); }, "real", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(stmt.reset(), SQLITE_OK);
    ASSERT_EQ(c.bind(stmt), SQLITE_OK);
    ASSERT_EQ(stmt.step(), SQLITE_ROW);
    EXPECT_EQ(stmt.columnText(0), c.type);
    if (c.length < 0) {
      EXPECT_TRUE(stmt.isNull(1));
    } else {
      EXPECT_EQ(stmt.columnInt64(1), c.length);
    }
  }
  // Read back whole, in both forms.
  ASSERT_EQ(stmt.reset(), SQLITE_OK);
  ASSERT_EQ(stmt.bindText(1, withNul), SQLITE_OK);
  ASSERT_EQ(stmt.step(), SQLITE_ROW);
  EXPECT_EQ(stmt.columnText(2), withNul);
  ASSERT_EQ(stmt.reset(), SQLITE_OK);
  ASSERT_EQ(stmt.bindBlob(1, bytes), SQLITE_OK);
  ASSERT_EQ(stmt.step(), SQLITE_ROW);
  const auto read = stmt.columnBlob(2);
  EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.end()), bytes);

  EXPECT_EQ(stmt.bindInt64(1, 1), SQLITE_MISUSE) << "a statement mid-run takes no values";
  ASSERT_EQ(stmt.reset(), SQLITE_OK);
  EXPECT_EQ(stmt.bindInt64(2, 1), SQLITE_RANGE);
  SqliteStatement unprepared;
  EXPECT_EQ(unprepared.bindInt64(1, 1), SQLITE_MISUSE);
  EXPECT_EQ(unprepared.step(), SQLITE_MISUSE);
  EXPECT_EQ(unprepared.columnText(0), "");
}

TEST_F(SqliteTest, ChangesAndRowIdsComeFromTheLastStatement) {
  SqliteConnection db = openOrFail(path());
  ASSERT_TRUE(db.exec("create table t (id integer primary key, x)").ok());
  ASSERT_TRUE(db.exec("insert into t (x) values (1)").ok());
  ASSERT_TRUE(db.exec("insert into t (x) values (1)").ok());
  EXPECT_EQ(db.lastInsertRowId(), 2);
  ASSERT_TRUE(db.exec("update t set x = 2").ok());
  EXPECT_EQ(db.changes(), 2);
  const SqliteStatus failed = db.exec("insert into missing values (1)");
  EXPECT_EQ(failed.code, SQLITE_ERROR);
  EXPECT_NE(failed.message.find("no such table"), std::string::npos) << failed.message;
  EXPECT_EQ(db.lastError().code, SQLITE_ERROR);
}

TEST_F(SqliteTest, KeyedFileOpensOnlyWithItsKey) {
  const std::string file = path();
  {
    SqliteConnection db = openOrFail(file);
    ASSERT_TRUE(db.key(rawKey(1)).ok());
    ASSERT_TRUE(db.exec("create table secret (x)").ok());
    ASSERT_TRUE(db.exec("insert into secret values ('payload')").ok());
  }
  EXPECT_NE(fileHead(file, 16), std::string("SQLite format 3\0", 16)) << "the file is not encrypted";

  // The same key as hex digits, in either case, opens it.
  SecretString hex;
  const SecretBytes key = rawKey(1);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const std::uint8_t b : key.span()) hex.append(kDigits[b >> 4]).append(kDigits[b & 15]);
  {
    SqliteConnection db = openOrFail(file);
    ASSERT_TRUE(db.keyWithHex(hex).ok());
    EXPECT_EQ(scalar(db, "select x from secret"), "payload");
  }
  struct Case {
    const char* name;
    bool withKey;
  } cases[] = {{"another key", true}, {"no key", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SqliteConnection db = openOrFail(file);
    if (c.withKey) {
      ASSERT_TRUE(db.key(rawKey(2)).ok());
    }
    const SqliteStatus status = db.exec("select count(*) from sqlite_master");
    EXPECT_TRUE(status.notADatabase()) << status.code << " " << status.message;
    EXPECT_FALSE(status.busy());
  }
}

TEST_F(SqliteTest, KeysOfTheWrongFormNeverReachTheEngine) {
  SqliteConnection db = openOrFail(path());
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"63 digits", std::string(63, 'a')},
      {"65 digits", std::string(65, 'a')},
      {"not hex", std::string(63, 'a') + "g"},
      {"a quote that would end the key form", std::string(63, 'a') + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db.keyWithHex(SecretString(c.text)).code, SQLITE_MISUSE);
  }
  EXPECT_EQ(db.key(SecretBytes(31)).code, SQLITE_MISUSE);
  EXPECT_EQ(db.key(SecretBytes(33)).code, SQLITE_MISUSE);
  // No key was applied: the file is written in plain.
  ASSERT_TRUE(db.exec("create table t (x)").ok());
  ASSERT_TRUE(db.close().ok());
  EXPECT_EQ(fileHead(path(), 16), std::string("SQLite format 3\0", 16));

  SqliteConnection closed;
  EXPECT_EQ(closed.key(rawKey(1)).code, SQLITE_MISUSE);
}

TEST_F(SqliteTest, CloseWithALiveStatementIsRefusedAndTheConnectionStays) {
  SqliteConnection db = openOrFail(path());
  SqliteStatement stmt;
  ASSERT_TRUE(stmt.prepare(db, "select 1").ok());
  const SqliteStatus refused = db.close();
  EXPECT_EQ(refused.code, SQLITE_BUSY);
  ASSERT_TRUE(db.isOpen());
  EXPECT_EQ(scalar(db, "select 2"), "2");
  stmt.finalize();
  EXPECT_TRUE(db.close().ok());
  EXPECT_FALSE(db.isOpen());
  EXPECT_TRUE(db.close().ok()) << "closing without a connection succeeds";
}

TEST_F(SqliteTest, LockedFileAnswersBusyAfterTheTimeout) {
  SqliteConnection holder = openOrFail(path());
  ASSERT_TRUE(holder.exec("create table t (x)").ok());
  ASSERT_TRUE(holder.exec("begin exclusive").ok());

  SqliteConnection other = openOrFail(path());
  ASSERT_TRUE(other.setBusyTimeout(std::chrono::milliseconds(0)).ok());
  const SqliteStatus status = other.exec("select count(*) from t");
  EXPECT_TRUE(status.busy()) << status.code << " " << status.message;
  EXPECT_FALSE(status.notADatabase());

  ASSERT_TRUE(holder.exec("commit").ok());
  EXPECT_TRUE(other.exec("select count(*) from t").ok());
}

TEST_F(SqliteTest, MovesHandOverTheHandleOnce) {
  SqliteConnection first = openOrFail(path());
  ASSERT_TRUE(first.exec("create table t (x)").ok());
  SqliteConnection second(std::move(first));
  EXPECT_FALSE(first.isOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_TRUE(second.isOpen());

  SqliteConnection third = openOrFail(path("other.sqlite"));
  third = std::move(second);
  EXPECT_EQ(scalar(third, "select count(*) from sqlite_master where name = 't'"), "1");

  SqliteStatement stmt;
  ASSERT_TRUE(stmt.prepare(third, "select 1").ok());
  SqliteStatement moved(std::move(stmt));
  EXPECT_FALSE(stmt.isPrepared());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.step(), SQLITE_ROW);
}

TEST_F(SqliteTest, DoubleQuotedUnknownNamesFailOnceRefused) {
  SqliteConnection db = openOrFail(path());
  ASSERT_TRUE(db.exec("create table t (x)").ok());
  ASSERT_TRUE(db.exec("select * from t where x = \"not a column\"").ok()) << "the engine's leniency";
  ASSERT_TRUE(db.refuseDoubleQuotedText().ok());
  EXPECT_FALSE(db.exec("select * from t where x = \"not a column\"").ok());
}

}  // namespace
}  // namespace qv::test
