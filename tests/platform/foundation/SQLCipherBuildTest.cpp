// The store's files are only as safe as the engine under them: this checks that the binary carries
// SQLCipher 4 (not a plain SQLite that would silently ignore the key) and that a keyed file is
// really encrypted on disk.

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace qv::test {
namespace {

std::string queryText(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    if (auto* text = sqlite3_column_text(stmt, 0)) out = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(stmt);
  return out;
}

TEST(SQLCipherBuild, KeyedFileIsEncryptedAndEngineIsVersion4) {
  TemporaryFolder dir;
  const auto file = (dir / "keyed.db").string();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA key = \"x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'\";",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::string version = queryText(db, "PRAGMA cipher_version;");
  EXPECT_EQ(version.rfind("4.", 0), 0u) << "cipher_version answered '" << version << "'";
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES('secret');", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  std::ifstream in(file, std::ios::binary);
  char header[16] = {};
  in.read(header, sizeof header);
  ASSERT_EQ(in.gcount(), 16);
  EXPECT_NE(std::string(header, 16), std::string("SQLite format 3\0", 16));

  // Without the key the file is not a database.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_errcode(db), SQLITE_NOTADB);
  sqlite3_close(db);
}

}  // namespace
}  // namespace qv::test
