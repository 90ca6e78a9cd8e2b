/*
 * Tests for the package logger and the analytics capture. Most tests install a ScopedLogCapture
 * (or ScopedAnalyticsCapture) that collects records, write through Logger::forPackage, and then
 * inspect each record's package, level, message and metadata keys ($file, $line, $method, $src,
 * $stacktrace). Other tests cover the minimum-level filter, the way a capture raises that level to
 * Trace and restores it, the pure helper Logger::methodName that shortens compiler signatures, a
 * file sink swapped in with setSink and then put back, and concurrent writers. Tests that change
 * the global level or sink restore it before they end, because a later test asserts the default
 * Debug level.
 */
#include "platform/client/Analytics.h"
#include "platform/client/Logger.h"
#include "tests/support/ScopedAnalyticsCapture.h"
#include "tests/support/ScopedLogCapture.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

TEST(Logger, RecordsCarrySourceMetadata) {
  ScopedLogCapture log;
  Logger& logger = Logger::forPackage("KOVALT");
  // forPackage hands back the same Logger for the same package name, which is checked here by
  // comparing addresses.
  EXPECT_EQ(&logger, &Logger::forPackage("KOVALT"));
  // __LINE__ + 1 is the line of the trace call, so $line is checked against the exact call site;
  // inserting a line between the two breaks the expectation.
  const int line = __LINE__ + 1;
  logger.trace("progress");
  logger.error("Error: KOV_ALT_X, code: -1");

  auto records = log->records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.package, "KOVALT");
    // $file holds only the base name of the source file, not a directory path.
    EXPECT_EQ(r.metadata["$file"], "LoggerTest.cpp");
    // The generated test body function must appear in the method name; only containment is
    // checked, so the prefix may vary.
    EXPECT_NE(r.metadata["$method"].get<std::string>().find("TestBody"), std::string::npos);
    EXPECT_EQ(r.metadata["$src"], Logger::kSourceLanguage);
  }
  EXPECT_EQ(records[0].level, LogLevel::Trace);
  EXPECT_EQ(records[0].metadata["$line"], line);
  // Only the Error record carries a stack; the Trace record has no $stacktrace key at all.
  EXPECT_FALSE(records[0].metadata.contains("$stacktrace"));
  EXPECT_EQ(records[1].level, LogLevel::Error);
  ASSERT_TRUE(records[1].metadata["$stacktrace"].is_array());
  EXPECT_FALSE(records[1].metadata["$stacktrace"].empty());
}

// "$method" names the function with its classes, never the compiler's whole signature (return types
// of the store run to hundreds of characters).
TEST(Logger, MethodIsTheQualifiedNameWithoutSignature) {
  // Each case pairs a compiler-style full function signature with the short name methodName must
  // produce from it.
  struct Case {
    const char* compiler;
    const char* method;
  };
  const Case cases[] = {
      {"bool qv::Kovalt::openCollections(const std::vector<std::shared_ptr<qv::KovaltCollection> >&, const "
       "qv::KovaltOpenOptions&, qv::Error*, qv::KovaltCollection::CompletionHandler)",
       "Kovalt::openCollections"},
      {"std::optional<nlohmann::json_abi_v3_11_2::basic_json<nlohmann::json_abi_v3_11_2::ordered_map, std::vector, "
       "std::__cxx11::basic_string<char>, bool, long int, long unsigned int, double, std::allocator, "
       "nlohmann::json_abi_v3_11_2::adl_serializer, std::vector<unsigned char> > > "
       "qv::KovaltCollection::findWithQueryParts(const std::vector<qv::KovaltQueryPart>&, const "
       "qv::KovaltQueryOptions*, qv::Error*) const",
       "KovaltCollection::findWithQueryParts"},
      {"qv::StoragePlugin::Work::store() const::<lambda(qv::KovaltCollection&)>", "StoragePlugin::Work::store"},
      {"qv::KovaltCollection::runOperation(const char*, qv::Error*, const Work&, const Refusal&) "
       "const::<lambda()>::<lambda(int)>",
       "KovaltCollection::runOperation"},
      {"void qv::{anonymous}::fail(qv::Error*, int, const std::string&)", "fail"},
      {"void qv::(anonymous namespace)::fail(qv::Error*, int)", "fail"},
      {"qv::Kovalt::Kovalt(qv::KovaltEnvironment)", "Kovalt::Kovalt"},
      {"virtual qv::KovaltQueue::~KovaltQueue()", "KovaltQueue::~KovaltQueue"},
      {"T qv::Cache<Key>::get(T) [with T = int; Key = std::__cxx11::basic_string<char>]", "Cache::get"},
      {"bool qv::Date::operator<(const qv::Date&) const", "Date::operator<"},
      {"void qv::Sink::operator()(int) &&", "Sink::operator()"},
      {"auto qv::Foo::bar()::(lambda at Foo.cpp:10:3)::operator()() const", "Foo::bar"},
      {"int main(int, char**)", "main"},
      {"std::string other::Thing::name() const noexcept", "other::Thing::name"},
      {"", ""},
  };
  // Rules shown by the cases: the return type and parameter list are dropped; a leading qv:: is
  // dropped while other namespaces such as other:: are kept; both spellings of the anonymous
  // namespace vanish; lambda suffixes are cut back to the enclosing function; template arguments
  // and the [with ...] part are removed; operator names stay whole; empty input gives empty
  // output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compiler);
    EXPECT_EQ(Logger::methodName(c.compiler), c.method);
  }
}

