// Rate database access: product and state lists, lookups, dates, and how connections are handled.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DeviceLog.h"
#include "rateengine/QQDatabase.h"
#include "rateengine/QQProducts.h"
#include "rateengine/QQState.h"
#include "tests/rateengine/RateDatabaseFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace qv::test {
namespace {


class RateDatabaseTest : public RateDatabaseFixture {};

std::vector<std::int64_t> productIDs(const std::vector<QQProducts>& list) {
  std::vector<std::int64_t> ids;
  for (const QQProducts& product : list) ids.push_back(product.ProductID);
  return ids;
}

std::vector<std::string> stateCodes(const std::vector<QQState>& list) {
  std::vector<std::string> codes;
  for (const QQState& state : list) codes.push_back(state.State);
  return codes;
}

struct ProductListCase {
  const char* name;
  const char* state;
  std::int64_t revision;
  std::int64_t age;
  std::int64_t group;
  std::vector<std::int64_t> expected;  // longest term first
};

TEST_F(RateDatabaseTest, ProductListsFollowRevisionAgeGroupAndTheNewYorkRule) {
  const ProductListCase cases[] = {
      {"family terms of revision 3", "PA", 3, 35, 2, {202, 230, 199, 220, 215, 210}},
      {"NY drops the 35-year term", "NY", 3, 35, 2, {230, 199, 220, 215, 210}},
      {"the NY rule is case-sensitive", "ny", 3, 35, 2, {202, 230, 199, 220, 215, 210}},
      {"NY level terms", "NY", 3, 35, 1, {150, 160}},
      {"age equal to MaxAge selects", "PA", 3, 45, 2, {202, 230, 199, 220, 215, 210}},
      {"one year past MaxAge does not", "PA", 3, 46, 2, {230, 199, 220, 215, 210}},
      {"age equal to MinAge selects", "PA", 3, 18, 2, {202, 230, 199, 220, 215, 210}},
      {"no product past every MaxAge", "PA", 3, 71, 2, {}},
      {"revision 1", "OH", 1, 30, 0, {135, 120, 110}},
      {"the revision comes from the caller", "OH", 5, 30, 1, {550}},
      {"unknown revision", "PA", 9, 30, 2, {}},
  };
  for (const ProductListCase& c : cases) {
    EXPECT_EQ(productIDs(QQProducts().productListWithStateOfSale(c.state, c.revision, c.age, c.group)), c.expected)
        << c.name;
  }
}

TEST_F(RateDatabaseTest, ProductDictionaryCarriesEveryColumnAndEmptyTextsForNull) {
  const auto list = QQProducts().productListWithStateOfSale("PA", 3, 40, 2);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[3].JSONDictionaryValue(), (Value{{"ProductID", 220},
                                                  {"Description", "Family Term 20"},
                                                  {"MinAge", 18},
                                                  {"MaxAge", 60},
                                                  {"RateID", 12},
                                                  {"ProductTerm", 20},
                                                  {"ProductGroup", 2},
                                                  {"Revision", 3},
                                                  {"CommissionRate", "B"}}));
  EXPECT_EQ(list[2].ProductID, 199);
  EXPECT_EQ(list[2].Description, "");  // NULL in the database

  const auto level = QQProducts().productListWithStateOfSale("PA", 3, 40, 1);
  ASSERT_EQ(productIDs(level), (std::vector<std::int64_t>{185, 150, 160}));
  EXPECT_EQ(level[2].Description, "");     // empty text in the database
  EXPECT_EQ(level[2].CommissionRate, "");  // NULL
}

TEST_F(RateDatabaseTest, ProductListOfRevisionHasNoStateRule) {
  const auto ids = productIDs(QQProducts().productList(3));
  ASSERT_EQ(ids.size(), 9u);
  // Both 35-year terms (202 and 185, which New York does not sell) lead the list.
  EXPECT_EQ(ids[0] + ids[1], 202 + 185);
}

