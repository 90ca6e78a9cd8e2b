// Builds the bundle's rate database: runs an SQL script into a new SQLite file.
//
//   quorvex_rate_database_builder <script.sql> <output.sqlite>
//
// The file is written next to the output under a temporary name and renamed into place only when
// the whole script ran, so an interrupted or failed build never leaves a half-filled database
// behind. Exit status 0 on success; 1 with a message on standard error otherwise.

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
  std::cerr << "quorvex_rate_database_builder: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: quorvex_rate_database_builder <script.sql> <output.sqlite>");
  const fs::path scriptPath = argv[1];
  const fs::path outputPath = argv[2];

  std::ifstream scriptFile(scriptPath, std::ios::binary);
  if (!scriptFile) return fail("cannot read " + scriptPath.string());
  std::stringstream script;
  script << scriptFile.rdbuf();

  std::error_code ec;
  if (!outputPath.parent_path().empty()) fs::create_directories(outputPath.parent_path(), ec);
  const fs::path temporaryPath = outputPath.string() + ".building";
  fs::remove(temporaryPath, ec);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(temporaryPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    const std::string reason = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return fail("cannot create " + temporaryPath.string() + ": " + reason);
  }
  char* error = nullptr;
  int rc = sqlite3_exec(db, script.str().c_str(), nullptr, nullptr, &error);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "VACUUM;", nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    const std::string reason = error != nullptr ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    sqlite3_close(db);
    fs::remove(temporaryPath, ec);
    return fail(scriptPath.string() + ": " + reason);
  }
  if (sqlite3_close(db) != SQLITE_OK) {
    fs::remove(temporaryPath, ec);
    return fail("cannot close " + temporaryPath.string());
  }
  fs::rename(temporaryPath, outputPath, ec);
  if (ec) {
    fs::remove(temporaryPath, ec);
    return fail("cannot move the database into " + outputPath.string());
  }
  return 0;
}