// A method with a long optional return type that logs once directly and once from inside a lambda,
// so both records must name the enclosing method.
struct LoggingStore {
  std::optional<Value> find(const std::vector<std::string>&, int) const {
    Logger::forPackage("KOVALT").error("Error: KOV_ALT_X, code: -1");
    [] { Logger::forPackage("KOVALT").trace("inside"); }();
    return std::nullopt;
  }
};

TEST(Logger, AStoreErrorLineNamesItsMethodShortly) {
  ScopedLogCapture log;
  LoggingStore().find({}, 0);
  const auto records = log->records();
  ASSERT_EQ(records.size(), 2u);
  // qv:: and the anonymous namespace are dropped, while test:: is kept; the lambda's record names
  // find too, not the lambda.
  for (const auto& record : records) EXPECT_EQ(record.metadata["$method"], "test::LoggingStore::find");
}

TEST(Logger, ExtraMetadataWinsSoARecordedStackCanBeHandedIn) {
  ScopedLogCapture log;
  // Metadata passed to write overrides the stack the logger attaches to an Error record, so a
  // stack captured elsewhere can be handed in.
  Logger::forPackage("P").write(LogLevel::Error, "Exception: boom", {{"$stacktrace", Value::array({"frame"})}});
  EXPECT_EQ(log->records().at(0).metadata["$stacktrace"], Value::array({"frame"}));
}

TEST(Logger, MinimumLevelDropsLowerRecords) {
  ScopedLogCapture log;
  // At Warn, trace, debug and info are dropped, and warn and fatal pass, which gives the two
  // records checked below.
  Logger::setMinimumLevel(LogLevel::Warn);
  Logger& logger = Logger::forPackage("P");
  logger.trace("t");
  logger.debug("d");
  logger.info("i");
  logger.warn("w");
  logger.fatal("f");
  // Put back to Trace, the level a capture runs at, before the capture ends.
  Logger::setMinimumLevel(LogLevel::Trace);
  auto records = log->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "w");
  EXPECT_EQ(records[1].level, LogLevel::Fatal);
}

TEST(Logger, TraceIsOffOutsideACaptureAndACapturePutsTheLevelBack) {
  // The test requires this variable to be unset, because the Debug default below is asserted only
  // for that case.
  ASSERT_EQ(std::getenv("QUORVEX_LOG_TRACE"), nullptr);
  EXPECT_EQ(Logger::minimumLevel(), LogLevel::Debug);
  {
    ScopedLogCapture log;
    EXPECT_EQ(Logger::minimumLevel(), LogLevel::Trace);
    Logger::forPackage("P").trace("detail");
    EXPECT_TRUE(log->contains("detail", LogLevel::Trace));
  }
  EXPECT_EQ(Logger::minimumLevel(), LogLevel::Debug);
}

TEST(Logger, FileSinkWritesPlainLinesWithoutTheStack) {
  TemporaryFolder dir;
  const auto file = dir / "log.txt";
  {
    // setSink returns the sink it replaced; the test keeps it, along with the old level, so both
    // can be put back for later tests.
    auto previous = Logger::setSink(std::make_shared<FileLogSink>(file.string()));
    const LogLevel level = Logger::minimumLevel();
    Logger::setMinimumLevel(LogLevel::Trace);
    Logger::forPackage("KOVALT").error("Error: KOV_ALT_Y, code: -3");
    Logger::forPackage("KOVALT").trace("second");
    Logger::setMinimumLevel(level);
    Logger::setSink(previous);
  }
  std::ifstream in(file);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // rfind(prefix, 0) == 0 is a starts-with test: the level in capitals, the package in brackets,
  // the message, then the metadata opening with "{".
  EXPECT_EQ(first.rfind("ERROR [KOVALT] Error: KOV_ALT_Y, code: -3 {", 0), 0u) << first;
  // The file line omits the stack even for an error, although a capture would record it.
  EXPECT_EQ(first.find("$stacktrace"), std::string::npos);
  EXPECT_EQ(second.rfind("TRACE [KOVALT] second", 0), 0u);
  // The log file is created without read permission for others.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

TEST(Logger, ConcurrentWritersAllArrive) {
  ScopedLogCapture log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Each thread logs to its own package, P0 to P3, so package lookup also runs concurrently; 4
      // threads times 100 writes gives the 400 records expected, with none lost.
      for (int i = 0; i < 100; ++i) Logger::forPackage(std::string("P").append(std::to_string(t))).trace("x");
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(log->records().size(), 400u);
}

TEST(Analytics, CaptureSink) {
  ScopedAnalyticsCapture capture;
  // An empty message is kept as given, along with its metadata object.
  Analytics::shared().log("", {{"$js.operation", "add"}, {"$js.rc", 0}});
  Analytics::shared().log("m", nullptr);
  auto records = capture->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "");
  EXPECT_EQ(records[0].metadata["$js.operation"], "add");
  // A null metadata argument is recorded as an object.
  EXPECT_TRUE(records[1].metadata.is_object());
}

}  // namespace
}  // namespace qv::test
