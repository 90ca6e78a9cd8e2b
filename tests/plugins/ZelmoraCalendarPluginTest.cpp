// The calendar service: createEvent through the plug-in harness, the NativeCalendar it drives, and the
// .ics files the editor saves, read back by an independent iCalendar reader.

#include "platform/device/calendar/CalendarAuthorizer.h"
#include "platform/device/calendar/EventDateText.h"
#include "platform/device/calendar/EventEditViewController.h"
#include "platform/device/calendar/EventEditorScreen.h"
#include "platform/device/calendar/EventStore.h"
#include "platform/foundation/MainLoop.h"
#include "plugins/NativeCalendar.h"
#include "plugins/ZelmoraCalendarPlugin.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using S = CalendarAuthorizationStatus;

// Every access refusal answers this same text.
constexpr const char* kAccessText =
    "This app does not have access to calendars. You can enable access in Privacy Settings.";

// Wraps fields under "setEventRecord", the key createEvent reads its event from.
Value record(Value fields) { return Value{{"setEventRecord", std::move(fields)}}; }

// A complete request: Lunch at the Canteen, 12:30 to 13:15 on 2026-12-14.
Value lunch() {
  return record({{"startDate", "2026-12-14"}, {"startTime", "12:30:00"}, {"endDate", "2026-12-14"},
                 {"endTime", "13:15:00"}, {"eventTitle", "Lunch"}, {"location", "Canteen"}});
}

// What an independent iCalendar reader sees in `file`.
Value readWithICalendar(const fs::path& file) {
  // TZ=UTC makes the reader report times in UTC. 2>&1 puts its error output into the text captured
  // below, so a failing expectation shows it.
  const std::string command = std::string("TZ=UTC '") + QUORVEX_PYTHON + "' '" + QUORVEX_READ_ICS + "' '" +
                              file.string() + "' 2>&1";
  std::string output;
  // If popen fails, output stays empty and the JSON expectation below fails.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // A non-zero exit from the reader fails the test and shows what it printed.
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }
  Value parsed;
  // The reader prints its findings as JSON; text that does not parse fails here and leaves parsed
  // empty.
  EXPECT_TRUE(parseJSON(output, &parsed)) << output;
  return parsed;
}

// A calendar service over its own store, screen and scripted access, in its own shell.
struct CalendarShell {
  // The factory captures this, so the plug-in is built on this shell's store, authorizer and
  // screen through options(). The shell therefore must stay where it was made for as long as the
  // harness can build the plug-in.
  explicit CalendarShell(CalendarAuthorizer::Options access = {}) : authorizer(std::make_shared<CalendarAuthorizer>(access)) {
    shell.addPlugin("ZelmoraCalendarPlugin", [this] {
      return std::static_pointer_cast<Plugin>(std::make_shared<ZelmoraCalendarPlugin>(options()));
    });
  }
  ~CalendarShell() {
    // An editor left open would keep its calendar (and this shell's store) beyond the test.
    if (auto editor = screen->presented()) editor->cancel();
  }
  // One NativeCalendar::Options in the order store, authorizer, screen, then nullptr.
  NativeCalendar::Options options() { return {store, authorizer, screen, nullptr}; }

  std::vector<PluginResult> createEvent(const Value& request) {
    return shell.call("ZelmoraCalendarPlugin", "createEvent", Value::array({request}));
  }
  std::shared_ptr<ZelmoraCalendarPlugin> plugin() { return shell.plugin<ZelmoraCalendarPlugin>("ZelmoraCalendarPlugin"); }
  // The error_code form makes a store folder that does not exist yet list as empty instead of
  // throwing; the "nothing written" checks rely on that.
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(store->folder(), ec)) out.push_back(entry.path());
    return out;
  }

  TemporaryFolder home;
  // home is declared before store, so it is built first and this path exists to be used. Members
  // are initialized in declaration order.
  std::shared_ptr<EventStore> store = std::make_shared<EventStore>(EventStore::Options{home / "Calendars" / "default", nullptr});
  std::shared_ptr<EventEditorScreen> screen = std::make_shared<EventEditorScreen>();
  std::shared_ptr<CalendarAuthorizer> authorizer;
  // Declared last, so destroyed first: the harness and its plug-in go before the authorizer,
  // screen, store and temporary home they use. The destructor body runs before all of them.
  PluginHarness shell;
};

