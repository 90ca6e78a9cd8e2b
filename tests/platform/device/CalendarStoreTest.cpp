// The calendar stand-in: the vdir event store, access asked on a worker thread, the event editor and
// the screen it is shown on.

#include "platform/device/calendar/CalendarAuthorizer.h"
#include "platform/device/calendar/EventEditViewController.h"
#include "platform/device/calendar/EventEditorScreen.h"
#include "platform/device/calendar/EventStore.h"
#include "platform/device/calendar/ICalendarText.h"
#include "platform/foundation/Clock.h"
#include "tests/support/FileText.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Keeps only the nine permission bits (mask 0777), so file-type and setuid/sticky bits never
// affect the comparisons with 0700 and 0600. A failed stat is recorded by EXPECT_EQ, which does
// not stop the helper.
unsigned permissions(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Collects bare file names rather than full paths, so tests can compare against names like
// "<identifier>.ics". The error_code overload makes a missing folder give an empty list instead of
// throwing.
std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path().filename());
  return files;
}

// Builds a valid event lasting `minutes` from `startUnix`. A negative `minutes` puts the end
// before the start, and 0 gives an event of no length. No identifier is set here, so a successful
// save is what fills it in.
CalendarEvent meeting(double startUnix = 1'800'000'000, double minutes = 60) {
  CalendarEvent event;
  event.title = "Planning";
  event.startDate = Date::fromUnix(startUnix);
  event.endDate = Date::fromUnix(startUnix + minutes * 60);
  event.location = "Room 4";
  return event;
}

