/*
 * Checks the store's error helpers and its analytics writer. It covers which error codes carry a
 * "docs" payload in userInfo and that a null error place is accepted. It also checks the text of
 * error log lines, how exception log records carry stack frames, and the fixed constants that
 * store files and peers rely on. Last, it checks the seven-key analytics record, which is written
 * only while analytics are enabled. Log and analytics output is caught through scoped capture
 * objects that live only for one test.
 */
#include "Features/Kovalt/KovaltErrors.h"

#include "Features/Kovalt/KovaltAnalytics.h"
#include "platform/client/Analytics.h"
#include "platform/foundation/Clock.h"
#include "tests/support/ScopedAnalyticsCapture.h"
#include "tests/support/ScopedLogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv::test {
namespace {

// Only the three batch-failure codes keep the given value under "docs". The second loop passes a
// value to the other codes, including the bare -18 and -19, and expects an empty userInfo for
// each.
TEST(KovaltErrors, OnlyTheBatchCodesCarryDocs) {
  for (std::int32_t code : {KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED, KOV_ALT_REMOVE_WITH_QUERIES_FAILURE,
                            KOV_ALT_REPLACE_DOCUMENTS_FAILURE}) {
    // The payload is an array holding one document {"_id": 3}, read back below as docs[0]._id.
    Error e = KovaltErrors::make(code, Value::array({Value{{"_id", 3}}}));
    EXPECT_EQ(e.domain, "KOV_ALT_EXCEPTION");
    EXPECT_EQ(e.code, code);
    ASSERT_TRUE(e.userInfo.contains("docs")) << code;
    EXPECT_EQ(e.userInfo["docs"][0]["_id"], 3);
  }
  for (std::int32_t code : {KOV_ALT_PROVISION_TABLE_FAILURE, KOV_ALT_PROVISION_KEY_FAILURE,
                            KOV_ALT_INVALID_JSON_STRUCTURE, KOV_ALT_DATABASE_NOT_OPEN, -18, -19}) {
    Error e = KovaltErrors::make(code, Value::array({1}));
    EXPECT_EQ(e.domain, "KOV_ALT_EXCEPTION");
    EXPECT_TRUE(e.userInfo.empty()) << code;
  }
}

TEST(KovaltErrors, NoPlaceForTheRecordIsNotAnError) {
  // A null error place must be taken without harm. The call with a real Error then fills in code
  // -50, the value KOV_ALT_DATABASE_NOT_OPEN has.
  KovaltErrors::set(nullptr, KOV_ALT_DATABASE_NOT_OPEN);
  Error e;
  KovaltErrors::set(&e, KOV_ALT_DATABASE_NOT_OPEN);
  EXPECT_EQ(e.code, -50);
}

TEST(KovaltErrors, LineFormat) {
  // line starts "Error: <name>, code: <code>" and appendDetail adds ", <key>: <value>". Here that
  // gives "..., code: -20, schema: x".
  std::string line = KovaltErrors::line("KOV_ALT_INVALID_JSON_STRUCTURE", -20);
  KovaltErrors::appendDetail(line, "schema", "x");
  EXPECT_EQ(line, "Error: KOV_ALT_INVALID_JSON_STRUCTURE, code: -20, schema: x");
}

// Made one call away from where it is logged, as an operation's guard meets it.
[[gnu::noinline]] InvalidArgumentException raise(const std::string& reason) { return InvalidArgumentException(reason); }

// An exception's line carries the call stack recorded when the exception was made; any other
// exception's line the stack at the logging call. Both in the logger's frame format.
TEST(KovaltErrors, ExceptionLinesCarryTheRecordedStack) {
  ScopedLogCapture logs;
  // The exception is built inside raise, so its recorded stack starts one call deeper than this
  // test and is fixed before any logging happens.
  const Exception recorded = raise("deep");
  const Value frames = recorded.callStackSymbols();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(recorded.stackFrameCount(), frames.size());
  // Symbolicated frames hold an address in "[0x" form. Passing false to callStackSymbols gives the
  // same number of frames as bare addresses beginning with "0x".
  for (const auto& frame : frames) EXPECT_NE(frame.get<std::string>().find("[0x"), std::string::npos) << frame;
  const Value addresses = recorded.callStackSymbols(false);
  ASSERT_EQ(addresses.size(), frames.size());
  EXPECT_EQ(addresses[0].get<std::string>().rfind("0x", 0), 0u) << addresses[0];

  // A library Exception is logged with the frames it recorded. A std::runtime_error has none, so
  // it gets the stack of the logging call: not empty, but different from frames.
  KovaltErrors::logException(recorded);
  KovaltErrors::logException(std::runtime_error("plain"));
  const auto records = logs->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "Exception: deep");
  EXPECT_EQ(records[0].level, LogLevel::Error);
  EXPECT_EQ(records[0].metadata["$stacktrace"], frames);
  EXPECT_EQ(records[1].message, "Exception: plain");
  EXPECT_EQ(records[1].level, LogLevel::Error);
  EXPECT_FALSE(records[1].metadata["$stacktrace"].empty());
  EXPECT_NE(records[1].metadata["$stacktrace"], frames);
}

