// Rate database access: product and state lists, lookups, dates, and how connections are handled.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DeviceLog.h"
#include "rateengine/QQDatabase.h"
#include "rateengine/QQProducts.h"
#include "rateengine/QQKeptConnection.h"
#include "rateengine/QQState.h"
#include "rateengine/QQStatement.h"
#include "rateengine/RateEngine.h"
#include "rateengine/RatesUnavailableException.h"
#include "tests/rateengine/RateDatabaseFixture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

namespace qv::test {
namespace {

// Collects the device log's lines while it lives.
struct LogCapture {
  std::vector<std::string> lines;
  DeviceLog::Sink previous = DeviceLog::setSink([this](const std::string& line) { lines.push_back(line); });
  ~LogCapture() { DeviceLog::setSink(previous); }
};

class RateDatabaseTest : public RateDatabaseFixture {
 protected:
  // Points bundle() at a folder of its own, holding a fresh copy of the rate database: the log line
  // is once per file and kind, so each case that expects one needs a file of its own.
  void useOwnBundleFolder() {
    const std::filesystem::path folder = bundle_ / ("case-" + std::to_string(++ownFolders_));
    std::filesystem::create_directory(folder);
    database_ = folder / "QQ.sqlite";
    std::filesystem::copy_file(bundle_ / "QQ.sqlite", database_);
    useBundleFolder(folder);
  }

 private:
  int ownFolders_ = 0;
};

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
    EXPECT_EQ(productIDs(QQProducts(bundle()).productListWithStateOfSale(c.state, c.revision, c.age, c.group)), c.expected)
        << c.name;
  }
}

TEST_F(RateDatabaseTest, ProductDictionaryCarriesEveryColumnAndEmptyTextsForNull) {
  const auto list = QQProducts(bundle()).productListWithStateOfSale("PA", 3, 40, 2);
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

  const auto level = QQProducts(bundle()).productListWithStateOfSale("PA", 3, 40, 1);
  ASSERT_EQ(productIDs(level), (std::vector<std::int64_t>{185, 150, 160}));
  EXPECT_EQ(level[2].Description, "");     // empty text in the database
  EXPECT_EQ(level[2].CommissionRate, "");  // NULL
}

TEST_F(RateDatabaseTest, ProductListOfRevisionHasNoStateRule) {
  const auto ids = productIDs(QQProducts(bundle()).productList(3));
  ASSERT_EQ(ids.size(), 9u);
  // Both 35-year terms (202 and 185, which New York does not sell) lead the list.
  EXPECT_EQ(ids[0] + ids[1], 202 + 185);
}

TEST_F(RateDatabaseTest, StateListHoldsTheStatesActiveToday) {
  const auto states = QQState(bundle()).stateList();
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
  EXPECT_EQ(QQState(bundle()).revisionForState("ZA"), 5);
  EXPECT_EQ(QQState(bundle()).revisionForState("ZB"), 5);
  EXPECT_EQ(QQState(bundle()).revisionForState("ZC"), 0);
  EXPECT_EQ(QQState(bundle()).revisionForState("ZD"), 0);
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
    EXPECT_EQ(QQState(bundle()).revisionForState(c.code), c.revision) << c.code;
    EXPECT_EQ(QQState(bundle()).countryCodeForState(c.code), c.country) << c.code;
    EXPECT_EQ(QQState(bundle()).QQStateForState(c.code).has_value(), c.found) << c.code;
  }
}

