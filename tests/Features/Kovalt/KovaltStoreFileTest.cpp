#include "Features/Kovalt/KovaltSQLLite.h"
#include "KovaltTestSupport.h"
#include "platform/client/Logger.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <fstream>

namespace qv::test {
namespace {


const KovaltSchema kPeople({{"name", "string"}}, nullptr);

// Opens a store file directly with the engine, optionally keyed, and answers the result code of
// reading its schema.
int readWithEngine(const std::filesystem::path& file, const std::string& key, int* tables = nullptr) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  if (!key.empty()) {
    const std::string pragma = "PRAGMA key = \"x'" + key + "'\";";
    sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "select count(*) from sqlite_master", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      if (tables) *tables = sqlite3_column_int(stmt, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rc;
}

std::string firstBytes(const std::filesystem::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

TEST(KovaltStoreFile, UnreadableWithoutItsKey) {
  TempHome home;
  {
    KovaltSQLLite sql("alice");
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

  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("secret-name"), std::string::npos);
}

TEST(KovaltStoreFile, WrongKeyIsRefusedAtProvisioning) {
  TempHome home;
  {
    KovaltSQLLite sql("alice");
    ASSERT_TRUE(sql.setDatabaseKey(kKey));
    ASSERT_EQ(sql.provision(kPeople, "people", 0), 0);
  }
  ScopedLogCapture log;
  KovaltSQLLite wrong("alice");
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
  KovaltSQLLite none("alice");
  EXPECT_EQ(none.provision(kPeople, "people", 0), -3);
  EXPECT_EQ(none.provision(kPeople, "other", 0), -3);
  // The right key still opens it: nothing was written by the failed attempts.
  KovaltSQLLite right("alice");
  ASSERT_TRUE(right.setDatabaseKey(kKey));
  EXPECT_TRUE(right.dbHasBeenKeyed());
  EXPECT_EQ(right.provision(kPeople, "people", 0), 1);
  for (const auto& record : log->records()) EXPECT_EQ(record.message.find(kKey), std::string::npos);
}

TEST(KovaltStoreFile, UpgradesAFileWrittenWithOlderCipherSettings) {
  TempHome home;
  { KovaltSQLLite make("alice"); }  // makes the folder
  const auto file = home.storeFile("alice");
  std::filesystem::remove(file);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string key = "PRAGMA key = \"x'" + kKey + "'\";";
    const char* statements[] = {
        key.c_str(),
        "PRAGMA cipher_compatibility = 3;",
        "create table 'people' ( _id INTEGER primary key autoincrement,  'name' TEXT, json BLOB, _dirty REAL "
        "default 0, _deleted INTEGER default 0, _operation TEXT, _remote_id TEXT, _remote_rev TEXT);",
        "insert into 'people' (name, json, _operation) values ('old', '{\"name\":\"old\"}', 'store');",
    };
    for (const char* s : statements) ASSERT_EQ(sqlite3_exec(db, s, nullptr, nullptr, nullptr), SQLITE_OK) << s;
    sqlite3_close(db);
  }
  ASSERT_EQ(readWithEngine(file, kKey), SQLITE_NOTADB);  // today's settings cannot read it

  ScopedLogCapture log;
  KovaltSQLLite sql("alice");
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

TEST(KovaltStoreFile, IsStoreEncrypted) {
  TempHome home;
  KovaltSQLLite plain("plain");
  ASSERT_EQ(plain.provision(kPeople, "people", 0), 0);  // no key: a plain file
  EXPECT_FALSE(plain.isStoreEncrypted());                // it holds the text "sqlite"

  KovaltSQLLite empty("empty");
  std::filesystem::resize_file(home.storeFile("empty"), 0);
  EXPECT_TRUE(empty.isStoreEncrypted());
  std::filesystem::remove(home.storeFile("empty"));
  EXPECT_FALSE(empty.isStoreEncrypted());  // a file that cannot be read

  // A marker that straddles the search's block boundary is still found.
  KovaltSQLLite big("big");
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