// These literals are asserted one by one, so changing any of them in the headers fails here. The
// regex keeps a printf-style %u placeholder.
TEST(KovaltConstants, ValuesThatFilesAndPeersDependOn) {
  EXPECT_STREQ(KOV_ALT_DEFAULT_FOLDER_FOR_SQLITE_FILES, "hrkovalt");
  EXPECT_STREQ(KOV_ALT_DB_FILE_EXTENSION, ".sqlite");
  EXPECT_STREQ(KOV_ALT_DEFAULT_USER, "kovalt");
  EXPECT_STREQ(Kovalt_BASE64_REGEX, "^[a-zA-Z0-9\\+=\\/]{%u}$");
  EXPECT_STREQ(KOV_ALT_KEY_SALT, "jsonSalt");
  EXPECT_STREQ(KOV_ALT_OP_UPDATE, "replace");
  EXPECT_STREQ(KOV_ALT_OP_DELETE, "remove");
  EXPECT_EQ(KOV_ALT_DEFAULT_PBKDF2_ITERATIONS, 10000);
  EXPECT_EQ(KOV_ALT_TRANSACTION_FAILURE_DURING_REMOVE_COLLECTION, -47);
  EXPECT_EQ(KOV_ALT_ERROR_CLEARING_COLLECTION, 26);
}

TEST(KovaltAnalytics, SevenKeysOnlyWhileEnabled) {
  ManualClock clock(Date::fromUnix(1000));
  ScopedAnalyticsCapture capture;

  // With analytics disabled, startTime answers -1 and write records nothing.
  EXPECT_EQ(KovaltAnalytics::startTime(false, clock.now()), -1);
  KovaltAnalytics::write(false, std::nullopt, "people", "add", -1, 0, clock.now());
  EXPECT_TRUE(capture->records().empty());

  // startTime turns the clock's seconds into milliseconds: Unix time 1000 s gives 1000000. After
  // advancing by 0.25 s, the end time is 1000250.
  const std::int64_t start = KovaltAnalytics::startTime(true, clock.now());
  EXPECT_EQ(start, 1000000);
  clock.advance(0.25);
  // With no user given, the record names the default user "kovalt". The collection may be empty,
  // the message stays empty, and the seven keys sit in the metadata.
  KovaltAnalytics::write(true, std::nullopt, "", "closeAll", start, -50, clock.now());
  KovaltAnalytics::write(true, std::string("alice"), "people", "add", start, 0, clock.now());

  auto records = capture->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "");
  EXPECT_EQ(records[0].metadata,
            (Value{{"$src", Logger::kSourceLanguage}, {"$js.user", "kovalt"}, {"$js.collection", ""},
                   {"$js.operation", "closeAll"}, {"$js.startTime", 1000000}, {"$js.endTime", 1000250},
                   {"$js.rc", -50}}));
  EXPECT_EQ(records[1].metadata["$js.user"], "alice");
}

}  // namespace
}  // namespace qv::test
