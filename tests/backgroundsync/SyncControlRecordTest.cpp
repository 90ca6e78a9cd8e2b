// The sync-control record (dates, versions, the child-id list's age) and the two record readings of
// the merge: the qapsr hash and the new-record flag.

#include "backgroundsync/BackgroundSyncSettings.h"
#include "backgroundsync/SyncControlRecord.h"
#include "backgroundsync/SyncRecordFields.h"
#include "tests/backgroundsync/SyncTestValues.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::test {
namespace {

// Each count is weighted and added to a base of 100000. In the first case that is 100000 + 10000·1
// + 1000·2 + 100·0 + 10·1 + 3 = 112013. The other cases show how odd values are read: the text "2"
// under "Qualified" counts as 2 whatever the first letter's case, the fraction 1.9 is cut to 1,
// and null, a list or a non-dictionary adds nothing. A recruit of -100001 cancels the base and
// leaves -1.
TEST(SyncRecordFieldsTest, QapsrHashSumsTheWeightedCounts) {
  struct Case {
    const char* prospect;
    std::int32_t hash;
  };
  // The last case wraps as well. Kept to 32 bits, 10000 × (2^63 − 1) is -10000, so the hash comes
  // out as 100000 - 10000 = 90000.
  const Case cases[] = {
      {R"({"qualified": 1, "appointment": 2, "proposal": 0, "sale": 1, "recruit": 3})", 112013},
      {R"({})", 100000},
      {R"({"Qualified": "2", "sale": 1.9})", 120010},
      {R"({"recruit": -100001})", -1},
      {R"({"sale": null})", 100000},
      {R"({"qualified": [1]})", 100000},
      {R"([1, 2])", 100000},
      // 100000 + 10000 x 429497 wraps past 2^32 to 100000 + 4294970000 - 4294967296.
      {R"({"qualified": 429497})", 102704},
      {R"({"qualified": 9223372036854775807})", 90000},
  };
  for (const auto& c : cases) {
    // Each failure is labelled with the prospect text of the case that failed.
    SCOPED_TRACE(c.prospect);
    EXPECT_EQ(qapsrHash(parsed(c.prospect)), c.hash);
  }
}

// The flag is found under either first-letter case and is read by value. True, 1 and "yes" make a
// record new. False, "0", absence, null and a dictionary do not, and a record that is a bare text
// reads as not new instead of raising.
TEST(SyncRecordFieldsTest, IsNewRecordReadsTheFlagAndNothingElse) {
  struct Case {
    const char* record;
    bool isNew;
  };
  const Case cases[] = {
      {R"({"recordIsNew": true})", true},   {R"({"recordIsNew": 1})", true},    {R"({"RecordIsNew": "yes"})", true},
      {R"({"recordIsNew": false})", false}, {R"({"recordIsNew": "0"})", false}, {R"({})", false},
      {R"({"recordIsNew": null})", false},  {R"({"recordIsNew": {}})", false},  {R"("recordIsNew")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(isNewRecord(parsed(c.record)), c.isNew);
  }
}

TEST(SyncControlRecordTest, ChildIdListIsRequiredAfterMoreThanOneDay) {
  // The quarter second in now keeps sub-second parts in play, so the millisecond beyond a full day
  // has to survive the trip through the formatter's text and back.
  const Date now = Date::fromUnix(1'765'000'000.25);
  const SyncDateFormatter& formatter = BackgroundSyncSettings::syncDataFormatter();
  struct Case {
    const char* name;
    Value listed;  // null: absent
    bool required;
  };
  // Only an age strictly over 86400 seconds makes the list due: exactly one day is not due, and
  // 86400.001 seconds is. An absent key, the never text, a text that does not parse as a date, and
  // a number all count as due.
  const Case cases[] = {
      {"never listed", nullptr, true},
      {"the never text", "0001-01-01T00:00:00.000000", true},
      {"an hour ago", formatter.stringFromDate(now.addingSeconds(-3600)), false},
      {"exactly one day ago", formatter.stringFromDate(now.addingSeconds(-86400)), false},
      {"one millisecond more", formatter.stringFromDate(now.addingSeconds(-86400.001)), true},
      {"a text that is no date", "yesterday", true},
      {"not a text", 12, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value json = Value::object();
    // A null case leaves the key out of the json instead of storing null under it.
    if (!c.listed.is_null()) json[SyncControlRecord::kChildIdListSyncDateKey] = c.listed;
    EXPECT_EQ(SyncControlRecord(Value{{"_id", 1}, {"json", json}}).isSyncChildIdListRequired(now), c.required);
  }
}

TEST(SyncControlRecordTest, UpdatesTimesFromTheAnswerAndKeepsTheDocument) {
  const Date now = Date::fromUnix(1'765'000'000);
  SyncControlRecord record(parsed(R"({"_id": 4, "json": {"lastProspectSyncDate": "old", "lastMobileFNASyncDate": "fna",
                                       "other": "kept"}})"));
  // A date key the record does not hold reads as the never text, not as an empty text.
  EXPECT_EQ(record.getLastSyncTime("lastProspectTableSyncDate"), "0001-01-01T00:00:00.000000");

  const Value answer = parsed(R"({"lastProspectSyncDate": "2026-12-01T10:00:00.123456", "unknownDate": "x"})");
  // Without an answer nothing is stamped, not even the child-id list date, although the flag is
  // true.
  record.syncUpdateTimes(nullptr, true, now);
  EXPECT_FALSE(record.controlRecord().contains(SyncControlRecord::kChildIdListSyncDateKey))
      << "no answer control: nothing at all";
  // With an answer, its known date is copied over the old one and unknownDate is not added. The
  // untouched fields stay as they were, and the child-id list date becomes now, written by the
  // sync formatter.
  record.syncUpdateTimes(&answer, true, now);
  EXPECT_EQ(record.document(),
            (Value{{"_id", 4},
                   {"json",
                    {{"lastProspectSyncDate", "2026-12-01T10:00:00.123456"},
                     {"lastMobileFNASyncDate", "fna"},
                     {"other", "kept"},
                     {SyncControlRecord::kChildIdListSyncDateKey,
                      BackgroundSyncSettings::syncDataFormatter().stringFromDate(now)}}}}));
}

TEST(SyncControlRecordTest, HasSyncedReadsTheVersion) {
  struct Case {
    const char* json;
    bool synced;
  };
  // A syncVersion of 2 means synced, whether stored as a number or as a text. A value of 1, null
  // or absence does not. A dotted "lastProspectSyncDate.syncVersion" of 1 decides false even next
  // to a syncVersion of 2.
  const Case cases[] = {
      {R"({})", false},
      {R"({"syncVersion": 2})", true},
      {R"({"syncVersion": 1})", false},
      {R"({"syncVersion": "2"})", true},
      {R"({"lastProspectSyncDate.syncVersion": 1, "syncVersion": 2})", false},
      {R"({"syncVersion": null})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(SyncControlRecord(Value{{"json", parsed(c.json)}}).hasSynced(), c.synced);
  }
}

}  // namespace
}  // namespace qv::test