TEST_F(RateDatabaseTest, TheFirstOfTwoActiveRowsOfAStateDecides) {
  execute("INSERT INTO QQ_State VALUES ('PA', '2001-01-01', '9999-12-31', 7, 1, 1);");
  const auto states = QQState(bundle()).stateList();
  ASSERT_TRUE(states);
  std::int64_t first = -1;
  int count = 0;
  for (const QQState& state : *states) {
    if (state.State != "PA") continue;
    if (count++ == 0) first = state.Revision;
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(QQState(bundle()).revisionForState("PA"), first);
}

// One row of QQ_State, for insertStates(): `rowid` places it in the table's order.
std::string stateRow(int rowid, const std::string& code, int revision, int country = 1,
                     const std::string& start = "2000-01-01", const std::string& end = "9999-12-31") {
  return "(" + std::to_string(rowid) + ", '" + code + "', '" + start + "', '" + end + "', " + std::to_string(revision) +
         ", 1, " + std::to_string(country) + ")";
}

std::string insertStates(std::initializer_list<std::string> rows) {
  std::string sql =
      "INSERT INTO QQ_State (rowid, State, StartDate, EndDate, Revision, AllowSameSex, CountryCode) VALUES ";
  for (const std::string& row : rows) sql += (&row == rows.begin() ? "" : ", ") + row;
  return sql + ";";
}

// A state's lookup reads only that state's row; it must still answer the row the state list lists first
// for the code, however the table holds its rows.
TEST_F(RateDatabaseTest, ALookupAnswersTheRowTheStateListListsFirstForTheCode) {
  // QQ_State again, its rows in their order, with codes that compare without regard to case.
  const std::string caseBlindCodes =
      "CREATE TABLE Rows AS SELECT rowid AS id, * FROM QQ_State; DROP TABLE QQ_State;"
      " CREATE TABLE QQ_State (State TEXT COLLATE NOCASE NOT NULL, StartDate TEXT NOT NULL, EndDate TEXT NOT NULL,"
      " Revision INTEGER NOT NULL, AllowSameSex INTEGER NOT NULL DEFAULT 1, CountryCode INTEGER NOT NULL DEFAULT 1);"
      " INSERT INTO QQ_State (rowid, State, StartDate, EndDate, Revision, AllowSameSex, CountryCode)"
      " SELECT id, State, StartDate, EndDate, Revision, AllowSameSex, CountryCode FROM Rows ORDER BY id;"
      " DROP TABLE Rows;";
  const struct Case {
    const char* name;
    std::string sql;
  } cases[] = {
      {"the rate database as built", ""},
      {"a second row of a code after the first", insertStates({stateRow(1000, "PA", 7)})},
      {"a second row of a code before the first", insertStates({stateRow(-5, "PA", 8, 2)})},
      {"rows of a code scattered, revisions out of order",
       insertStates({stateRow(1000, "FL", 9), stateRow(500, "FL", 4, 2), stateRow(2000, "FL", 6)})},
      {"rows of the code that start tomorrow or ended yesterday come first",
       insertStates({stateRow(-2, "PA", 9, 1, localDate(1)), stateRow(-1, "PA", 9, 1, "2000-01-01", localDate(-1))})},
      {"a row's code rewritten in place", "UPDATE QQ_State SET State = 'PA' WHERE State = 'AL';"},
      {"codes differing in case, length or blanks",
       insertStates({stateRow(-3, "pa", 11), stateRow(-4, "P", 12), stateRow(-6, "PA ", 13), stateRow(-7, "", 14)})},
      {"an index on the code", insertStates({stateRow(1000, "PA", 7)}) + "CREATE INDEX ByState ON QQ_State (State);"},
      {"a code column that compares without case",
       caseBlindCodes + insertStates({stateRow(-1, "pa", 11), stateRow(-2, "Fl", 12)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useOwnBundleFolder();
    if (!c.sql.empty()) execute(c.sql);
    const auto states = QQState(bundle()).stateList();
    ASSERT_TRUE(states);
    for (const std::string code : {"PA", "pa", "P", "PA ", "", "FL", "Fl", "AL", "WV", "ZZ"}) {
      SCOPED_TRACE("code \"" + code + "\"");
      const auto listed =
          std::find_if(states->begin(), states->end(), [&](const QQState& state) { return state.State == code; });
      const auto found = QQState(bundle()).QQStateForState(code);
      ASSERT_EQ(found.has_value(), listed != states->end());
      if (!found) continue;
      EXPECT_EQ(found->JSONDictionaryValue(), listed->JSONDictionaryValue());
      EXPECT_EQ(QQState(bundle()).revisionForState(code), listed->Revision);
      EXPECT_EQ(QQState(bundle()).countryCodeForState(code), listed->CountryCode);
    }
  }
}

TEST_F(RateDatabaseTest, TodayFollowsTheLocalTimeZone) {
  // 2030-01-01 05:00 UTC is still 31 December 2029 twelve hours west of Greenwich, and already
  // 1 January 2030 fourteen hours east of it.
  useManualClock(1893474000.0);
  execute("INSERT INTO QQ_State VALUES ('ZN', '2030-01-01', '9999-12-31', 5, 1, 1);");
  useTimeZone("WEST+12");
  inOperation([&] {
    EXPECT_EQ(QQDatabase::todayText(), "2029-12-31");
    EXPECT_EQ(QQState(bundle()).revisionForState("ZN"), 0);
  });
  useTimeZone("EAST-14");
  inOperation([&] {
    EXPECT_EQ(QQDatabase::todayText(), "2030-01-01");
    EXPECT_EQ(QQState(bundle()).revisionForState("ZN"), 5);
  });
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
  using QQDatabase::QQDatabase;
  sqlite3* connection() const { return dbQQ; }
  const QQConnection& held() const { return dbQQ; }
};

TEST_F(RateDatabaseTest, ConnectionIsReadOnlyAndClosedAfterUse) {
  ConnectionProbe probe(bundle());
  ASSERT_TRUE(probe.openQQDatabase());
  ASSERT_NE(probe.connection(), nullptr);
  EXPECT_EQ(sqlite3_db_readonly(probe.connection(), "main"), 1);
  char* error = nullptr;
  EXPECT_NE(sqlite3_exec(probe.connection(), "DELETE FROM QQ_State;", nullptr, nullptr, &error), SQLITE_OK);
  sqlite3_free(error);
  EXPECT_TRUE(probe.closeQQDatabase());
  EXPECT_EQ(probe.connection(), nullptr);
  EXPECT_FALSE(probe.closeQQDatabase());
  EXPECT_EQ(QQState(bundle()).stateList()->size(), 16u);
}

TEST_F(RateDatabaseTest, OpeningTwiceOrNeverClosingLeavesNoHandleBehind) {
  // Run under the leak checker: a second open releases the first connection, and a record that
  // goes away with its connection open closes it.
  ConnectionProbe probe(bundle());
  ASSERT_TRUE(probe.openQQDatabase());
  ASSERT_TRUE(probe.openQQDatabase());
  ConnectionProbe copy = probe;
  EXPECT_EQ(copy.connection(), nullptr);  // a copy never shares the connection
}

TEST_F(RateDatabaseTest, AnAlreadyInitialisedLibraryIsAccepted) {
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  EXPECT_TRUE(QQState(bundle()).stateList().has_value());
  EXPECT_TRUE(QQState(bundle()).stateList().has_value());
}

TEST_F(RateDatabaseTest, BundleFoldersWithUriCharactersInTheirNames) {
  // "?", "#" and "%" would end or escape the path of a database URI if they were not encoded.
  const std::filesystem::path folder = bundle_ / "Quorvex 100% #1?.app";
  std::filesystem::create_directories(folder);
  std::filesystem::rename(database_, folder / "QQ.sqlite");
  database_ = folder / "QQ.sqlite";
  useBundleFolder(folder);
  EXPECT_EQ(QQState(bundle()).revisionForState("PA"), 3);
}

TEST_F(RateDatabaseTest, MissingDatabaseGivesEmptyAnswersAndIsNeverCreated) {
  removeDatabase();
  EXPECT_FALSE(QQState(bundle()).stateList().has_value());
  EXPECT_EQ(QQState(bundle()).revisionForState("PA"), 0);
  EXPECT_FALSE(QQState(bundle()).QQStateForState("PA").has_value());
  EXPECT_TRUE(QQProducts(bundle()).productListWithStateOfSale("PA", 3, 35, 2).empty());
  EXPECT_TRUE(QQProducts(bundle()).productList(3).empty());
  EXPECT_FALSE(ConnectionProbe(bundle()).openQQDatabase());
  EXPECT_FALSE(std::filesystem::exists(database_));
}

TEST_F(RateDatabaseTest, MissingTableGivesEmptyLists) {
  execute("DROP TABLE QQ_State; DROP TABLE QQ_Products;");
  const auto states = QQState(bundle()).stateList();
  ASSERT_TRUE(states.has_value());  // the file opened; only the statement failed
  EXPECT_TRUE(states->empty());
  EXPECT_TRUE(QQProducts(bundle()).productListWithStateOfSale("PA", 3, 35, 2).empty());
}

TEST_F(RateDatabaseTest, AFileThatIsNoDatabaseGivesEmptyLists) {
  removeDatabase();
  {
    std::ofstream garbage(database_);
    garbage << "not a database, just text that happens to be called QQ.sqlite";
  }
  const auto states = QQState(bundle()).stateList();
  EXPECT_TRUE(!states.has_value() || states->empty());
  EXPECT_TRUE(QQProducts(bundle()).productListWithStateOfSale("PA", 3, 35, 2).empty());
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
  LogCapture capture;
  std::vector<std::string>& log = capture.lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNonRoot && ::geteuid() == 0) continue;
    useOwnBundleFolder();
    c.damage(database_);
    log.clear();

    for (int round = 0; round < 3; ++round) {
      const auto states = QQState(bundle()).stateList();
      EXPECT_TRUE(!states || states->empty());
      EXPECT_EQ(QQState(bundle()).revisionForState("PA"), 0);
      EXPECT_TRUE(QQProducts(bundle()).productListWithStateOfSale("PA", 3, 35, 2).empty());
      EXPECT_TRUE(QQProducts(bundle()).productList(3).empty());
    }
    ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
    EXPECT_EQ(log[0].rfind("rate database: " + database_.string() + c.expected, 0), 0u) << log[0];
    std::error_code ignored;  // the folder must stay removable; the file may be gone
    fs::permissions(database_, fs::perms::owner_all, fs::perm_options::replace, ignored);
  }
  // A database that works says nothing.
  useBundleFolder(bundle_);
  log.clear();
  EXPECT_EQ(QQState(bundle()).revisionForState("PA"), 3);
  EXPECT_TRUE(log.empty());
}

TEST_F(RateDatabaseTest, TheConnectionAndItsStatementsAreKeptForTheNextQueryOfAnUnchangedFile) {
  EXPECT_EQ(QQState(bundle()).revisionForState("PA"), 3);
  ConnectionProbe probe(bundle());
  ASSERT_TRUE(probe.openQQDatabase());
  EXPECT_EQ(sqlite3_db_readonly(probe.connection(), "main"), 1);
  // The state query's statement, still prepared and rewound.
  sqlite3_stmt* kept = sqlite3_next_stmt(probe.connection(), nullptr);
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(std::string(sqlite3_sql(kept)).find("from QQ_State"), std::string::npos);
  EXPECT_EQ(sqlite3_stmt_busy(kept), 0);
}

TEST_F(RateDatabaseTest, QueriesNestedOnOneThreadEachHaveTheirOwnStatement) {
  constexpr const char* kCodes = "select State from QQ_State order by State;";
  ConnectionProbe probe(bundle());
  ASSERT_TRUE(probe.openQQDatabase());
  {
    QQStatement outer(probe.held(), kCodes);
    ASSERT_TRUE(outer.stepRow());
    EXPECT_EQ(outer.columnText(0), "AL");
    {
      // The same text on the same connection while the first is still stepping.
      QQStatement inner(probe.held(), kCodes);
      ASSERT_TRUE(inner.stepRow());
      EXPECT_EQ(inner.columnText(0), "AL");
      // Another record's query on the same thread meanwhile.
      EXPECT_EQ(QQState(bundle()).revisionForState("PA"), 3);
    }
    ASSERT_TRUE(outer.stepRow());
    EXPECT_EQ(outer.columnText(0), "AZ");
    // A statement still alive keeps the connection with its record.
    EXPECT_FALSE(probe.closeQQDatabase());
    EXPECT_NE(probe.connection(), nullptr);
  }
  EXPECT_TRUE(probe.closeQQDatabase());
  // The statement was rewound when handed back: the next query starts from the first row.
  ASSERT_TRUE(probe.openQQDatabase());
  QQStatement again(probe.held(), kCodes);
  ASSERT_TRUE(again.stepRow());
  EXPECT_EQ(again.columnText(0), "AL");
}

// What the engine answers from the rate database: the lists and lookups a page asks for, and a
// household quote, which reads rates and commission schedules (or the reason why it cannot).
Value engineAnswers(const std::shared_ptr<const Bundle>& bundle) {
  const auto person = [](int age, int insuranceClass) {
    return Value{{"Age", age}, {"InsuranceClass", insuranceClass}, {"WaiverOfPremium", 1}, {"ProductGroup", 2}};
  };
  const Value quote{{"StateOfSale", "PA"},
                    {"CountryCode", 1},
                    {"PremiumMode", 12},
                    {"ChildRiderUnits", 10},
                    {"IncludeSpouse", 1},
                    {"PrimaryPersonalInfo", person(35, 1)},
                    {"SpousePersonalInfo", person(33, 2)},
                    {"PrimaryProductInfo", Value::array({Value{{"ProductID", 220}, {"Units", 150}}})},
                    {"SpouseProductInfo", Value::array({Value{{"ProductID", 215}, {"Units", 100}}})}};
  RateEngine engine(RateEngine::Options{bundle});
  Value answers = Value::object();
  answers["states"] = engine.getStateList(Value::object());
  answers["ZR"] = engine.getStateList(Value{{"StateOfSale", "ZR"}});
  answers["products"] =
      engine.getProductList(Value{{"StateOfSale", "PA"}, {"Revision", 3}, {"Age", 35}, {"ProductGroup", 2}});
  try {
    answers["quote"] = engine.getQuote(quote);
  } catch (const RatesUnavailableException& e) {
    answers["quote"] = Value{{"unavailable", e.what()}};
  }
  return answers;
}

// Connections are kept between queries, yet whatever happens to the file between two queries, the
// next one answers exactly as a fresh open of the file would, and a file that can no longer be used is
// noted on the device log as a fresh open notes it.
TEST_F(RateDatabaseTest, AChangedFileAnswersTheNextQueryAsAFreshOpenWould) {
  namespace fs = std::filesystem;
  static const std::string kAddState = "INSERT INTO QQ_State VALUES ('ZR', '2000-01-01', '9999-12-31', 6, 1, 1);";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::int64_t revisionOfZR;  // what the next query finds
    const char* logged;         // in the log line, after the file's path; null: nothing is logged
    bool needsNonRoot;          // the owner's permissions do not stop root
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, 0, nullptr, false},
      {"replaced by another file",
       [](const fs::path& file) {
         const fs::path next = file.parent_path() / "next.sqlite";
         fs::copy_file(file, next);
         executeOn(next, kAddState);
         fs::rename(next, file);
       },
       6, nullptr, false},
      {"rewritten in place, growing",
       [](const fs::path& file) {
         executeOn(file, kAddState + "CREATE TABLE Filler(x); INSERT INTO Filler VALUES (zeroblob(65536));");
       },
       6, nullptr, false},
      {"rewritten in place, same size and modification time",
       [](const fs::path& file) {
         struct stat before {};
         ASSERT_EQ(::stat(file.c_str(), &before), 0);
         executeOn(file, "UPDATE QQ_State SET State = 'ZR', Revision = 6 WHERE State = 'WV';");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         ASSERT_EQ(static_cast<off_t>(fs::file_size(file)), before.st_size);
       },
       6, nullptr, false},
      {"removed", [](const fs::path& file) { fs::remove(file); }, 0, " cannot be opened (", false},
      {"cut short", [](const fs::path& file) { fs::resize_file(file, 8192); }, 0, " is damaged (", false},
      {"written over with text",
       [](const fs::path& file) { std::ofstream(file, std::ios::trunc) << std::string(4096, 'x'); }, 0,
       " is not a database (", false},
      {"no read permission any more", [](const fs::path& file) { fs::permissions(file, fs::perms::none); }, 0,
       " cannot be opened (", true},
  };
  LogCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNonRoot && ::geteuid() == 0) continue;
    useOwnBundleFolder();

    // Queries of the good file leave a connection and its statements kept.
    EXPECT_EQ(QQState(bundle()).revisionForState("ZR"), 0);
    const Value before = engineAnswers(bundle());
    c.change(database_);
    capture.lines.clear();

    EXPECT_EQ(QQState(bundle()).revisionForState("ZR"), c.revisionOfZR);
    const Value after = engineAnswers(bundle());
    if (c.logged) {
      ASSERT_EQ(capture.lines.size(), 1u) << testing::PrintToString(capture.lines);
      EXPECT_EQ(capture.lines[0].rfind("rate database: " + database_.string() + c.logged, 0), 0u) << capture.lines[0];
    } else {
      EXPECT_TRUE(capture.lines.empty()) << testing::PrintToString(capture.lines);
    }
    // Nothing kept: every query opens the file anew.
    QQConnectionKeeper::shared().forget();
    EXPECT_EQ(engineAnswers(bundle()), after);
    if (c.revisionOfZR == 0 && !c.logged) {
      EXPECT_EQ(after, before);
    }
    std::error_code ignored;  // the folder must stay removable; the file may be gone
    fs::permissions(database_, fs::perms::owner_all, fs::perm_options::replace, ignored);
  }
}

