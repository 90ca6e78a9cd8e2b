/*
 * Builds the calendar service's error records. Every named error passes its text to
 * errorWithDescription, which wraps it under "NSLocalizedDescription" and hands it to
 * invalidInputErrorWithUserInfo, so all of them share kDomain and kCode and differ only in their
 * description; toValue turns a record into the dictionary form that results carry.
 */
#include "plugins/NCalendarError.h"

namespace qv {

Error NCalendarError::invalidInputErrorWithUserInfo(Value userInfo) {
  return Error{kDomain, kCode, userInfo.is_object() ? std::move(userInfo) : Value::object()};
}

Error NCalendarError::errorWithDescription(const std::string& text) {
  return invalidInputErrorWithUserInfo(Value{{"NSLocalizedDescription", text}});
}

Error NCalendarError::invalidInputError() { return errorWithDescription("Invalid input."); }

Error NCalendarError::unauthorizedAccessError() {
  return errorWithDescription("This app does not have access to calendars. You can enable access in Privacy Settings.");
}

Error NCalendarError::dateOutOfRangeError() {
  return errorWithDescription("The event's dates lie outside the years a calendar can hold (0001 to 9999 in UTC).");
}

Error NCalendarError::editorAlreadyOpenError() { return errorWithDescription("An event editor is already open."); }

Value NCalendarError::toValue(const Error& error) {
  return Value{{"domain", error.domain}, {"code", error.code}, {"userInfo", error.userInfo}};
}

}  // namespace qv
