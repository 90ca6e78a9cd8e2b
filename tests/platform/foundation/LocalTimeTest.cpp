/*
 * Tests that LocalTime formats, splits and builds moments in the process's local zone. The zone is
 * switched per case by setting TZ through ScopedTimeZone. Each test makes one ScopedTimeZone
 * before its loop, calls set() for each case, and relies on the destructor to put the former TZ
 * back. Cases cover zones from fourteen hours ahead to twelve behind UTC, a POSIX summer-time
 * rule, negative fractional seconds and NaN.
 */
#include "platform/foundation/LocalTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace qv::test {
namespace {

// Sets TZ for the object's lifetime and puts back what was there before.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The string getenv returns may change on a later setenv, so it is copied. nullopt records
    // that TZ was unset, so the destructor unsets it rather than setting an empty value.
    if (const char* old = std::getenv("TZ")) previous_ = std::string(old);
    set(zone);
  }
  ~ScopedTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    // tzset rereads TZ, so conversions after the test use the restored zone.
    tzset();
  }
  // Copies are deleted so that only one destructor restores TZ.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  void set(const char* zone) {
    ::setenv("TZ", zone, 1);
    // Without tzset the new TZ value might not be picked up by the next conversion.
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// The .25 fraction is what "SSS" shows as 250. February 29 checks that the leap day is kept.
constexpr double kLeapDayNoon = 951825845.25;  // 2000-02-29 12:04:05.25 UTC
// NaN is expected to read as the epoch, 1970-01-01 00:00:00.000, in every test that uses it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LocalTime, FormatFollowsThePatternInTheLocalZone) {
  struct Case {
    const char* zone;
    double unixSeconds;
    std::string pattern;
    std::string text;
  };
  const Case cases[] = {
      {"UTC0", kLeapDayNoon, "yyyy-MM-dd", "2000-02-29"},
      {"UTC0", kLeapDayNoon, "HH:mm:ss.SSS", "12:04:05.250"},
      {"UTC0", kLeapDayNoon, "d/M/yy 'at' H", "29/2/00 at 12"},
      {"UTC0", kLeapDayNoon, "y-M-d H:m:s", "2000-2-29 12:4:5"},
      {"UTC0", kLeapDayNoon, "yyyyyy", "002000"},
      {"UTC0", kLeapDayNoon, "'o''clock' '' EEE", "o'clock ' EEE"},
      {"UTC0", kLeapDayNoon, "'unterminated", "unterminated"},
      // Runs wider than any number are padded, never cut.
      {"UTC0", kLeapDayNoon, std::string(40, 'y'), std::string(36, '0') + "2000"},
      {"UTC0", kLeapDayNoon, "ss." + std::string(20, 'S'), "05.25" + std::string(18, '0')},
      {"UTC0", -0.75, "yyyy-MM-dd HH:mm:ss.SS", "1969-12-31 23:59:59.25"},
      {"UTC0", kNaN, "yyyy-MM-dd HH:mm:ss.SSS", "1970-01-01 00:00:00.000"},
      {"EST5", 0, "yyyy-MM-dd HH", "1969-12-31 19"},
      {"WEST+12", 1893474000.0, "yyyy-MM-dd", "2029-12-31"},
      {"EAST-14", 1893474000.0, "yyyy-MM-dd", "2030-01-01"},
      // Summer time: 2021-07-01 00:30 UTC is 02:30 in Central Europe, winter 01:30.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1625099400.0, "HH:mm", "02:30"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1609461000.0, "HH:mm", "01:30"},
  };
  // The zone given here is replaced per case, and the original TZ comes back when the loop's scope
  // ends.
  ScopedTimeZone zone("UTC0");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.pattern);
    zone.set(c.zone);
    const Date date = Date::fromUnix(c.unixSeconds);
    EXPECT_EQ(LocalTime::format(date, c.pattern), c.text);
  }
}

TEST(LocalTime, FieldsAndDateTextOfAMoment) {
  struct Case {
    const char* zone;
    double unixSeconds;
    LocalTime::Fields fields;
    const char* dateText;
  };
  const Case cases[] = {
      {"EST5", kLeapDayNoon, {2000, 2, 29, 7, 4, 5}, "2000-02-29"},
      {"EAST-14", kLeapDayNoon, {2000, 3, 1, 2, 4, 5}, "2000-03-01"},
      {"UTC0", -0.75, {1969, 12, 31, 23, 59, 59}, "1969-12-31"},
      {"UTC0", kNaN, {1970, 1, 1, 0, 0, 0}, "1970-01-01"},
  };
  ScopedTimeZone zone("UTC0");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.unixSeconds));
    zone.set(c.zone);
    const Date date = Date::fromUnix(c.unixSeconds);
    // In EAST-14, 12:04:05 UTC on February 29 is 02:04:05 on March 1. The date text follows that
    // day.
    EXPECT_TRUE(LocalTime::fields(date) == c.fields);
    EXPECT_EQ(LocalTime::dateText(date), c.dateText);
  }
}

TEST(LocalTime, MomentOfAWallClockTime) {
  struct Case {
    const char* zone;
    int year, month, day, hour, minute, second;
    double unixSeconds;
  };
  const Case cases[] = {
      {"UTC0", 2012, 8, 2, 0, 0, 1, 1343865601.0},
      {"EST5", 2012, 8, 2, 0, 0, 1, 1343865601.0 + 5 * 3600},
      {"EAST-14", 2030, 1, 1, 0, 0, 0, 1893456000.0 - 14 * 3600},
      {"UTC0", 2011, 13, 1, 0, 0, 0, 1325376000.0},  // month 13 carries into January 2012
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2021, 7, 1, 2, 30, 0, 1625099400.0},
  };
  ScopedTimeZone zone("UTC0");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.year) + "-" + std::to_string(c.month));
    zone.set(c.zone);
    const Date moment = LocalTime::moment(c.year, c.month, c.day, c.hour, c.minute, c.second);
    // In EST5 the same wall-clock time falls 5 × 3600 seconds later than in UTC. The result is
    // compared exactly, as whole seconds.
    EXPECT_EQ(moment.sinceUnix(), c.unixSeconds);
  }
}

}  // namespace
}  // namespace qv::test