// A file written again within the file system's clock tick keeps every time in its stamp; while the
// file is that fresh, the change counter in its header tells the change.
TEST_F(RateDatabaseTest, AFreshFileWrittenInPlaceWithItsStampKeptIsOpenedAnew) {
  QQConnectionKeeper keeper;
  const auto stamp = QQFileStamp::of(database_);
  ASSERT_TRUE(stamp && stamp->regular);
  ASSERT_FALSE(stamp->settled());  // copied just now
  const auto keptStatement = [](const QQKeptConnection& connection) {
    return sqlite3_next_stmt(connection.connection().handle(), nullptr);
  };
  SqliteStatus failure;
  std::unique_ptr<QQKeptConnection> first = keeper.take(database_, stamp, &failure);
  ASSERT_TRUE(first) << failure.message;
  SqliteStatement spare;
  SqliteStatement* statement = first->lend("select count(*) from QQ_State;", spare, &failure);
  ASSERT_NE(statement, nullptr) << failure.message;
  first->takeBack(statement);
  keeper.giveBack(std::move(first));

  std::unique_ptr<QQKeptConnection> unchanged = keeper.take(database_, stamp, &failure);
  ASSERT_TRUE(unchanged);
  EXPECT_NE(keptStatement(*unchanged), nullptr);  // the kept connection
  keeper.giveBack(std::move(unchanged));

  execute("UPDATE QQ_State SET Revision = 6 WHERE State = 'WV';");
  // The stamp from before the change, as a file system whose clock has not ticked would give it.
  std::unique_ptr<QQKeptConnection> changed = keeper.take(database_, stamp, &failure);
  ASSERT_TRUE(changed);
  EXPECT_EQ(keptStatement(*changed), nullptr);  // opened anew
}