class CalendarPluginTest : public ::testing::Test {
 protected:
  // Every test runs in Berlin unless a case sets its own zone. There the clocks jump from 02:00 to
  // 03:00 on 2026-03-29, which is why 02:30 that day is refused below.
  ScopedTimeZone zone{"Europe/Berlin"};
};

// Every request is answered once, after its check and the access answer: "Success." when the editor
// is shown, 9 with the failure's text otherwise.
TEST_F(CalendarPluginTest, EachRequestIsAnsweredOnceWithTheEditorShownOrTheFailure) {
  struct Case {
    const char* name;
    Value request;
    CommandStatus status;
    std::string text;
  };
  const std::string noRecord = "Expecting 'setEventRecord' in input dictionary.";
  const std::string incomplete = "Expecting 'eventDate', 'eventTime', 'eventTitle', in 'setEventRecord'.";
  // A missing end is accepted, as "start only" shows. A missing start time fails with "(null)"
  // shown in its place. Non-strict forms like "2026-12-1" and "8:00:00" fail with the raw input
  // echoed.
  const std::vector<Case> cases = {
      {"complete", lunch(), CommandStatus::OK, "Success."},
      {"start only", record({{"startDate", "2026-12-14"}, {"startTime", "08:00:00"}, {"eventTitle", "T"}}),
       CommandStatus::OK, "Success."},
      {"null request", Value(), CommandStatus::Error, noRecord},
      {"empty request", Value::object(), CommandStatus::Error, noRecord},
      {"record null", record(Value()), CommandStatus::Error, noRecord},
      {"no title", record({{"startDate", "2026-12-14"}, {"startTime", "08:00:00"}}), CommandStatus::Error, incomplete},
      {"title null", record({{"startDate", "2026-12-14"}, {"startTime", "08:00:00"}, {"eventTitle", nullptr}}),
       CommandStatus::Error, incomplete},
      {"no start date", record({{"startTime", "08:00:00"}, {"eventTitle", "T"}}), CommandStatus::Error, incomplete},
      {"no start time", record({{"startDate", "2026-12-14"}, {"eventTitle", "T"}}), CommandStatus::Error,
       "Unable to create a valid start date from input. 2026-12-14 (null)"},
      {"start in the spring gap", record({{"startDate", "2026-03-29"}, {"startTime", "02:30:00"}, {"eventTitle", "T"}}),
       CommandStatus::Error, "Unable to create a valid start date from input. 2026-03-29 02:30:00"},
      {"start not strict", record({{"startDate", "2026-12-1"}, {"startTime", "8:00:00"}, {"eventTitle", "T"}}),
       CommandStatus::Error, "Unable to create a valid start date from input. 2026-12-1 8:00:00"},
      {"request not a dictionary", "lunch", CommandStatus::Error, "The request is not a dictionary (string)."},
      {"record not a dictionary", record(Value::array({1})), CommandStatus::Error,
       "'setEventRecord' is not a dictionary (array)."},
      {"title not a text", record({{"startDate", "2026-12-14"}, {"startTime", "08:00:00"}, {"eventTitle", 7}}),
       CommandStatus::Error, "'eventTitle' is not a text (number)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh shell per case, so an editor left by one case cannot make the next one's request be
    // refused.
    CalendarShell calendar;
    auto answers = calendar.createEvent(c.request);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status(), c.status);
    EXPECT_EQ(answers[0].message(), c.text);
    // An editor is on screen exactly when the answer is OK.
    EXPECT_EQ(calendar.screen->presented() != nullptr, c.status == CommandStatus::OK);
    // createEvent writes no file itself; only the editor's save does.
    EXPECT_TRUE(calendar.files().empty());
  }
}

