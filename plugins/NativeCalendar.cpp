/*
 * Runs the calendar service's interactive event creation. createEventInteractively checks the
 * request, parses the dates and refuses dates that cannot be written, then asks for calendar
 * access and stores the callbacks with pending_ set. The answer is handled on the main loop by
 * answerAccess, which either fails or shows the editor; the editor's completion reports back
 * through eventEditViewControllerDidComplete. endRequest clears the stored state on each path, so
 * only one request is open at a time.
 */
#include "plugins/NativeCalendar.h"

#include "platform/device/calendar/CalendarAuthorizer.h"
#include "platform/device/calendar/EventDateText.h"
#include "platform/device/calendar/EventEditorScreen.h"
#include "platform/device/calendar/EventStore.h"
#include "platform/device/calendar/ICalendarText.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MainLoop.h"
#include "plugins/NCalendarError.h"

namespace qv {

namespace {

constexpr double kDefaultDurationSeconds = 3600;
// An absent date or time is joined as this text, so the parser always gets two parts; whether such
// a text parses is for EventDateText::parse to decide.
constexpr const char* kMissingPart = "(null)";

// The text under `key`, nullopt when absent or null; throws for any other kind.
std::optional<std::string> textField(const Value& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    throw InvalidArgumentException(std::string("'") + key + "' is not a text (" + it->type_name() + ").");
  }
  return it->get<std::string>();
}

// The event's end: the one given, else one hour after its start.
Date endOf(const NativeCalendar::EventDescription& description) {
  return description.endDate.value_or(description.startDate.addingSeconds(kDefaultDurationSeconds));
}

std::string joined(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.value_or(kMissingPart) + " " + b.value_or(kMissingPart);
}

}  // namespace

std::shared_ptr<NativeCalendar> NativeCalendar::create() { return create(Options{}); }

std::shared_ptr<NativeCalendar> NativeCalendar::create(Options options) {
  return std::shared_ptr<NativeCalendar>(new NativeCalendar(std::move(options)));
}

NativeCalendar::NativeCalendar(Options options) : options_(std::move(options)) {
  // Collaborators left empty in the options are replaced by the shared ones, so later calls use
  // them without checking for null.
  if (!options_.store) options_.store = EventStore::shared();
  if (!options_.authorizer) options_.authorizer = CalendarAuthorizer::shared();
  if (!options_.screen) options_.screen = EventEditorScreen::shared();
  if (!options_.mainLoop) options_.mainLoop = &MainLoop::main();
}

void NativeCalendar::fail(const Callback& callback, const Error& error) {
  // A null callback makes failing a no-op; otherwise the answer is false with {"error": {"domain",
  // "code", "userInfo"}}.
  if (callback) callback(false, Value{{"error", NCalendarError::toValue(error)}});
}

void NativeCalendar::fail(const Callback& callback, const std::string& text) {
  fail(callback, NCalendarError::errorWithDescription(text));
}

// Moves the callback out and clears every piece of request state before anyone calls it, so the
// callback may start a new request without hitting editorAlreadyOpenError.
NativeCalendar::Callback NativeCalendar::endRequest() {
  Callback callback = std::move(createEventCallback_);
  createEventCallback_ = nullptr;
  presentedCallback_ = nullptr;
  pending_ = false;
  return callback;
}