// Two rate databases side by side in one process: each engine and record reads the bundle its caller
// names, every record inside an operation reads the operation's, and a record given none reads the
// main bundle.
TEST_F(RateDatabaseTest, EachCallerReadsTheBundleItNames) {
  const std::shared_ptr<const Bundle> first = bundle();
  useOwnBundleFolder();
  const std::shared_ptr<const Bundle> second = bundle();
  execute("INSERT INTO QQ_State VALUES ('ZR', '2000-01-01', '9999-12-31', 6, 1, 1);");
  const Value askZR{{"StateOfSale", "ZR"}};

  EXPECT_EQ(QQState(first).revisionForState("ZR"), 0);
  EXPECT_EQ(QQState(second).revisionForState("ZR"), 6);
  EXPECT_EQ(RateEngine(RateEngine::Options{first}).getStateList(askZR)["list"].size(), 0u);
  EXPECT_EQ(RateEngine(RateEngine::Options{second}).getStateList(askZR)["list"].size(), 1u);
  {
    QQDatabase::Operation operation(second);
    EXPECT_EQ(QQState(first).revisionForState("ZR"), 6);
    QQDatabase::Operation inner(first);  // part of the one under way, on its bundle
    EXPECT_EQ(QQState().revisionForState("ZR"), 6);
  }
  // The build's bundle, which no test writes.
  EXPECT_EQ(QQState().revisionForState("ZR"), 0);
  EXPECT_EQ(RateEngine().getStateList(askZR)["list"].size(), 0u);
  EXPECT_EQ(QQState(first).revisionForState("ZR"), 0);
}