TEST_F(CalendarPluginTest, ACallWithoutArgumentsAnswersTheExceptionAsText) {
  CalendarShell calendar;
  // Called with no argument array at all: the answer is a JSONException whose message is plain
  // text, not a dictionary.
  auto answers = calendar.shell.call("ZelmoraCalendarPlugin", "createEvent");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status(), CommandStatus::JSONException);
  ASSERT_TRUE(answers[0].message().is_string());
  EXPECT_FALSE(answers[0].message().get<std::string>().empty());
  EXPECT_EQ(calendar.screen->presented(), nullptr);
}

TEST_F(CalendarPluginTest, WithoutAccessNoEditorIsShown) {
  struct Case {
    const char* name;
    CalendarAuthorizer::Options access;
    CommandStatus status;
  };
  // Each option pair holds an authorization status and a bool. With Denied or Restricted the bool
  // is true yet access is still refused. Only NotDetermined leaves the bool to decide: false is
  // refused, true is answered OK.
  const std::vector<Case> cases = {
      {"denied", {S::Denied, true}, CommandStatus::Error},
      {"restricted", {S::Restricted, true}, CommandStatus::Error},
      {"owner declines", {S::NotDetermined, false}, CommandStatus::Error},
      {"owner grants", {S::NotDetermined, true}, CommandStatus::OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalendarShell calendar(c.access);
    auto answers = calendar.createEvent(lunch());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status(), c.status);
    // Every refusal answers kAccessText; a grant answers "Success.".
    EXPECT_EQ(answers[0].message(), c.status == CommandStatus::OK ? Value("Success.") : Value(kAccessText));
    EXPECT_EQ(calendar.screen->presented() != nullptr, c.status == CommandStatus::OK);
  }
}

// The editor shows what the request gave; a missing or unreadable end makes an event of one hour.
TEST_F(CalendarPluginTest, TheEditorShowsTheRequestedEvent) {
  struct Case {
    const char* name;
    Value fields;
    std::string end;
    std::optional<std::string> location;
  };
  const Value base{{"startDate", "2026-12-14"}, {"startTime", "09:00:00"}, {"eventTitle", "Visit"}};
  // Copies base and lets update() add keys or replace them, so each case differs from base only in
  // the keys it gives.
  auto with = [&base](Value more) {
    Value fields = base;
    fields.update(more);
    return fields;
  };
  // An end date without a time, or an end that does not read as a date, falls back to the start
  // plus one hour: 09:00 gives 10:00. An end before the start is kept as given (08:00); the editor
  // refuses it only at save.
  const std::vector<Case> cases = {
      {"end and location", with({{"endDate", "2026-12-14"}, {"endTime", "10:30:00"}, {"location", "Office"}}),
       "2026-12-14 10:30:00", "Office"},
      {"no end", base, "2026-12-14 10:00:00", std::nullopt},
      {"end date only", with({{"endDate", "2026-12-15"}}), "2026-12-14 10:00:00", std::nullopt},
      {"end unreadable", with({{"endDate", "tomorrow"}, {"endTime", "10:30:00"}}), "2026-12-14 10:00:00",
       std::nullopt},
      {"empty location", with({{"location", ""}}), "2026-12-14 10:00:00", ""},
      {"end before start", with({{"endDate", "2026-12-14"}, {"endTime", "08:00:00"}}), "2026-12-14 08:00:00",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalendarShell calendar;
    ASSERT_EQ(calendar.createEvent(record(c.fields)).at(0).status(), CommandStatus::OK);
    auto editor = calendar.screen->presented();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->event().title, "Visit");
    EXPECT_EQ(EventDateText::format(editor->event().startDate), "2026-12-14 09:00:00");
    EXPECT_EQ(EventDateText::format(editor->event().endDate), c.end);
    // location stays optional: nullopt when the request has none, "" when it gives an empty text,
    // and the two are kept apart.
    EXPECT_EQ(editor->event().location, c.location);
  }
}