TEST_F(RateDatabaseTest, StateListHoldsTheStatesActiveToday) {
  const auto states = QQState().stateList();
  ASSERT_TRUE(states);
  EXPECT_EQ(stateCodes(*states), (std::vector<std::string>{"AL", "AZ", "CA", "CO", "FL", "GA", "IL", "NJ", "NY",
                                                           "OH", "ON", "PA", "TX", "WA", "WI", "WV"}));
  EXPECT_EQ((*states)[4].JSONDictionaryValue(), (Value{{"State", "FL"},
                                                       {"StartDate", "2016-01-01"},
                                                       {"EndDate", "9999-12-31"},
                                                       {"Revision", 3},
                                                       {"AllowSameSex", 1},
                                                       {"CountryCode", 1}}));
}

TEST_F(RateDatabaseTest, StatesOnTodaysBoundaryAreActiveBothDaysIncluded) {
  const std::string yesterday = localDate(-1);
  const std::string today = localDate(0);
  const std::string tomorrow = localDate(1);
  execute("INSERT INTO QQ_State VALUES ('ZA', '" + today + "', '9999-12-31', 5, 1, 1),"
          " ('ZB', '2000-01-01', '" + today + "', 5, 1, 1),"
          " ('ZC', '2000-01-01', '" + yesterday + "', 5, 1, 1),"
          " ('ZD', '" + tomorrow + "', '9999-12-31', 5, 1, 1);");
  EXPECT_EQ(QQState().revisionForState("ZA"), 5);
  EXPECT_EQ(QQState().revisionForState("ZB"), 5);
  EXPECT_EQ(QQState().revisionForState("ZC"), 0);
  EXPECT_EQ(QQState().revisionForState("ZD"), 0);
}

TEST_F(RateDatabaseTest, LookupsAnswerZeroOrNothingForUnknownAndInactiveStates) {
  struct Case {
    const char* code;
    std::int64_t revision;
    std::int64_t country;
    bool found;
  } const cases[] = {
      {"FL", 3, 1, true},   // the 2016 row, not the expired revision-2 row
      {"ON", 4, 2, true},
      {"MT", 0, 0, false},  // ended in 2019
      {"ND", 0, 0, false},  // starts in 2099
      {"XX", 0, 0, false},
      {"pa", 0, 0, false},  // exact comparison
      {"", 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QQState().revisionForState(c.code), c.revision) << c.code;
    EXPECT_EQ(QQState().countryCodeForState(c.code), c.country) << c.code;
    EXPECT_EQ(QQState().QQStateForState(c.code).has_value(), c.found) << c.code;
  }
}

