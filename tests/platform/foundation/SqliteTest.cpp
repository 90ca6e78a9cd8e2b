// The SQLite layer: opening and its failures, one statement per text, binding values whole, keying an
// encrypted file, closing with statements still alive, and transactions held for a scope.

#include "platform/foundation/Sqlite.h"

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

// Each test gets a new temporary folder. The helpers open a connection, read a one-value query,
// read the first bytes of a file, and build 32-byte keys.
class SqliteTest : public ::testing::Test {
 protected:
  std::string path(const char* name = "test.sqlite") const { return (folder / name).string(); }

  // A failed open is a non-fatal expectation, so the unopened connection is still returned and
  // later calls fail with their own codes.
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
    // "<no row>" keeps a missing row apart from a row holding empty text.
    if (stmt.step() != SQLITE_ROW) return "<no row>";
    return std::string(stmt.columnText(0));
  }

  static std::string fileHead(const std::string& file, std::size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    // Shrinking to what was read makes a short file give fewer than n bytes, and a missing file
    // give none.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
  }

  static SecretBytes rawKey(std::uint8_t fill) {
    SecretBytes key(32);
    // Byte i is fill + i, wrapping at 256: rawKey(1) is 1, 2, ..., 32 and rawKey(2) is 2, ..., 33,
    // so the two keys differ.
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
  // Nonzero means the linked engine was built for use from several threads.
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
    // Each case fails inside the engine with SQLITE_CANTOPEN and a message.
    EXPECT_EQ(status.code, SQLITE_CANTOPEN);
    EXPECT_FALSE(status.message.empty());
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.handle(), nullptr);
    // With no handle kept, lastError answers SQLITE_MISUSE rather than the failed open's code.
    EXPECT_EQ(db.lastError().code, SQLITE_MISUSE);
  }
  // The read-only attempt did not create the file.
  EXPECT_FALSE(std::filesystem::exists(folder / "absent.sqlite"));
}

TEST_F(SqliteTest, OpeningAnOpenConnectionIsRefusedAndKeepsIt) {
  SqliteConnection db = openOrFail(path());
  ASSERT_TRUE(db.exec("create table t (x)").ok());
  // A second open is refused with SQLITE_MISUSE; the scalar below shows the first file, holding
  // table t, is still the one in use.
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
  // Under kRefuse, text after the first statement may hold only semicolons, whitespace or
  // comments; a second statement or garbage fails. kIgnore prepares the first and drops the rest.
  // Empty text, text with no statement, and a syntax error prepare nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    SqliteStatement stmt;
    const SqliteStatus status = stmt.prepare(db, c.sql, c.rest);
    EXPECT_EQ(status.ok(), c.prepared) << status.message;
    EXPECT_EQ(stmt.isPrepared(), c.prepared);
    if (!c.prepared) {
      // Every refused case carries a message.
      EXPECT_FALSE(status.message.empty());
    }
  }
  // Nothing after the first statement ever ran: the table is still there.
  EXPECT_EQ(scalar(db, "select count(*) from sqlite_master where name = 't'"), "1");
  // exec refuses multi-statement text as a whole. The count of 0 shows even its first insert did
  // not run.
  EXPECT_FALSE(db.exec("insert into t values (2); drop table t").ok());
  EXPECT_EQ(scalar(db, "select count(*) from t"), "0");
}

