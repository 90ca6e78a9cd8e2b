#pragma once
// The error records of the calendar service (NativeCalendar): domain
// "com.zelmora.NativeCalendar.ErrorDomain", code 1, the text under "NSLocalizedDescription" of the
// user info. Plain records (platform/foundation/Error.h); nothing here throws. Any thread.

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <string>

namespace qv {

class NCalendarError {
 public:
  static constexpr const char* kDomain = "com.zelmora.NativeCalendar.ErrorDomain";
  static constexpr int kCode = 1;

  // A record with `userInfo` as it is given (a dictionary; anything else is replaced by an empty one).
  static Error invalidInputErrorWithUserInfo(Value userInfo);
  // A record whose description is `text`.
  static Error errorWithDescription(const std::string& text);
  // "Invalid input."
  static Error invalidInputError();
  // "This app does not have access to calendars. You can enable access in Privacy Settings."
  static Error unauthorizedAccessError();
  // "The event's dates lie outside the years a calendar can hold (0001 to 9999 in UTC).": a start or
  // end (the default one included) that an iCalendar file cannot hold.
  static Error dateOutOfRangeError();
  // "An event editor is already open.": a request while an editor is still on screen.
  static Error editorAlreadyOpenError();

  // {"domain": ..., "code": ..., "userInfo": {...}}: how a record travels in a result dictionary.
  static Value toValue(const Error& error);
};

}  // namespace qv