TEST_F(RateDatabaseTest, TheFirstOfTwoActiveRowsOfAStateDecides) {
  execute("INSERT INTO QQ_State VALUES ('PA', '2001-01-01', '9999-12-31', 7, 1, 1);");
  const auto states = QQState().stateList();
  ASSERT_TRUE(states);
  std::int64_t first = -1;
  int count = 0;
  for (const QQState& state : *states) {
    if (state.State != "PA") continue;
    if (count++ == 0) first = state.Revision;
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(QQState().revisionForState("PA"), first);
}

TEST_F(RateDatabaseTest, TodayFollowsTheLocalTimeZone) {
  // 2030-01-01 05:00 UTC is still 31 December 2029 twelve hours west of Greenwich, and already
  // 1 January 2030 fourteen hours east of it.
  useManualClock(1893474000.0);
  execute("INSERT INTO QQ_State VALUES ('ZN', '2030-01-01', '9999-12-31', 5, 1, 1);");
  useTimeZone("WEST+12");
  EXPECT_EQ(QQDatabase::todayText(), "2029-12-31");
  EXPECT_EQ(QQState().revisionForState("ZN"), 0);
  useTimeZone("EAST-14");
  EXPECT_EQ(QQDatabase::todayText(), "2030-01-01");
  EXPECT_EQ(QQState().revisionForState("ZN"), 5);
}

TEST_F(RateDatabaseTest, DateFunctionsAreTheLocalTimeOnes) {
  // The formatting itself is tested with LocalTime; here only that the rate engine's names reach it.
  useTimeZone("EST5");
  const Date date = Date::fromUnix(951825845.25);
  EXPECT_EQ(QQDatabase::FormatDateAsString(date, "yyyy-MM-dd HH:mm:ss.SSS"), "2000-02-29 07:04:05.250");
  EXPECT_EQ(QQDatabase::localMoment(2012, 8, 2, 0, 0, 1), Date::fromUnix(1343865601.0 + 5 * 3600));
}

TEST_F(RateDatabaseTest, FixEmptyStringColumn) {
  EXPECT_EQ(QQDatabase::fixEmptyStringColumn(nullptr), "");
  EXPECT_EQ(QQDatabase::fixEmptyStringColumn(reinterpret_cast<const unsigned char*>("")), "");
  EXPECT_EQ(QQDatabase::fixEmptyStringColumn(reinterpret_cast<const unsigned char*>("Term")), "Term");
}

// Exposes the connection of a QQDatabase for the checks below.
class ConnectionProbe : public QQDatabase {
 public:
  sqlite3* connection() const { return dbQQ; }
};

TEST_F(RateDatabaseTest, ConnectionIsReadOnlyAndClosedAfterUse) {
  ConnectionProbe probe;
  ASSERT_TRUE(probe.openQQDatabase());
  ASSERT_NE(probe.connection(), nullptr);
  EXPECT_EQ(sqlite3_db_readonly(probe.connection(), "main"), 1);
  char* error = nullptr;
  EXPECT_NE(sqlite3_exec(probe.connection(), "DELETE FROM QQ_State;", nullptr, nullptr, &error), SQLITE_OK);
  sqlite3_free(error);
  EXPECT_TRUE(probe.closeQQDatabase());
  EXPECT_EQ(probe.connection(), nullptr);
  EXPECT_FALSE(probe.closeQQDatabase());
  EXPECT_EQ(QQState().stateList()->size(), 16u);
}

TEST_F(RateDatabaseTest, OpeningTwiceOrNeverClosingLeavesNoHandleBehind) {
  // Run under the leak checker: a second open releases the first connection, and a record that
  // goes away with its connection open closes it.
  ConnectionProbe probe;
  ASSERT_TRUE(probe.openQQDatabase());
  ASSERT_TRUE(probe.openQQDatabase());
  ConnectionProbe copy = probe;
  EXPECT_EQ(copy.connection(), nullptr);  // a copy never shares the connection
}

TEST_F(RateDatabaseTest, AnAlreadyInitialisedLibraryIsAccepted) {
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  EXPECT_TRUE(QQState().stateList().has_value());
  EXPECT_TRUE(QQState().stateList().has_value());
}

TEST_F(RateDatabaseTest, BundleFoldersWithUriCharactersInTheirNames) {
  // "?", "#" and "%" would end or escape the path of a database URI if they were not encoded.
  const std::filesystem::path folder = bundle_ / "Quorvex 100% #1?.app";
  std::filesystem::create_directories(folder);
  std::filesystem::rename(database_, folder / "QQ.sqlite");
  database_ = folder / "QQ.sqlite";
  setenv("QUORVEX_BUNDLE", folder.c_str(), 1);
  Bundle::reset();
  EXPECT_EQ(QQState().revisionForState("PA"), 3);
}

TEST_F(RateDatabaseTest, MissingDatabaseGivesEmptyAnswersAndIsNeverCreated) {
  removeDatabase();
  EXPECT_FALSE(QQState().stateList().has_value());
  EXPECT_EQ(QQState().revisionForState("PA"), 0);
  EXPECT_FALSE(QQState().QQStateForState("PA").has_value());
  EXPECT_TRUE(QQProducts().productListWithStateOfSale("PA", 3, 35, 2).empty());
  EXPECT_TRUE(QQProducts().productList(3).empty());
  EXPECT_FALSE(ConnectionProbe().openQQDatabase());
  EXPECT_FALSE(std::filesystem::exists(database_));
}

TEST_F(RateDatabaseTest, MissingTableGivesEmptyLists) {
  execute("DROP TABLE QQ_State; DROP TABLE QQ_Products;");
  const auto states = QQState().stateList();
  ASSERT_TRUE(states.has_value());  // the file opened; only the statement failed
  EXPECT_TRUE(states->empty());
  EXPECT_TRUE(QQProducts().productListWithStateOfSale("PA", 3, 35, 2).empty());
}

TEST_F(RateDatabaseTest, AFileThatIsNoDatabaseGivesEmptyLists) {
  removeDatabase();
  {
    std::ofstream garbage(database_);
    garbage << "not a database, just text that happens to be called QQ.sqlite";
  }
  const auto states = QQState().stateList();
  EXPECT_TRUE(!states.has_value() || states->empty());
  EXPECT_TRUE(QQProducts().productListWithStateOfSale("PA", 3, 35, 2).empty());
}

// A rate database that cannot be used keeps its empty answers, and is noted on the device log: one
// line naming the file and why, however many queries meet it.
TEST_F(RateDatabaseTest, ARateDatabaseThatCannotBeUsedIsNotedOnceOnTheDeviceLog) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* expected;  // in the log line, after the file's path
    bool needsNonRoot;     // the owner's permissions do not stop root
  };
  const Case cases[] = {
      {"cut short", [](const fs::path& file) { fs::resize_file(file, 8192); }, " is damaged (", false},
      {"not a database",
       [](const fs::path& file) { std::ofstream(file, std::ios::trunc) << std::string(4096, 'x'); },
       " is not a database (", false},
      {"no read permission", [](const fs::path& file) { fs::permissions(file, fs::perms::none); },
       " cannot be opened (", true},
      {"a table missing",
       [this](const fs::path&) { execute("DROP TABLE QQ_State; DROP TABLE QQ_Products;"); },
       " cannot be read (no such table", false},
      {"missing", [](const fs::path& file) { fs::remove(file); }, " cannot be opened (", false},
  };
  struct LogCapture {
    std::vector<std::string> lines;
    DeviceLog::Sink previous = DeviceLog::setSink([this](const std::string& line) { lines.push_back(line); });
    ~LogCapture() { DeviceLog::setSink(previous); }
  } capture;
  std::vector<std::string>& log = capture.lines;
  int caseNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNonRoot && ::geteuid() == 0) continue;
    // A bundle folder of its own for each case: the log line is once per file and kind.
    const fs::path folder = bundle_ / ("case-" + std::to_string(++caseNumber));
    fs::create_directory(folder);
    database_ = folder / "QQ.sqlite";
    fs::copy_file(bundle_ / "QQ.sqlite", database_);
    setenv("QUORVEX_BUNDLE", folder.c_str(), 1);
    Bundle::reset();
    c.damage(database_);
    log.clear();

    for (int round = 0; round < 3; ++round) {
      const auto states = QQState().stateList();
      EXPECT_TRUE(!states || states->empty());
      EXPECT_EQ(QQState().revisionForState("PA"), 0);
      EXPECT_TRUE(QQProducts().productListWithStateOfSale("PA", 3, 35, 2).empty());
      EXPECT_TRUE(QQProducts().productList(3).empty());
    }
    ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
    EXPECT_EQ(log[0].rfind("rate database: " + database_.string() + c.expected, 0), 0u) << log[0];
    std::error_code ignored;  // the folder must stay removable; the file may be gone
    fs::permissions(database_, fs::perms::owner_all, fs::perm_options::replace, ignored);
  }
  // A database that works says nothing.
  setenv("QUORVEX_BUNDLE", bundle_.c_str(), 1);
  Bundle::reset();
  log.clear();
  EXPECT_EQ(QQState().revisionForState("PA"), 3);
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace qv::test
