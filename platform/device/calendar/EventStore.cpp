/*
 * Saves calendar events as whole iCalendar files. saveEvent checks the event's dates and
 * identifier, picks a fresh identifier when there is none, and renders the text with
 * ICalendarText. Then, under the store's mutex, it makes the folder, refuses symbolic links,
 * writes and flushes a temporary file, and renames it over the event's file. The caller's event
 * gets its identifier only after the rename succeeded.
 */
#include "platform/device/calendar/EventStore.h"

#include "platform/device/calendar/ICalendarText.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace qv {

namespace fs = std::filesystem;

namespace {

void fail(Error* error, int code, const std::string& text) {
  if (error) *error = Error{EventStore::kErrorDomain, code, Value{{"NSLocalizedDescription", text}}};
}

// Writes `text` to `path` (created 0600, whatever the umask) and flushes it to disk.
bool writeWhole(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // fchmod forces exactly 0600 whatever the umask, and fsync makes the content durable before the
  // rename publishes it.
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  // A failed close also fails the write, since a deferred write error may show only there.
  return (::close(fd) == 0) && ok;
}

}  // namespace

EventStore::EventStore(Options options) : options_(std::move(options)) {
  if (options_.folder.empty()) throw InvalidArgumentException("the event store needs a folder");
}

fs::path EventStore::defaultFolder() { return AppFolders::library() / "Calendars" / "default"; }

std::shared_ptr<EventStore> EventStore::shared() {
  static std::shared_ptr<EventStore> store = std::make_shared<EventStore>(Options{defaultFolder(), nullptr});
  return store;
}

fs::path EventStore::fileForEvent(const std::string& eventIdentifier) const {
  return options_.folder / (eventIdentifier + ".ics");
}

bool EventStore::isValidIdentifier(const std::string& identifier) {
  // For example, "4F1C-AB" is accepted, while "a.b", "../x" or an empty text is refused, so an
  // identifier cannot name a path outside the folder.
  if (identifier.empty() || identifier.size() > 255) return false;
  for (char c : identifier) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool EventStore::saveEvent(CalendarEvent& event, Error* error) {
  if (event.endDate < event.startDate) {
    fail(error, kInvalidEvent, "The event's end lies before its start.");
    return false;
  }
  if (!ICalendarText::isWritableDateTime(event.startDate) || !ICalendarText::isWritableDateTime(event.endDate)) {
    fail(error, kInvalidEvent,
         "The event's dates lie outside the years a calendar file can hold (0001 to 9999 in UTC).");
    return false;
  }
  if (!event.eventIdentifier.empty() && !isValidIdentifier(event.eventIdentifier)) {
    fail(error, kInvalidEvent, "The event's identifier cannot name a calendar file.");
    return false;
  }
  std::string identifier = event.eventIdentifier.empty() ? Uuid::random().text() : event.eventIdentifier;
  CalendarEvent stored = event;
  stored.eventIdentifier = identifier;
  // The stamp comes from the injected clock when one is given, so tests get a fixed DTSTAMP.
  const Date stamp = options_.clock ? Date::now(options_.clock.get()) : Date::now();
  const std::string text = ICalendarText::eventObject(stored, stamp);

  // Only the file work is locked. The temporary name is fixed per identifier, so two saves of one
  // event in this store must not overlap on it.
  std::lock_guard lock(mutex_);
  std::error_code ec;
  try {
    AppFolders::ensureDirectory(options_.folder);
  } catch (const fs::filesystem_error&) {
    fail(error, kWriteFailed, "The calendar folder could not be made.");
    return false;
  }
  const fs::path file = fileForEvent(identifier);
  fs::path tmp = file;
  tmp += ".tmp";
  // A symbolic link in the place of the event's file or of its temporary file is refused and left as it
  // is: the event is neither written through it nor put in its place.
  for (const fs::path& entry : {file, tmp}) {
    // An entry that cannot be examined counts as no link here; O_NOFOLLOW in writeWhole still
    // refuses a link at the temporary name.
    if (fs::is_symlink(entry, ec)) {
      DeviceLog::write("calendar: " + entry.string() +
                       " is a symbolic link, not followed; it is left as it is and the event is not written");
      fail(error, kWriteFailed, "The event could not be written.");
      return false;
    }
  }
  if (!writeWhole(tmp, text)) {
    fs::remove(tmp, ec);
    fail(error, kWriteFailed, "The event could not be written.");
    return false;
  }
  // rename replaces an existing event file in one step; on failure the temporary file is removed
  // and the old file stays.
  fs::rename(tmp, file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    fail(error, kWriteFailed, "The event could not be written.");
    return false;
  }
  event.eventIdentifier = std::move(identifier);
  return true;
}

}  // namespace qv
