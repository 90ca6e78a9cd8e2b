// Builds the bundle's rate database: runs an SQL script into a new SQLite file.
//
//   quorvex_rate_database_builder <script.sql> <output.sqlite>
//
// The file is written next to the output under a temporary name and renamed into place only when
// the whole script ran, so an interrupted or failed build never leaves a half-filled database
// behind. Exit status 0 on success; 1 with a message on standard error otherwise.

#include "platform/foundation/Sqlite.h"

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

  qv::SqliteConnection db;
  if (const qv::SqliteStatus opened = db.open(temporaryPath.string()); !opened.ok())
    return fail("cannot create " + temporaryPath.string() + ": " + opened.message);
  qv::SqliteStatus ran = db.execScript(script.str());
  if (ran.ok()) ran = db.exec("VACUUM;");
  if (!ran.ok()) {
    db = qv::SqliteConnection();
    fs::remove(temporaryPath, ec);
    return fail(scriptPath.string() + ": " + ran.message);
  }
  if (!db.close().ok()) {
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