TEST_F(CalendarPluginTest, AnEndBeforeTheStartIsRefusedByTheEditorAndNothingIsWritten) {
  CalendarShell calendar;
  ASSERT_EQ(calendar.createEvent(record({{"startDate", "2026-12-14"}, {"startTime", "09:00:00"},
                                         {"endDate", "2026-12-14"}, {"endTime", "08:59:59"}, {"eventTitle", "T"}}))
                .at(0)
                .status(),
            CommandStatus::OK);
  auto editor = calendar.screen->presented();
  ASSERT_NE(editor, nullptr);
  Error error;
  // An end one second before the start fails save with the text below. The editor stays on screen,
  // and no file is written.
  EXPECT_FALSE(editor->save(&error));
  EXPECT_EQ(error.localizedDescription(), "The end date must be after the start date.");
  EXPECT_EQ(calendar.screen->presented(), editor);
  EXPECT_TRUE(calendar.files().empty());
}

// A DATE-TIME has four year digits. An event whose start or end (one hour after the start when none is
// given) lies outside 0001..9999 in UTC is refused before any editor is shown, so nothing can be
// saved that calendar readers would reject; the last and first moments that fit are written and read.
TEST_F(CalendarPluginTest, DatesOutsideTheYearsACalendarFileHoldsAreRefused) {
  const std::string outOfRange = "The event's dates lie outside the years a calendar can hold (0001 to 9999 in UTC).";
  struct Case {
    const char* name;
    const char* zone;
    Value fields;
    const char* dtstart;  // null: refused
    const char* dtend;
  };
  auto event = [](const char* startDate, const char* startTime, const char* endDate, const char* endTime) {
    Value out{{"startDate", startDate}, {"startTime", startTime}, {"eventTitle", "Edge"}};
    if (endDate) out["endDate"] = endDate;
    if (endTime) out["endTime"] = endTime;
    return out;
  };
  // Honolulu is UTC-10 at these dates: 9999-12-31 15:00 there is 01:00 UTC in the year 10000, so
  // it is refused. 12:00 to 14:30 ends at 00:30 UTC in 10000. A 13:00 start's default end of 14:00
  // lands exactly on 10000-01-01T00:00 UTC, also outside. 12:00 to 13:59:59 maps to 22:00:00 to
  // 23:59:59 UTC and fits.
  const std::vector<Case> cases = {
      {"start late on 9999-12-31 west of Greenwich", "Pacific/Honolulu",
       event("9999-12-31", "15:00:00", "9999-12-31", "16:00:00"), nullptr, nullptr},
      {"end past the year 9999 in UTC", "Pacific/Honolulu", event("9999-12-31", "12:00:00", "9999-12-31", "14:30:00"),
       nullptr, nullptr},
      {"the hour-long default end past it", "Pacific/Honolulu", event("9999-12-31", "13:00:00", nullptr, nullptr),
       nullptr, nullptr},
      {"the default end past it in UTC", "UTC", event("9999-12-31", "23:30:00", nullptr, nullptr), nullptr, nullptr},
      {"start in the year 0000", "UTC", event("0000-06-01", "10:00:00", "0000-06-01", "11:00:00"), nullptr, nullptr},
      {"early on 0001-01-01 east of Greenwich", "Asia/Tokyo", event("0001-01-01", "09:00:00", "0001-01-01", "10:00:00"),
       nullptr, nullptr},
      {"the last second that fits", "Pacific/Honolulu", event("9999-12-31", "12:00:00", "9999-12-31", "13:59:59"),
       "9999-12-31T22:00:00+00:00", "9999-12-31T23:59:59+00:00"},
      {"the first second that fits", "UTC", event("0001-01-01", "00:00:00", "0001-01-01", "00:30:00"),
       "0001-01-01T00:00:00+00:00", "0001-01-01T00:30:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Overrides the fixture's Berlin zone for this case only. It is set before the shell is made,
    // so the dates are read in this zone.
    ScopedTimeZone local(c.zone);
    CalendarShell calendar;
    auto answers = calendar.createEvent(record(c.fields));
    ASSERT_EQ(answers.size(), 1u);
    auto editor = calendar.screen->presented();
    // A case with a null dtstart must be refused, with no editor shown and no file written.
    if (!c.dtstart) {
      EXPECT_EQ(answers[0].status(), CommandStatus::Error);
      EXPECT_EQ(answers[0].message(), outOfRange);
      EXPECT_EQ(editor, nullptr);
      EXPECT_TRUE(calendar.files().empty());
      continue;
    }
    ASSERT_EQ(answers[0].status(), CommandStatus::OK) << answers[0].message().dump();
    ASSERT_NE(editor, nullptr);
    // Cases that fit are saved and the file is read back, so the edge years are shown to be
    // written and readable.
    ASSERT_TRUE(editor->save(nullptr));
    const auto files = calendar.files();
    ASSERT_EQ(files.size(), 1u);
    const Value read = readWithICalendar(files[0]);
    // The reader runs in UTC, so the times come back with +00:00.
    EXPECT_EQ(read["dtstart"], c.dtstart);
    EXPECT_EQ(read["dtend"], c.dtend);
  }
}

// A second request while an editor is on screen is refused; the first editor keeps its own calendar
// alive after the plug-in has moved on to the new one, until the user finishes it.
TEST_F(CalendarPluginTest, OneEditorAtATimeAndItKeepsItsCalendar) {
  CalendarShell calendar;
  ASSERT_EQ(calendar.createEvent(lunch()).at(0).status(), CommandStatus::OK);
  auto editor = calendar.screen->presented();
  // A weak_ptr shows when the first calendar is freed without the test itself keeping it alive.
  std::weak_ptr<NativeCalendar> first = calendar.plugin()->calendar();

  auto second = calendar.createEvent(lunch());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].status(), CommandStatus::Error);
  EXPECT_EQ(second[0].message(), "An event editor is already open.");
  EXPECT_EQ(calendar.screen->presented(), editor);
  // The plug-in has already moved to a new calendar although it refused the request. The first one
  // is still alive, held by the open editor.
  EXPECT_NE(calendar.plugin()->calendar(), first.lock());
  ASSERT_FALSE(first.expired());

  ASSERT_TRUE(editor->save(nullptr));
  // Saving closes the editor and drops its hold, so the first calendar is freed.
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(calendar.screen->presented(), nullptr);
  // The user's choice is not reported to the web content, and the screen is free again.
  EXPECT_EQ(calendar.createEvent(lunch()).at(0).status(), CommandStatus::OK);
}

