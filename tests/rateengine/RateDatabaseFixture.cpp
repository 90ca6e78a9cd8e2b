/*
 * Gives each test its own rate database: SetUp copies QQ.sqlite from the folder named by
 * QUORVEX_BUNDLE into a fresh temporary folder and makes that folder the bundle the engine reads.
 * execute and executeOn change the copy with SQL, restoreDatabase puts back a fresh copy, and
 * unusableDatabases lists ways to spoil it. useTimeZone saves TZ only on its first call, so
 * TearDown can put it back.
 */
#include "tests/rateengine/RateDatabaseFixture.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace fs = std::filesystem;

namespace qv::test {

namespace {

// Returns nullopt only when the variable is unset, so an empty value can still be restored as set.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// An absent saved value unsets the variable rather than setting it to empty.
void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

void RateDatabaseFixture::SetUp() {
  const std::optional<std::string> build = environment("QUORVEX_BUNDLE");
  ASSERT_TRUE(build) << "QUORVEX_BUNDLE must name the build's bundle folder";
  const fs::path source = fs::path(*build) / "QQ.sqlite";
  ASSERT_TRUE(fs::exists(source)) << source;
  bundle_ = folder_.path();
  database_ = bundle_ / "QQ.sqlite";
  fs::copy_file(source, database_);
  useBundleFolder(bundle_);
}

void RateDatabaseFixture::TearDown() {
  // tzset makes the C library reread the restored TZ; without it, later local times would keep the
  // test's zone.
  if (timeZoneChanged_) {
    restore("TZ", savedTimeZone_);
    tzset();
  }
}

void RateDatabaseFixture::useBundleFolder(const fs::path& folder) {
  bundleInUse_ = std::make_shared<const Bundle>(folder);
}

void RateDatabaseFixture::execute(const std::string& sql) { executeOn(database_, sql); }

void RateDatabaseFixture::executeOn(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied before sqlite3_free releases it, and the handle is closed before the
  // assertion, which returns early on failure.
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
}

void RateDatabaseFixture::removeDatabase() { fs::remove(database_); }

void RateDatabaseFixture::restoreDatabase() {
  // remove_all, not remove, because an unusable form may have turned the path into a folder.
  fs::remove_all(database_);
  fs::copy_file(fs::path(*environment("QUORVEX_BUNDLE")) / "QQ.sqlite", database_);
}

const std::vector<RateDatabaseFixture::UnusableDatabase>& RateDatabaseFixture::unusableDatabases() {
  // Built once; each make reshapes whatever file it is given, and only the dropped schedule leaves
  // the lists answering.
  static const std::vector<UnusableDatabase> forms = {
      {"cut short", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }, "is damaged", false},
      {"missing", [](const fs::path& file) { fs::remove(file); }, "cannot be opened", false},
      {"a FIFO",
       [](const fs::path& file) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       "cannot be opened", false},
      {"a folder",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       "cannot be opened", false},
      {"empty", [](const fs::path& file) { fs::resize_file(file, 0); }, "cannot be read", false},
      {"not a database", [](const fs::path& file) { std::ofstream(file, std::ios::trunc) << std::string(8192, 'x'); },
       "is not a database", false},
      {"without its commission schedule",
       [](const fs::path& file) { executeOn(file, "DROP TABLE QQ_Commission_Schedule;"); }, "cannot be read", true},
  };
  return forms;
}

void RateDatabaseFixture::letBlockedReadersGo() const {
  // Opening a FIFO for writing releases a reader blocked in open; O_NONBLOCK makes the call fail
  // instead of waiting when no reader is there.
  const int fd = ::open(database_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

std::string RateDatabaseFixture::localDate(int days) {
  const std::time_t now = std::time(nullptr);
  std::tm fields{};
  localtime_r(&now, &fields);
  // Noon and tm_isdst -1 keep a daylight-saving change from moving the date; mktime normalizes
  // overflow, so January 31 plus one day gives February 1.
  fields.tm_mday += days;
  fields.tm_hour = 12;
  fields.tm_min = 0;
  fields.tm_sec = 0;
  fields.tm_isdst = -1;
  const std::time_t shifted = std::mktime(&fields);
  localtime_r(&shifted, &fields);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &fields);
  return text;
}

void RateDatabaseFixture::useManualClock(double unixSeconds) {
  clock_ = std::make_shared<ManualClock>(Date::fromUnix(unixSeconds));
}

void RateDatabaseFixture::useTimeZone(const std::string& tz) {
  if (!timeZoneChanged_) savedTimeZone_ = environment("TZ");
  timeZoneChanged_ = true;
  setenv("TZ", tz.c_str(), 1);
  tzset();
}

}  // namespace qv::test