void NativeCalendar::createEventInteractively(const Value& request, Callback callback, PresentedCallback presented) {
  try {
    // A second request while one is pending fails alone and leaves the stored callbacks of the
    // first untouched.
    if (pending_) return fail(callback, NCalendarError::editorAlreadyOpenError());
    if (!request.is_null() && !request.is_object()) {
      throw InvalidArgumentException(std::string("The request is not a dictionary (") + request.type_name() + ").");
    }
    auto found = request.is_object() ? request.find("setEventRecord") : request.end();
    // A null request, or a missing or null 'setEventRecord', fails with a message; wrong kinds
    // throw and are reported by the catch below.
    if (!request.is_object() || found == request.end() || found->is_null()) {
      return fail(callback, "Expecting 'setEventRecord' in input dictionary.");
    }
    const Value& record = *found;
    if (!record.is_object()) {
      throw InvalidArgumentException(std::string("'setEventRecord' is not a dictionary (") + record.type_name() + ").");
    }
    const auto startDate = textField(record, "startDate"), startTime = textField(record, "startTime");
    const auto endDate = textField(record, "endDate"), endTime = textField(record, "endTime");
    const auto title = textField(record, "eventTitle"), location = textField(record, "location");
    // Only the start date and the title are required; the times, the end and the location are
    // optional.
    if (!startDate || !title) {
      return fail(callback, "Expecting 'eventDate', 'eventTime', 'eventTitle', in 'setEventRecord'.");
    }
    const std::string startText = joined(startDate, startTime);
    const std::optional<Date> start = EventDateText::parse(startText);
    if (!start) return fail(callback, "Unable to create a valid start date from input. " + startText);

    // An end that does not parse becomes nullopt, which endOf turns into start plus
    // kDefaultDurationSeconds.
    EventDescription description{*title, *start, EventDateText::parse(joined(endDate, endTime)), location};
    // Refused here, before the editor offers a save that the calendar file could not hold.
    if (!ICalendarText::isWritableDateTime(*start) || !ICalendarText::isWritableDateTime(endOf(description))) {
      return fail(callback, NCalendarError::dateOutOfRangeError());
    }
    // The answer comes on the authorizer's thread and is handled on the main loop, so after this call
    // has returned and kept the callbacks below.
    options_.authorizer->requestAccess([self = shared_from_this(), description](bool granted) {
      self->options_.mainLoop->post([self, description, granted] { self->answerAccess(granted, description); });
    });
    // Set only after every check has passed, so a failed or throwing request leaves no pending
    // state behind.
    pending_ = true;
    createEventCallback_ = std::move(callback);
    presentedCallback_ = std::move(presented);
  } catch (const std::exception& e) {
    // Reports any exception from the checks, textField included, with its message as the
    // description.
    fail(callback, e.what());
  }
}

void NativeCalendar::answerAccess(bool granted, const EventDescription& description) {
  if (granted) return presentEventEditViewController(description);
  // Denied access ends the request, and its callback receives unauthorizedAccessError.
  fail(endRequest(), NCalendarError::unauthorizedAccessError());
}

void NativeCalendar::presentEventEditViewController(const EventDescription& description) {
  CalendarEvent event;
  event.title = description.title;
  event.startDate = description.startDate;
  event.endDate = endOf(description);
  event.location = description.location;
  auto editor = std::make_shared<EventEditViewController>(std::move(event), options_.store);
  // This object becomes the editor's delegate, so the editor's completion calls back into
  // eventEditViewControllerDidComplete.
  editor->setEditViewDelegate(shared_from_this());

  Error refused;
  if (!options_.screen->present(editor, &refused)) {
    // The delegate is detached before the request ends, so the editor that was refused can no
    // longer call back.
    editor->setEditViewDelegate(nullptr);
    return fail(endRequest(), NCalendarError::editorAlreadyOpenError());
  }
  // Fires the presented callback at most once, and only after the editor is on screen.
  PresentedCallback presented = std::move(presentedCallback_);
  presentedCallback_ = nullptr;
  if (presented) presented();
}

void NativeCalendar::eventEditViewControllerDidComplete(EventEditViewController& editor, Action action) {
  options_.screen->dismiss(editor);
  Callback callback = endRequest();
  if (callback) {
    // Success is true only for Action::Saved; the action goes out as its integer value with the
    // editor's current event, including any edits made in it.
    callback(action == Action::Saved,
             Value{{"action", static_cast<int>(action)}, {"event", eventValue(editor.event())}});
  }
}

Value NativeCalendar::eventValue(const CalendarEvent& event) {
  Value value = Value::object();
  // The identifier and the location appear only when the event has them; the title and both dates
  // are always present.
  if (!event.eventIdentifier.empty()) value["eventIdentifier"] = event.eventIdentifier;
  value["title"] = event.title;
  value["startDate"] = EventDateText::format(event.startDate);
  value["endDate"] = EventDateText::format(event.endDate);
  if (event.location) value["location"] = *event.location;
  return value;
}

}  // namespace qv