// The completion of NativeCalendar hears the user's choice: saved with action 1, cancelled with 0.
TEST_F(CalendarPluginTest, TheCalendarReportsTheUsersChoice) {
  struct Case {
    const char* name;
    bool save;
    bool success;
    int action;
  };
  const std::vector<Case> cases = {{"save", true, true, 1}, {"cancel", false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalendarShell calendar;
    // Drives NativeCalendar directly with a completion and a presented callback, skipping the
    // plug-in.
    auto native = NativeCalendar::create(calendar.options());
    std::vector<std::pair<bool, Value>> heard;
    bool presented = false;
    native->createEventInteractively(
        lunch(), [&heard](bool success, const Value& result) { heard.emplace_back(success, result); },
        [&presented] { presented = true; });
    // Runs the main loop, with 10 as the limit passed to runUntil, until the editor is presented
    // or a completion arrives. The next assert rejects a completion that came before any editor
    // was shown.
    ASSERT_TRUE(MainLoop::main().runUntil([&] { return presented || !heard.empty(); }, 10));
    ASSERT_TRUE(presented);
    ASSERT_TRUE(native->createEventCallback());
    // Drops the test's own reference before the user acts, so the completion can only be reached
    // through what the editor keeps.
    native.reset();
    auto editor = calendar.screen->presented();
    ASSERT_NE(editor, nullptr);
    if (c.save) ASSERT_TRUE(editor->save(nullptr));
    else editor->cancel();

    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, c.success);
    // The result dictionary carries action 1 for a save and 0 for a cancel, and the event as it
    // was requested.
    EXPECT_EQ(heard[0].second["action"], c.action);
    const Value& event = heard[0].second["event"];
    EXPECT_EQ(event["title"], "Lunch");
    EXPECT_EQ(event["startDate"], "2026-12-14 12:30:00");
    EXPECT_EQ(event["endDate"], "2026-12-14 13:15:00");
    EXPECT_EQ(event["location"], "Canteen");
    // Only a saved event has an eventIdentifier and a file in the store.
    EXPECT_EQ(event.contains("eventIdentifier"), c.save);
    EXPECT_EQ(calendar.files().size(), c.save ? 1u : 0u);
  }
}

