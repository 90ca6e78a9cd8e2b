#pragma once
// One appointment of the device calendar, as the event store keeps it and the event editor shows it.

#include "platform/foundation/Date.h"

#include <optional>
#include <string>

namespace qv {

struct CalendarEvent {
  // The event's identifier in its store: the iCalendar UID and the stem of its file. Empty until the
  // event is first saved; the store gives it an upper-case UUID text then.
  std::string eventIdentifier;
  std::string title;
  Date startDate;
  Date endDate;
  // Absent when the event has no location (an empty text is a location, and is written).
  std::optional<std::string> location;

  bool operator==(const CalendarEvent&) const = default;
};

}  // namespace qv