// Each test gets its own temporary home and a store rooted at a folder that does not exist yet, so
// a test can tell whether a save created it. The manual clock is shared with the store, so an
// expected file text can be built from the same clock->now() the store stamps with.
class EventStoreTest : public ::testing::Test {
 protected:
  TemporaryFolder home;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date::fromUnix(1'790'000'000));
  fs::path folder = home / "Library" / "Calendars" / "default";
  std::shared_ptr<EventStore> store = std::make_shared<EventStore>(EventStore::Options{folder, clock});
};

// Checks the whole on-disk result of one save: the event's identifier is filled in, and the folder
// holds exactly one file named after it. The folder is owner-only (0700) and the file owner
// read/write (0600), and the text equals eventObject for the clock's current moment.
TEST_F(EventStoreTest, ASavedEventIsOnePrivateICalendarFileNamedByItsUID) {
  CalendarEvent event = meeting();
  Error error;
  ASSERT_TRUE(store->saveEvent(event, &error)) << error.localizedDescription();
  ASSERT_TRUE(EventStore::isValidIdentifier(event.eventIdentifier)) << event.eventIdentifier;
  EXPECT_EQ(filesIn(folder), std::vector<fs::path>{event.eventIdentifier + ".ics"});
  EXPECT_EQ(permissions(folder), 0700u);
  EXPECT_EQ(permissions(store->fileForEvent(event.eventIdentifier)), 0600u);
  EXPECT_EQ(fileText(store->fileForEvent(event.eventIdentifier)), ICalendarText::eventObject(event, clock->now()));

  // Saving again replaces the file of the same identifier; no second file, no leftovers.
  event.title = "Planning, moved";
  // The second save reuses the identifier already stored in `event`, so the same path is written
  // again. The escaped comma in the expected SUMMARY shows the new title went through text
  // escaping.
  ASSERT_TRUE(store->saveEvent(event, &error));
  EXPECT_EQ(filesIn(folder), std::vector<fs::path>{event.eventIdentifier + ".ics"});
  EXPECT_NE(fileText(store->fileForEvent(event.eventIdentifier)).find("SUMMARY:Planning\\, moved\r\n"),
            std::string::npos);
}

// Each case spoils one field of an otherwise valid event. Every one must fail with kInvalidEvent,
// leave the event as it was, and create neither the store folder nor a file above it.
TEST_F(EventStoreTest, RefusedEventsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(CalendarEvent&)> spoil;
  };
  const std::vector<Case> cases = {
      {"end before start", [](CalendarEvent& e) { e.endDate = e.startDate.addingSeconds(-1); }},
      {"identifier climbing out", [](CalendarEvent& e) { e.eventIdentifier = "../escape"; }},
      {"identifier with a slash", [](CalendarEvent& e) { e.eventIdentifier = "a/b"; }},
      {"identifier with a dot", [](CalendarEvent& e) { e.eventIdentifier = "a.ics"; }},
      {"identifier too long", [](CalendarEvent& e) { e.eventIdentifier = std::string(256, 'A'); }},
      // A DATE-TIME holds the years 0001 to 9999 only.
      {"end in the year 10000", [](CalendarEvent& e) { e.endDate = Date::fromUnix(253402300800.0); }},
      {"start and end in the year 10000",
       [](CalendarEvent& e) { e.startDate = e.endDate = Date::fromUnix(253402300800.0); }},
      {"start in the year 0000", [](CalendarEvent& e) { e.startDate = Date::fromUnix(-62135596801.0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalendarEvent event = meeting();
    c.spoil(event);
    // The copy is taken after spoiling, so the comparison shows that a refused save changes no
    // field, not even the identifier.
    const CalendarEvent before = event;
    Error error;
    EXPECT_FALSE(store->saveEvent(event, &error));
    EXPECT_EQ(error.domain, EventStore::kErrorDomain);
    EXPECT_EQ(error.code, EventStore::kInvalidEvent);
    EXPECT_EQ(event, before);
    // The folder must still be missing after a refusal, so checking happens before any directory
    // is made. "../escape" would land as escape.ics in the Calendars folder above "default", which
    // is why that path is also checked.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(home / "Library" / "Calendars" / "escape.ics"));
  }
  // An end equal to the start is an event of no length, not a refusal.
  CalendarEvent instant = meeting(1'800'000'000, 0);
  // A null error pointer is allowed when the save succeeds.
  EXPECT_TRUE(store->saveEvent(instant, nullptr));
}

TEST_F(EventStoreTest, AFailedWriteKeepsTheEarlierVersion) {
  CalendarEvent event = meeting();
  ASSERT_TRUE(store->saveEvent(event, nullptr));
  const fs::path file = store->fileForEvent(event.eventIdentifier);
  const std::string earlier = fileText(file);
  // The temporary file's place is taken, so the new version cannot be written.
  fs::path tmp = file;
  tmp += ".tmp";
  fs::create_directory(tmp);
  event.title = "Never written";
  Error error;
  EXPECT_FALSE(store->saveEvent(event, &error));
  EXPECT_EQ(error.code, EventStore::kWriteFailed);
  EXPECT_EQ(fileText(file), earlier);

  // A folder that cannot be made is a write failure too.
  fs::create_directories(home / "blocked");
  // A regular file named Calendars sits where a parent folder must be made, so creating
  // ".../Calendars/default" fails. That failure is also kWriteFailed, and the event is not given
  // an identifier.
  std::ofstream(home / "blocked" / "Calendars") << "a file in the way";
  EventStore blocked({home / "blocked" / "Calendars" / "default", clock});
  CalendarEvent other = meeting();
  EXPECT_FALSE(blocked.saveEvent(other, &error));
  EXPECT_EQ(error.code, EventStore::kWriteFailed);
  EXPECT_TRUE(other.eventIdentifier.empty());
}

// For each starting status and owner answer, requestAccess must call back on a thread other than
// the caller's and then report the resulting status. A decided status ignores the owner's answer,
// while NotDetermined becomes Authorized or Denied by the owner's choice.
TEST(CalendarAuthorizerTest, AnswersOnItsOwnThreadAndRecordsTheOwnersDecision) {
  using S = CalendarAuthorizationStatus;
  struct Case {
    const char* name;
    S status;
    bool ownerGrants;
    bool granted;
    S after;
  };
  const std::vector<Case> cases = {
      {"authorized", S::Authorized, false, true, S::Authorized},
      {"denied", S::Denied, true, false, S::Denied},
      {"restricted", S::Restricted, true, false, S::Restricted},
      {"not determined, owner grants", S::NotDetermined, true, true, S::Authorized},
      {"not determined, owner declines", S::NotDetermined, false, false, S::Denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalendarAuthorizer authorizer({c.status, c.ownerGrants});
    // The promise carries the answer and the callback's thread id across threads. get() blocks
    // until the callback has run, so the test waits for the worker without sleeping.
    std::promise<std::pair<bool, std::thread::id>> answered;
    authorizer.requestAccess([&answered](bool granted) { answered.set_value({granted, std::this_thread::get_id()}); });
    auto [granted, thread] = answered.get_future().get();
    EXPECT_EQ(granted, c.granted);
    EXPECT_NE(thread, std::this_thread::get_id());
    // Read only after the answer arrived, so the recorded decision must already be in place when
    // the callback fires.
    EXPECT_EQ(authorizer.authorizationStatus(), c.after);
  }
}

// Records what the editor tells its delegate.
class RecordingDelegate : public EventEditViewDelegate {
 public:
  // Stores the action together with a copy of the editor's event at completion, so tests can see
  // exactly what the delegate was told and with which identifier.
  void eventEditViewControllerDidComplete(EventEditViewController& editor, Action action) override {
    actions.push_back(action);
    events.push_back(editor.event());
  }
  std::vector<Action> actions;
  std::vector<CalendarEvent> events;
};

// Reuses the store fixture, so editors write into the same temporary folder. Every editor made
// here reports to the one recording delegate.
class EventEditorTest : public EventStoreTest {
 protected:
  std::shared_ptr<EventEditViewController> editorFor(CalendarEvent event) {
    auto editor = std::make_shared<EventEditViewController>(std::move(event), store);
    editor->setEditViewDelegate(delegate);
    return editor;
  }
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// With -30 minutes the end lies 1800 seconds before the start. Save must report the message, leave
// the editor open and the delegate unnotified, and create no folder. A later cancel still finishes
// it with Canceled and writes nothing.
TEST_F(EventEditorTest, SaveRefusesAnEndBeforeTheStartAndStaysOpen) {
  auto editor = editorFor(meeting(1'800'000'000, -30));
  Error error;
  EXPECT_FALSE(editor->save(&error));
  EXPECT_EQ(error.localizedDescription(), "The end date must be after the start date.");
  EXPECT_FALSE(editor->isFinished());
  EXPECT_TRUE(delegate->actions.empty());
  EXPECT_FALSE(fs::exists(folder));

  editor->cancel();
  EXPECT_EQ(delegate->actions, std::vector<EventEditViewDelegate::Action>{EventEditViewDelegate::Action::Canceled});
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(EventEditorTest, SaveWritesTheEventFinishesOnceAndLetsTheDelegateGo) {
  // The weak pointer shows the editor holds the delegate only until it finishes: alive after the
  // fixture lets go, expired after the save.
  std::weak_ptr<RecordingDelegate> watched = delegate;
  auto editor = editorFor(meeting());
  delegate.reset();  // the editor alone keeps it
  ASSERT_FALSE(watched.expired());

  ASSERT_TRUE(editor->save(nullptr));
  // The editor's event now carries the identifier the store assigned, and that file exists on
  // disk.
  EXPECT_EQ(editor->finishedWith(), EventEditViewDelegate::Action::Saved);
  EXPECT_TRUE(watched.expired());
  EXPECT_FALSE(editor->event().eventIdentifier.empty());
  EXPECT_TRUE(fs::exists(store->fileForEvent(editor->event().eventIdentifier)));

  // Finished: neither a second save nor a cancel does anything.
  EXPECT_FALSE(editor->save(nullptr));
  editor->cancel();
  EXPECT_EQ(editor->finishedWith(), EventEditViewDelegate::Action::Saved);
  // One file proves the refused second save wrote nothing new.
  EXPECT_EQ(filesIn(folder).size(), 1u);
}

// Only one editor can be presented at a time. Numbers are assigned at presentation and count up
// from 1, so a refused editor stays at 0 and gets 2 when shown later. The observer hears each
// presentation and dismissal in order.
TEST_F(EventEditorTest, TheScreenShowsOneEditorAtATimeNumberedInOrder) {
  EventEditorScreen screen;
  std::vector<std::string> seen;
  // The first callback is for presentation and the second for dismissal. Each reads editorId at
  // the moment it is called.
  screen.setObserver({[&seen](const auto& e) { seen.push_back("presented " + std::to_string(e->editorId())); },
                      [&seen](const auto& e) { seen.push_back("dismissed " + std::to_string(e->editorId())); }});
  auto first = editorFor(meeting());
  auto second = editorFor(meeting());
  Error error;
  ASSERT_TRUE(screen.present(first, &error));
  EXPECT_FALSE(screen.present(second, &error));
  EXPECT_EQ(error.localizedDescription(), "An event editor is already open.");
  EXPECT_EQ(second->editorId(), 0);

  screen.dismiss(*second);  // not the one shown: nothing
  EXPECT_EQ(screen.presented(), first);
  screen.dismiss(*first);
  EXPECT_EQ(screen.presented(), nullptr);
  ASSERT_TRUE(screen.present(second, &error));
  EXPECT_EQ(second->editorId(), 2);
  EXPECT_EQ(screen.lastEditorId(), 2);

  // Cancelling finishes the editor. After dismissal it is refused, and the observer records no
  // third presentation.
  second->cancel();
  screen.dismiss(*second);
  EXPECT_FALSE(screen.present(second, &error)) << "a finished editor is not shown again";
  EXPECT_EQ(seen, (std::vector<std::string>{"presented 1", "dismissed 1", "presented 2", "dismissed 2"}));
}

}  // namespace
}  // namespace qv::test