// What the editor saves is one event that another iCalendar reader reads back exactly, whatever the
// text holds: separators, line breaks that try to end the event and start another, long UTF-8 text.
TEST_F(CalendarPluginTest, SavedEventsReadBackExactlyInAnotherICalendarReader) {
  struct Case {
    const char* name;
    std::string title;
    std::optional<std::string> location;
  };
  // The injection case tries to close the event and open a second one through CRLF in the title,
  // and through a bare LF in the location. The reader must still count one event with the text
  // intact.
  const std::vector<Case> cases = {
      {"plain", "Lunch", "Canteen"},
      {"separators", "Review; part 1, draft \\ final", "Room 4, east; floor 2"},
      {"injection", "Lunch\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:Injected\r\nDTSTART:19700101T000000Z",
       "X\nATTENDEE:mailto:evil@example.com"},
      {"long UTF-8", std::string(30, 'a') + "Größere Besprechung über die Übergabe — 😀 " + std::string(80, 'z'),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalendarShell calendar;
    Value fields{{"startDate", "2026-12-14"}, {"startTime", "12:30:00"}, {"endDate", "2026-12-14"},
                 {"endTime", "13:15:00"}, {"eventTitle", c.title}};
    if (c.location) fields["location"] = *c.location;
    ASSERT_EQ(calendar.createEvent(record(fields)).at(0).status(), CommandStatus::OK);
    auto editor = calendar.screen->presented();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->save(nullptr));

    const auto files = calendar.files();
    ASSERT_EQ(files.size(), 1u);
    // The file is named after the event's identifier, which is also its UID.
    EXPECT_EQ(files[0].stem(), editor->event().eventIdentifier);
    const Value read = readWithICalendar(files[0]);
    EXPECT_EQ(read["events"], 1);
    EXPECT_EQ(read["uid"], editor->event().eventIdentifier);
    // A line break of any kind reads back as LF, the one break iCalendar text has.
    auto lf = [](std::string text) {
      std::string out;
      for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips the CR of a CRLF pair; the LF after it is copied on the next pass.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\r' ? '\n' : text[i];
      }
      return out;
    };
    EXPECT_EQ(read["summary"], lf(c.title));
    // A request without a location reads back null, not an empty text.
    EXPECT_EQ(read["location"], c.location ? Value(lf(*c.location)) : Value());
    // 12:30 in Berlin in December is 11:30 UTC.
    EXPECT_EQ(read["dtstart"], "2026-12-14T11:30:00+00:00");
    EXPECT_EQ(read["dtend"], "2026-12-14T12:15:00+00:00");
  }
}

}  // namespace
}  // namespace qv::test
