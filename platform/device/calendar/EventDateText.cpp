#include "platform/device/calendar/EventDateText.h"

#include "platform/foundation/LocalTime.h"

#include <chrono>

namespace qv::EventDateText {

namespace {

// The value of text[pos, pos + count) when every one of those characters is an ASCII digit.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<Date> parse(std::string_view text) {
  // yyyy-MM-dd HH:mm:ss
  constexpr std::string_view kShape = "0000-00-00 00:00:00";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] != '0' && text[i] != kShape[i]) return std::nullopt;
  }
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  const Date moment = LocalTime::moment(*year, *month, *day, *hour, *minute, *second);
  // A skipped wall-clock time comes back from the C library moved by the size of the gap; only a
  // moment whose wall clock reads back as given is one the text names.
  const LocalTime::Fields expected{*year, *month, *day, *hour, *minute, *second};
  if (LocalTime::fields(moment) != expected) return std::nullopt;
  return moment;
}

std::string format(Date date) { return LocalTime::format(date, "yyyy-MM-dd HH:mm:ss"); }

}  // namespace qv::EventDateText
