#include "Features/Kovalt/Storage/KovaltSQLLite.h"
#include "KovaltTestSupport.h"
#include "platform/client/Logger.h"
#include "tests/support/ScopedLogCapture.h"

#include "platform/foundation/Sqlite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace qv::test {
namespace {


const KovaltSchema kPeople({{"name", "string"}}, nullptr);

// Opens a store file directly with the engine, optionally keyed, and answers the result code of
// reading its schema (*tables: how many tables it holds; indexes are not counted).
int readWithEngine(const std::filesystem::path& file, const std::string& key, int* tables = nullptr) {
  SqliteConnection db;
  if (!db.open(file.string(), SQLITE_OPEN_READWRITE).ok()) return -1;
  if (!key.empty() && !db.keyWithHex(SecretString(key)).ok()) return -1;
  SqliteStatement stmt;
  if (SqliteStatus prepared = stmt.prepare(db, "select count(*) from sqlite_master where type = 'table'"); !prepared.ok())
    return prepared.code;
  const int rc = stmt.step();
  if (rc != SQLITE_ROW) return rc;
  if (tables) *tables = stmt.columnInt(0);
  return SQLITE_OK;
}

std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string firstBytes(const std::filesystem::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

TEST(KovaltStoreFile, UnreadableWithoutItsKey) {
  StoreHome home;
  {
    KovaltSQLLite sql("alice", home.options());
    ASSERT_TRUE(sql.setDatabaseKey(kKey));
    ASSERT_EQ(sql.provision(kPeople, "people", 0), 0);
    ASSERT_GT(sql.store({{"name", "secret-name"}}, "people", {{"name", Value::array({"secret-name"})}}, true), 0);
    EXPECT_TRUE(sql.isStoreEncrypted());
    ASSERT_TRUE(sql.close());
  }
  const auto file = home.storeFile("alice");
  const std::string header = firstBytes(file, 16);
  ASSERT_EQ(header.size(), 16u);
  EXPECT_NE(header, std::string("SQLite format 3\0", 16));
  EXPECT_EQ(readWithEngine(file, ""), SQLITE_NOTADB);
  EXPECT_EQ(readWithEngine(file, kOtherKey), SQLITE_NOTADB);
  int tables = 0;
  EXPECT_EQ(readWithEngine(file, kKey, &tables), SQLITE_OK);
  EXPECT_EQ(tables, 2);  // the collection and the engine's autoincrement bookkeeping

  EXPECT_EQ(fileBytes(file).find("secret-name"), std::string::npos);
}

TEST(KovaltStoreFile, WrongKeyIsRefusedAtProvisioning) {
  StoreHome home;
  {
    KovaltSQLLite sql("alice", home.options());
    ASSERT_TRUE(sql.setDatabaseKey(kKey));
    ASSERT_EQ(sql.provision(kPeople, "people", 0), 0);
  }
  ScopedLogCapture log;
  KovaltSQLLite wrong("alice", home.options());
  EXPECT_TRUE(wrong.setDatabaseKey(kOtherKey));  // the key statement ran...
  EXPECT_FALSE(wrong.dbHasBeenKeyed());          // ...but the key did not open the file
  EXPECT_TRUE(log->contains("Kovalt Query Failed, Performing migration", LogLevel::Trace));
  // The upgrade answered a row (a failure value): that counts as done, and the key check that follows
  // tells that the file still does not open.
  EXPECT_TRUE(log->contains("Migration Done with return code: [1]", LogLevel::Trace));
  EXPECT_TRUE(log->contains("Kovalt Migration Complete, Query Status : [0]", LogLevel::Trace));
  EXPECT_EQ(wrong.provision(kPeople, "people", 0), -3);
  EXPECT_EQ(wrong.provision(kPeople, "other", 0), -3);
  EXPECT_FALSE(wrong.findWithQueryParts({}, "people", nullptr));
  // The same layer takes the right key afterwards.
  ASSERT_TRUE(wrong.setDatabaseKey(kKey));
  EXPECT_TRUE(wrong.dbHasBeenKeyed());
  EXPECT_EQ(wrong.provision(kPeople, "people", 0), 1);
  // No key at all: the same answer, decided by the engine's code ("file is not a database").
  KovaltSQLLite none("alice", home.options());
  EXPECT_EQ(none.provision(kPeople, "people", 0), -3);
  EXPECT_EQ(none.provision(kPeople, "other", 0), -3);
  // The right key still opens it: nothing was written by the failed attempts.
  KovaltSQLLite right("alice", home.options());
  ASSERT_TRUE(right.setDatabaseKey(kKey));
  EXPECT_TRUE(right.dbHasBeenKeyed());
  EXPECT_EQ(right.provision(kPeople, "people", 0), 1);
  for (const auto& record : log->records()) EXPECT_EQ(record.message.find(kKey), std::string::npos);
}

TEST(KovaltStoreFile, UpgradesAFileWrittenWithOlderCipherSettings) {
  StoreHome home;
  { KovaltSQLLite make("alice", home.options()); }  // makes the folder
  const auto file = home.storeFile("alice");
  std::filesystem::remove(file);
  {
    SqliteConnection db;
    ASSERT_TRUE(db.open(file.string()).ok());
    ASSERT_TRUE(db.keyWithHex(SecretString(kKey)).ok());
    const char* statements[] = {
        "PRAGMA cipher_compatibility = 3;",
        "create table 'people' ( _id INTEGER primary key autoincrement,  'name' TEXT, json BLOB, _dirty REAL "
        "default 0, _deleted INTEGER default 0, _operation TEXT, _remote_id TEXT, _remote_rev TEXT);",
        "insert into 'people' (name, json, _operation) values ('old', '{\"name\":\"old\"}', 'store');",
    };
    for (const char* s : statements) ASSERT_TRUE(db.exec(s).ok()) << s;
  }
  ASSERT_EQ(readWithEngine(file, kKey), SQLITE_NOTADB);  // today's settings cannot read it

  ScopedLogCapture log;
  KovaltSQLLite sql("alice", home.options());
  ASSERT_TRUE(sql.setDatabaseKey(kKey));
  EXPECT_TRUE(sql.dbHasBeenKeyed());
  EXPECT_TRUE(log->contains("Migrating 3.x Ciphers to 4.x Cipher"));
  EXPECT_TRUE(log->contains("Migration Done with return code: [1]"));
  EXPECT_TRUE(log->contains("Kovalt Migration Complete, Query Status : [1]"));
  EXPECT_EQ(sql.provision(kPeople, "people", 0), 1);
  EXPECT_EQ(sql.count("people"), 1);
  sql.close();
  EXPECT_EQ(readWithEngine(file, kKey), SQLITE_OK);  // upgraded in place
}

// A keyed store file of several pages: the collection's rows fill the pages after the first.
void makeStoreWithRows(const StoreHome& home, const std::string& user) {
  KovaltSQLLite sql(user, home.options());
  ASSERT_TRUE(sql.setDatabaseKey(kKey));
  ASSERT_EQ(sql.provision(kPeople, "people", 0), 0);
  ASSERT_TRUE(sql.startTransaction());
  for (int i = 0; i < 300; ++i)
    ASSERT_GT(sql.store({{"name", "person " + std::to_string(i)}, {"notes", std::string(200, 'x')}}, "people",
                        {{"name", Value::array({"person " + std::to_string(i)})}}, true),
              0);
  ASSERT_TRUE(sql.commitTransaction());
  ASSERT_TRUE(sql.close());
}

// A file that is cut short or damaged is no wrong key: it never answers -3, never runs the cipher
// upgrade (which rewrites the file), and is neither overwritten nor deleted.
TEST(KovaltStoreFile, DamagedOrTruncatedFilesAreNotWrongKeys) {
  StoreHome home;
  makeStoreWithRows(home, "alice");
  const auto file = home.storeFile("alice");
  const std::string intact = fileBytes(file);
  ASSERT_GT(intact.size(), 16u * 4096u);
  auto damaged = [&](std::size_t from, std::size_t to) {
    std::string bytes = intact;
    for (std::size_t i = from; i < to; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    int provision;  // -1, or 1 when the table's definition (on the first page) still reads
  } cases[] = {
      {"cut to half its pages", intact.substr(0, intact.size() / 2), -1},
      {"cut inside its first page", intact.substr(0, 100), -1},
      {"cut inside a later page", intact.substr(0, 3 * 4096 + 1000), -1},
      {"every page after the first damaged", damaged(4096, intact.size()), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(file, c.bytes);
    ScopedLogCapture log;
    {
      KovaltSQLLite sql("alice", home.options());
      EXPECT_TRUE(sql.setDatabaseKey(kKey));
      EXPECT_EQ(sql.provision(kPeople, "people", 0), c.provision);
      EXPECT_FALSE(sql.findWithQueryParts({}, "people", nullptr).has_value());
      EXPECT_EQ(sql.remove({{"name", "person 1"}}, "people", true, KovaltMatch::Exact), -1);
      EXPECT_EQ(sql.store({{"name", "new"}}, "people", Value::object(), true), -1);
    }
    EXPECT_FALSE(log->contains("Kovalt Query Failed, Performing migration"));
    EXPECT_FALSE(log->contains("Migrating 3.x Ciphers to 4.x Cipher"));
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(fileBytes(file) == c.bytes) << "the file was changed";
  }
}

// A file locked by another connection answers as busy (-1) after the busy timeout, never as a wrong
// key, and runs no upgrade; once the lock goes, the same layer opens it with the same key.
TEST(KovaltStoreFile, LockedFileIsBusyNotAWrongKey) {
  StoreHome home;
  makeStoreWithRows(home, "alice");
  const auto file = home.storeFile("alice");
  const std::string before = fileBytes(file);

  SqliteConnection holder;
  ASSERT_TRUE(holder.open(file.string()).ok());
  ASSERT_TRUE(holder.keyWithHex(SecretString(kKey)).ok());
  ASSERT_TRUE(holder.exec("begin exclusive").ok());

  ScopedLogCapture log;
  KovaltDatabaseManager::Options quick = home.options();
  quick.busyTimeout = std::chrono::milliseconds(1);
  KovaltSQLLite sql("alice", quick);
  EXPECT_TRUE(sql.setDatabaseKey(kKey));
  EXPECT_FALSE(sql.dbHasBeenKeyed());
  EXPECT_EQ(sql.provision(kPeople, "people", 0), -1);
  EXPECT_EQ(sql.provision(kPeople, "people", 0), -1);
  EXPECT_FALSE(log->contains("Kovalt Query Failed, Performing migration"));
  EXPECT_FALSE(log->contains("Migrating 3.x Ciphers to 4.x Cipher"));
  EXPECT_TRUE(fileBytes(file) == before);

  ASSERT_TRUE(holder.exec("commit").ok());
  EXPECT_EQ(sql.provision(kPeople, "people", 0), 1);
  EXPECT_TRUE(sql.dbHasBeenKeyed());
  EXPECT_EQ(sql.count("people"), 300);

  // Locked while the key is given, then given again once free: a fresh connection takes it.
  KovaltSQLLite again("alice", quick);
  ASSERT_TRUE(holder.exec("begin exclusive").ok());
  EXPECT_TRUE(again.setDatabaseKey(kKey));
  EXPECT_FALSE(again.dbHasBeenKeyed());
  ASSERT_TRUE(holder.exec("commit").ok());
  EXPECT_TRUE(again.setDatabaseKey(kKey));
  EXPECT_TRUE(again.dbHasBeenKeyed());
  EXPECT_EQ(again.count("people"), 300);
  // And a wrong key on a free file is still a wrong key.
  KovaltSQLLite wrong("alice", quick);
  EXPECT_TRUE(wrong.setDatabaseKey(kOtherKey));
  EXPECT_EQ(wrong.provision(kPeople, "people", 0), -3);
}

TEST(KovaltStoreFile, IsStoreEncrypted) {
  StoreHome home;
  KovaltSQLLite plain("plain", home.options());
  ASSERT_EQ(plain.provision(kPeople, "people", 0), 0);  // no key: a plain file
  EXPECT_FALSE(plain.isStoreEncrypted());                // it holds the text "sqlite"

  KovaltSQLLite empty("empty", home.options());
  std::filesystem::resize_file(home.storeFile("empty"), 0);
  EXPECT_TRUE(empty.isStoreEncrypted());
  std::filesystem::remove(home.storeFile("empty"));
  EXPECT_FALSE(empty.isStoreEncrypted());  // a file that cannot be read

  // A marker that straddles the search's block boundary is still found.
  KovaltSQLLite big("big", home.options());
  {
    std::ofstream out(home.storeFile("big"), std::ios::binary | std::ios::trunc);
    std::string data((1 << 20) + 3, 'x');
    std::memcpy(data.data() + 2, "sqlite", 6);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  EXPECT_FALSE(big.isStoreEncrypted());
}

}  // namespace
}  // namespace qv::test