// One call of the rate engine reads one file from its first query to its last; the next call reads
// the file as it stands then.
TEST_F(RateDatabaseTest, AnOperationReadsTheFileItsFirstQueryFound) {
  namespace fs = std::filesystem;
  const auto replaceWithStateZR = [this] {
    const fs::path next = bundle_ / "next.sqlite";
    fs::copy_file(database_, next);
    executeOn(next, "INSERT INTO QQ_State VALUES ('ZR', '2000-01-01', '9999-12-31', 6, 1, 1);");
    fs::rename(next, database_);
  };
  {
    QQDatabase::Operation operation(bundle());
    EXPECT_EQ(QQState(bundle()).revisionForState("ZR"), 0);
    replaceWithStateZR();
    {
      QQDatabase::Operation inner;  // part of the one under way
      EXPECT_EQ(QQState(bundle()).revisionForState("ZR"), 0);
    }
    EXPECT_EQ(QQState(bundle()).revisionForState("ZR"), 0);
    EXPECT_TRUE(QQProducts(bundle()).productListWithStateOfSale("PA", 3, 35, 2).size() == 6u);
  }
  EXPECT_EQ(QQState(bundle()).revisionForState("ZR"), 6);
  EXPECT_EQ(RateEngine(RateEngine::Options{bundle()}).getStateList(Value{{"StateOfSale", "ZR"}})["list"].size(), 1u);
}

}  // namespace
}  // namespace qv::test