TEST_F(SqliteTest, ValuesBindWholeAndEmptyIsNotNull) {
  SqliteConnection db = openOrFail(path());
  SqliteStatement stmt;
  // ?1 appears three times, so one binding feeds the type, the byte length and the value.
  ASSERT_TRUE(stmt.prepare(db, "select typeof(?1), length(CAST(?1 AS BLOB)), ?1").ok());

  // The NUL in the middle checks that length comes from the view, not from a terminator: 3, not 1.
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
    // reset returns the statement to its start so it can be bound and stepped again.
    ASSERT_EQ(stmt.reset(), SQLITE_OK);
    ASSERT_EQ(c.bind(stmt), SQLITE_OK);
    ASSERT_EQ(stmt.step(), SQLITE_ROW);
    EXPECT_EQ(stmt.columnText(0), c.type);
    // length of NULL is NULL, so the null case checks column 1 for null instead of a number.
    if (c.length < 0) {
      EXPECT_TRUE(stmt.isNull(1));
    } else {
      // Numbers cast to a blob go through their text: INT64_MIN is "-9223372036854775808", 20
      // bytes, and 0.5 is "0.5", 3 bytes.
      EXPECT_EQ(stmt.columnInt64(1), c.length);
    }
  }
  // Read back whole, in both forms.
  ASSERT_EQ(stmt.reset(), SQLITE_OK);
  ASSERT_EQ(stmt.bindText(1, withNul), SQLITE_OK);
  ASSERT_EQ(stmt.step(), SQLITE_ROW);
  // The text read back keeps all 3 bytes, NUL included.
  EXPECT_EQ(stmt.columnText(2), withNul);
  ASSERT_EQ(stmt.reset(), SQLITE_OK);
  ASSERT_EQ(stmt.bindBlob(1, bytes), SQLITE_OK);
  ASSERT_EQ(stmt.step(), SQLITE_ROW);
  const auto read = stmt.columnBlob(2);
  EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.end()), bytes);

  // The last step returned a row and the statement was not reset, so binding is refused.
  EXPECT_EQ(stmt.bindInt64(1, 1), SQLITE_MISUSE) << "a statement mid-run takes no values";
  ASSERT_EQ(stmt.reset(), SQLITE_OK);
  // Only ?1 exists, so index 2 is out of range.
  EXPECT_EQ(stmt.bindInt64(2, 1), SQLITE_RANGE);
  SqliteStatement unprepared;
  EXPECT_EQ(unprepared.bindInt64(1, 1), SQLITE_MISUSE);
  EXPECT_EQ(unprepared.step(), SQLITE_MISUSE);
  // An unprepared statement refuses to bind or step and reads as empty text.
  EXPECT_EQ(unprepared.columnText(0), "");
}

TEST_F(SqliteTest, ChangesAndRowIdsComeFromTheLastStatement) {
  SqliteConnection db = openOrFail(path());
  ASSERT_TRUE(db.exec("create table t (id integer primary key, x)").ok());
  ASSERT_TRUE(db.exec("insert into t (x) values (1)").ok());
  ASSERT_TRUE(db.exec("insert into t (x) values (1)").ok());
  // Integer primary keys number the two inserts 1 and 2.
  EXPECT_EQ(db.lastInsertRowId(), 2);
  ASSERT_TRUE(db.exec("update t set x = 2").ok());
  // The update touched both rows.
  EXPECT_EQ(db.changes(), 2);
  const SqliteStatus failed = db.exec("insert into missing values (1)");
  EXPECT_EQ(failed.code, SQLITE_ERROR);
  EXPECT_NE(failed.message.find("no such table"), std::string::npos) << failed.message;
  // The failure stays as the connection's last error.
  EXPECT_EQ(db.lastError().code, SQLITE_ERROR);
}

