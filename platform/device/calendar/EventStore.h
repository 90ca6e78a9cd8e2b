#pragma once
// The device calendar: events kept as iCalendar files in one vdir folder, the layout that Linux
// calendar tools read and sync (one VCALENDAR object with one VEVENT per ".ics" file; the file's stem
// is the event's UID). The text of a file is described in ICalendarText.h.
//
// Files are written whole: to "<uid>.ics.tmp" (0600), flushed, then renamed over "<uid>.ics", so a
// reader sees the old event or the new one, never a part. The folder (and missing parents) is made
// 0700 on the first save, never before. Nothing is written through a symbolic link: a link in the
// place of the event's file or its temporary file, or (inside the app home) of the folder, fails the
// save and is left as it is, with a device-log line naming it.
//
// Threads: any thread may call any function; saves are serialised by the store.

#include "platform/device/calendar/CalendarEvent.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

class EventStore {
 public:
  static constexpr const char* kErrorDomain = "qv.calendar.EventStoreErrorDomain";
  enum ErrorCode : int {
    kInvalidEvent = 1,  // the end lies before the start, a date cannot be written, or the identifier
                        // cannot name a file
    kWriteFailed = 2,   // the folder or the file could not be written
  };

  struct Options {
    std::filesystem::path folder;           // required: the vdir collection folder
    std::shared_ptr<Clock> clock = nullptr;  // stamps each file; null: Clock::current() at each save
  };

  // Throws InvalidArgumentException when `options.folder` is empty. Touches no file.
  explicit EventStore(Options options);

  // "<app home>/Library/Calendars/default": the app's one calendar. Makes the app home and its
  // Library folder as AppFolders does, not the calendar folder.
  static std::filesystem::path defaultFolder();
  // The store over defaultFolder(), made on first use. Any thread.
  static std::shared_ptr<EventStore> shared();

  const std::filesystem::path& folder() const { return options_.folder; }
  // Where the event `eventIdentifier` is kept (whether or not it exists).
  std::filesystem::path fileForEvent(const std::string& eventIdentifier) const;

  // Writes `event` to its file, replacing the event of the same identifier. An event without an
  // identifier gets a fresh one, stored into `event`. Returns false with *error (domain kErrorDomain)
  // and writes nothing when the end lies before the start, when the start or the end lies outside the
  // years an iCalendar file can hold (ICalendarText::isWritableDateTime), or when the identifier holds
  // anything but ASCII letters, digits and "-" (at most 255); returns false with kWriteFailed when
  // the folder or the file cannot be written, leaving any earlier version of the file as it was.
  // `error` may be null.
  bool saveEvent(CalendarEvent& event, Error* error);

  // True when `identifier` may name an event's file (the rule of saveEvent()).
  static bool isValidIdentifier(const std::string& identifier);

 private:
  Options options_;
  std::mutex mutex_;
};

}  // namespace qv