TEST_F(SqliteTest, KeyedFileOpensOnlyWithItsKey) {
  const std::string file = path();
  {
    SqliteConnection db = openOrFail(file);
    // The key is applied before any other statement, so the file is written encrypted from the
    // start.
    ASSERT_TRUE(db.key(rawKey(1)).ok());
    ASSERT_TRUE(db.exec("create table secret (x)").ok());
    ASSERT_TRUE(db.exec("insert into secret values ('payload')").ok());
  }
  EXPECT_NE(fileHead(file, 16), std::string("SQLite format 3\0", 16)) << "the file is not encrypted";

  // The same key as hex digits, in either case, opens it.
  SecretString hex;
  const SecretBytes key = rawKey(1);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Each byte becomes two uppercase digits, high nibble first: 1 gives "01" and 32 gives "20", 64
  // digits in all.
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
    // A wrong key and no key alike fail on first read as not a database, never as busy.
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
  // Only exactly 64 hex digits pass; each case here is refused with SQLITE_MISUSE.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db.keyWithHex(SecretString(c.text)).code, SQLITE_MISUSE);
  }
  // Raw keys must be 32 bytes; 31 and 33 are refused.
  EXPECT_EQ(db.key(SecretBytes(31)).code, SQLITE_MISUSE);
  EXPECT_EQ(db.key(SecretBytes(33)).code, SQLITE_MISUSE);
  // No key was applied: the file is written in plain.
  ASSERT_TRUE(db.exec("create table t (x)").ok());
  ASSERT_TRUE(db.close().ok());
  // A plain SQLite header shows none of the refused keys took effect.
  EXPECT_EQ(fileHead(path(), 16), std::string("SQLite format 3\0", 16));

  SqliteConnection closed;
  // Keying an unopened connection is refused.
  EXPECT_EQ(closed.key(rawKey(1)).code, SQLITE_MISUSE);
}

TEST_F(SqliteTest, CloseWithALiveStatementIsRefusedAndTheConnectionStays) {
  SqliteConnection db = openOrFail(path());
  SqliteStatement stmt;
  ASSERT_TRUE(stmt.prepare(db, "select 1").ok());
  const SqliteStatus refused = db.close();
  // A prepared statement still alive makes close answer SQLITE_BUSY, and the connection stays
  // usable.
  EXPECT_EQ(refused.code, SQLITE_BUSY);
  ASSERT_TRUE(db.isOpen());
  EXPECT_EQ(scalar(db, "select 2"), "2");
  stmt.finalize();
  EXPECT_TRUE(db.close().ok());
  EXPECT_FALSE(db.isOpen());
  // A second close on a closed connection succeeds.
  EXPECT_TRUE(db.close().ok()) << "closing without a connection succeeds";
}

TEST_F(SqliteTest, LockedFileAnswersBusyAfterTheTimeout) {
  SqliteConnection holder = openOrFail(path());
  ASSERT_TRUE(holder.exec("create table t (x)").ok());
  ASSERT_TRUE(holder.exec("begin exclusive").ok());

  SqliteConnection other = openOrFail(path());
  // With a zero timeout the reader meets the exclusive lock at once instead of waiting.
  ASSERT_TRUE(other.setBusyTimeout(std::chrono::milliseconds(0)).ok());
  const SqliteStatus status = other.exec("select count(*) from t");
  EXPECT_TRUE(status.busy()) << status.code << " " << status.message;
  EXPECT_FALSE(status.notADatabase());

  // Once the holder commits, the same read succeeds.
  ASSERT_TRUE(holder.exec("commit").ok());
  EXPECT_TRUE(other.exec("select count(*) from t").ok());
}

TEST_F(SqliteTest, MovesHandOverTheHandleOnce) {
  SqliteConnection first = openOrFail(path());
  ASSERT_TRUE(first.exec("create table t (x)").ok());
  SqliteConnection second(std::move(first));
  // The move constructor leaves the source closed.
  EXPECT_FALSE(first.isOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_TRUE(second.isOpen());

  SqliteConnection third = openOrFail(path("other.sqlite"));
  // Move assignment replaces third's own connection to other.sqlite with the one holding t.
  third = std::move(second);
  EXPECT_EQ(scalar(third, "select count(*) from sqlite_master where name = 't'"), "1");

  SqliteStatement stmt;
  ASSERT_TRUE(stmt.prepare(third, "select 1").ok());
  SqliteStatement moved(std::move(stmt));
  // A moved statement leaves its source unprepared, and the moved one still steps.
  EXPECT_FALSE(stmt.isPrepared());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.step(), SQLITE_ROW);
}

TEST_F(SqliteTest, DoubleQuotedUnknownNamesFailOnceRefused) {
  SqliteConnection db = openOrFail(path());
  ASSERT_TRUE(db.exec("create table t (x)").ok());
  // By default the engine reads an unknown double-quoted name as a string literal.
  ASSERT_TRUE(db.exec("select * from t where x = \"not a column\"").ok()) << "the engine's leniency";
  ASSERT_TRUE(db.refuseDoubleQuotedText().ok());
  // After refuseDoubleQuotedText the same text fails.
  EXPECT_FALSE(db.exec("select * from t where x = \"not a column\"").ok());
}

// ---- Transactions held for a scope ----------------------------------------------------------------

class SqliteTransactionTest : public SqliteTest {
 protected:
  using Begin = SqliteTransaction::Begin;

  void SetUp() override {
    // Each test starts with an open connection to a file holding an empty table t.
    db = openOrFail(path());
    ASSERT_TRUE(db.exec("create table t (x)").ok());
  }

  // The rows of t as another connection sees them: committed work only.
  std::string committedRows() {
    // A second connection sees only committed rows.
    SqliteConnection other = openOrFail(path());
    return scalar(other, "select count(*) from t");
  }
  // Autocommit 0 means db has a transaction open.
  bool inTransaction() const { return sqlite3_get_autocommit(db.handle()) == 0; }
  // A report that keeps what the transaction reports in `reports`.
  SqliteTransaction::FailureReport collect() {
    // Collects only failures the transaction reports; rollbacks on scope exit are not among them.
    return [this](const SqliteStatus& status) { reports.push_back(status); };
  }

  SqliteConnection db;
  std::vector<SqliteStatus> reports;
};

TEST_F(SqliteTransactionTest, CommitKeepsTheWorkAndEndsTheTransaction) {
  {
    SqliteTransaction transaction(db, Begin::kImmediate, collect());
    ASSERT_TRUE(transaction.isOpen());
    EXPECT_TRUE(transaction.beginStatus().ok());
    ASSERT_TRUE(db.exec("insert into t values (1)").ok());
    // The uncommitted row is not visible to another connection.
    EXPECT_EQ(committedRows(), "0");
    EXPECT_TRUE(transaction.commit().ok());
    EXPECT_FALSE(transaction.isOpen());
    // After a commit, commit and rollback are refused.
    EXPECT_EQ(transaction.commit().code, SQLITE_MISUSE) << "nothing is left to commit";
    EXPECT_EQ(transaction.rollback().code, SQLITE_MISUSE) << "nor to roll back";
  }
  EXPECT_FALSE(inTransaction());
  EXPECT_EQ(committedRows(), "1");
  EXPECT_TRUE(reports.empty());
}

TEST_F(SqliteTransactionTest, EveryOtherWayOutOfTheScopeRollsBack) {
  const struct Case {
    const char* name;
    std::function<void(SqliteTransaction&)> leave;  // runs after the transaction's insert
  } cases[] = {
      {"an early return", [](SqliteTransaction&) {}},
      {"an exception", [](SqliteTransaction&) { throw std::runtime_error("leaving"); }},
      {"a statement that failed",
       [this](SqliteTransaction&) { EXPECT_FALSE(db.exec("insert into none values (1)").ok()); }},
      {"an explicit rollback",
       [](SqliteTransaction& transaction) {
         EXPECT_TRUE(transaction.rollback().ok());
         EXPECT_FALSE(transaction.isOpen());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      SqliteTransaction transaction(db, Begin::kImmediate, collect());
      ASSERT_TRUE(transaction.isOpen());
      ASSERT_TRUE(db.exec("insert into t values (1)").ok());
      // The exception is caught outside the block, so the transaction's destructor runs during
      // unwinding.
      c.leave(transaction);
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(inTransaction());
    EXPECT_EQ(scalar(db, "select count(*) from t"), "0");
    // Each of these rollbacks succeeded, so none was reported.
    EXPECT_TRUE(reports.empty());
    // The connection takes the next transaction as if nothing had happened.
    SqliteTransaction next(db);
    EXPECT_TRUE(next.isOpen());
  }
}

TEST_F(SqliteTransactionTest, AFailedCommitIsReportedAndRolledBack) {
  ASSERT_TRUE(db.exec("pragma foreign_keys = on").ok());
  ASSERT_TRUE(db.exec("create table parent (id integer primary key)").ok());
  ASSERT_TRUE(db.exec("create table child (parent references parent (id) deferrable initially deferred)").ok());
  {
    SqliteTransaction transaction(db, Begin::kDeferred, collect());
    ASSERT_TRUE(db.exec("insert into t values (1)").ok());
    // The deferred foreign key lets child 7 in without a parent until commit.
    ASSERT_TRUE(db.exec("insert into child values (7)").ok()) << "checked at the commit";
    // The refused commit leaves the transaction open and is reported once; the end of scope then
    // rolls it back without a second report.
    EXPECT_EQ(transaction.commit().code, SQLITE_CONSTRAINT);
    EXPECT_TRUE(transaction.isOpen()) << "the engine keeps a transaction whose commit it refused";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, SQLITE_CONSTRAINT);
  }
  EXPECT_FALSE(inTransaction());
  EXPECT_EQ(committedRows(), "0");
  EXPECT_EQ(scalar(db, "select count(*) from child"), "0");
  EXPECT_EQ(reports.size(), 1u) << "the rollback succeeded";
}

TEST_F(SqliteTransactionTest, ATransactionTheEngineEndedItselfIsNotRolledBackAgain) {
  ASSERT_TRUE(db.exec("create table u (x unique)").ok());
  const struct Case {
    const char* name;
    std::function<void(std::optional<SqliteTransaction>&)> end;
    int reported;
  } cases[] = {
      {"end of scope", [](std::optional<SqliteTransaction>& t) { t.reset(); }, 0},
      {"rollback", [](std::optional<SqliteTransaction>& t) { EXPECT_TRUE(t->rollback().ok()); }, 0},
      // The engine's refusal is the truth: the work was not kept.
      {"commit", [](std::optional<SqliteTransaction>& t) { EXPECT_EQ(t->commit().code, SQLITE_ERROR); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    std::optional<SqliteTransaction> transaction;
    transaction.emplace(db, Begin::kImmediate, collect());
    ASSERT_TRUE(db.exec("insert into t values (1)").ok());
    ASSERT_TRUE(db.exec("insert into u values (1)").ok());
    // insert or rollback on the unique conflict makes the engine roll back the whole transaction,
    // including the row in t.
    EXPECT_EQ(db.exec("insert or rollback into u values (1)").code, SQLITE_CONSTRAINT);
    ASSERT_FALSE(inTransaction()) << "the conflict ended the whole transaction";
    // End of scope and rollback find nothing to undo and report nothing. Commit finds no
    // transaction, answers SQLITE_ERROR, and reports it.
    c.end(transaction);
    EXPECT_FALSE(transaction && transaction->isOpen());
    EXPECT_EQ(reports.size(), static_cast<std::size_t>(c.reported));
    EXPECT_EQ(committedRows(), "0");
  }
}

TEST_F(SqliteTransactionTest, AFailedBeginIsReportedAndTouchesNoOtherTransaction) {
  {
    SCOPED_TRACE("no connection");
    SqliteConnection none;
    SqliteTransaction transaction(none, Begin::kImmediate, collect());
    EXPECT_FALSE(transaction.isOpen());
    // Beginning on an unopened connection fails with SQLITE_MISUSE and is reported.
    EXPECT_EQ(transaction.beginStatus().code, SQLITE_MISUSE);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, SQLITE_MISUSE);
    EXPECT_EQ(transaction.commit().code, SQLITE_MISUSE);
  }
  {
    SCOPED_TRACE("another connection writing");
    reports.clear();
    SqliteConnection writer = openOrFail(path());
    ASSERT_TRUE(writer.exec("begin immediate").ok());
    ASSERT_TRUE(writer.exec("insert into t values (1)").ok());
    ASSERT_TRUE(db.setBusyTimeout(std::chrono::milliseconds(0)).ok());
    {
      SqliteTransaction immediate(db, Begin::kImmediate, collect());
      EXPECT_FALSE(immediate.isOpen());
      // An immediate begin needs the write lock the writer holds, so with a zero timeout it
      // answers busy.
      EXPECT_TRUE(immediate.beginStatus().busy()) << immediate.beginStatus().message;
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_TRUE(reports[0].busy());
    }
    {
      // A deferred begin takes no lock: the first write is what meets the writer.
      SqliteTransaction deferred(db, Begin::kDeferred, collect());
      EXPECT_TRUE(deferred.isOpen());
      // The deferred transaction took no lock at begin, so it is the first write that meets the
      // writer.
      EXPECT_TRUE(db.exec("insert into t values (2)").busy());
    }
    EXPECT_FALSE(inTransaction());
    // db's failed begins and rollbacks did not touch the writer's transaction.
    EXPECT_EQ(sqlite3_get_autocommit(writer.handle()), 0) << "the writer's transaction is still its own";
    EXPECT_TRUE(writer.exec("commit").ok());
    // Only the writer's row 1 is committed.
    EXPECT_EQ(committedRows(), "1");
  }
  {
    SCOPED_TRACE("inside a transaction already open");
    reports.clear();
    SqliteTransaction outer(db, Begin::kImmediate, collect());
    ASSERT_TRUE(outer.isOpen());
    ASSERT_TRUE(db.exec("insert into t values (3)").ok());
    {
      SqliteTransaction inner(db, Begin::kImmediate, collect());
      EXPECT_FALSE(inner.isOpen());
      // Nested begins are refused by the engine with SQLITE_ERROR.
      EXPECT_EQ(inner.beginStatus().code, SQLITE_ERROR);
      ASSERT_EQ(reports.size(), 1u);
    }
    // The failed inner transaction's destructor did not roll back the outer one.
    EXPECT_TRUE(inTransaction()) << "the inner scope left the outer transaction open";
    EXPECT_TRUE(outer.commit().ok());
    // Rows 1 and 3 are committed.
    EXPECT_EQ(committedRows(), "2");
  }
}

TEST_F(SqliteTransactionTest, ATransactionWhoseConnectionClosedLeavesTheNextConnectionAlone) {
  const struct Case {
    const char* name;
    std::function<void(std::optional<SqliteTransaction>&)> end;
    int reported;
  } cases[] = {
      {"commit", [](std::optional<SqliteTransaction>& t) { EXPECT_EQ(t->commit().code, SQLITE_MISUSE); }, 1},
      {"rollback", [](std::optional<SqliteTransaction>& t) { EXPECT_TRUE(t->rollback().ok()); }, 0},
      {"end of scope", [](std::optional<SqliteTransaction>& t) { t.reset(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    ASSERT_TRUE(db.exec("delete from t").ok());
    std::optional<SqliteTransaction> first;
    first.emplace(db, Begin::kImmediate, collect());
    ASSERT_TRUE(db.exec("insert into t values (1)").ok());
    // Closing ends the transaction and its work; the same object then opens the file again.
    db = SqliteConnection();
    ASSERT_TRUE(db.open(path()).ok());
    SqliteTransaction second(db, Begin::kImmediate, collect());
    ASSERT_TRUE(second.isOpen());
    ASSERT_TRUE(db.exec("insert into t values (2)").ok());
    // The first transaction must not act on the new connection's transaction. Commit is refused
    // with SQLITE_MISUSE and reported; rollback and scope end succeed without a report.
    c.end(first);
    EXPECT_EQ(reports.size(), static_cast<std::size_t>(c.reported));
    EXPECT_TRUE(second.isOpen());
    EXPECT_TRUE(inTransaction());
    EXPECT_TRUE(second.commit().ok());
    EXPECT_EQ(committedRows(), "1");
    // Only row 2, from the second transaction, is kept.
    EXPECT_EQ(scalar(db, "select x from t"), "2");
  }
}

}  // namespace
}  // namespace qv::test
