#pragma once
// The headless host's protocol: one JSON object per line on standard input (requests) and standard
// output (events). Every request and event has a "type". Blank lines and lines starting with "#" or
// "//" are ignored.
//
// The desktop host speaks the same requests and events with its page (HostProtocol.h is the layer both
// share), one JSON text per script message and per event. The page may send only call,
// addActionReceiver, removeActionReceiver and {"type":"log","level":"error","message":"..."} (a line for
// the device log; the self-test page also sends its selfTestVerdict); everything else is refused with an
// error event. It gets result, action and error events, and {"type":"navigationRefused","url":"...",
// "reason":"..."} when it tried to leave the app.
//
// Every request is checked before it runs: a field the request's type does not know (a typo such as
// "args"), a required field that is missing or a field of the wrong kind gets an error event naming the
// field, and the request is not run. Optional fields may be null, which counts as absent.
//
// Requests (in):
//   call                  {"type":"call","callbackId":"c1","service":"S","action":"a","arguments":[...]}
//                         A service call of the web content. The callbackId is a text or a number; the
//                         answers carry it back as given (a number and the text of its digits name the
//                         same callback). A call whose number callbackId JSON writes back otherwise (1e2,
//                         -0, an integer beyond 64 bits) is not run: its error event says the callbackId
//                         could not be read and carries none. A call whose callbackId belongs to a call
//                         still open (not yet answered for the last time) is not run: it gets an error
//                         event with that callbackId. Calls that arrive before the web content has loaded
//                         wait for it; if it never loads they are answered with error events at the end of
//                         input.
//   addActionReceiver     {"type":"addActionReceiver","id":"r1","tag":"t"}  (id optional, tag optional)
//                         The web content registers an action receiver; held actions flush to it.
//   removeActionReceiver  {"type":"removeActionReceiver","id":"r1"}
//   openURL               {"type":"openURL","url":"quorvex://notification?destination=A&goto=T",
//                          "legacy":false,"sourceApplication":"..."}
//                         A custom-scheme deep link (the older entry with "legacy": true).
//   continueUserActivity  {"type":"continueUserActivity","webpageURL":"https://...#/x?toState=s",
//                          "activityType":"browsing-web"}   (activityType optional)
//   lifecycle             {"type":"lifecycle","event":"willResignActive" | "didEnterBackground" |
//                          "willEnterForeground" | "didBecomeActive" | "willTerminate"}
//   eventEditorReply      {"type":"eventEditorReply","id":1,"action":"save" | "cancel"}
//                         The user finishes the event editor shown as the "eventEditor" event of that id.
//                         "save" writes the event to the calendar (an end before the start is refused
//                         with an error event and the editor stays open); "cancel" writes nothing.
//                         Editors are numbered 1, 2, ... in the order they are shown, so a reply may come
//                         before its editor is: it waits for it. A reply for an editor already closed
//                         gets an error event, and one whose editor is never shown gets one at the end.
//                         The createEvent call's answer and the editor's eventEditorClosed event may come
//                         in either order.
//   Further kinds are added with HeadlessHost::addRequestHandler() (the authentication answer of the
//   local-authentication prompt goes there: kAuthenticationRequest / kAuthenticationReply below).
//
// Events (out):
//   load                  {"type":"load","url":"file:///.../www/index.html"}: the web content loaded
//   result                {"type":"result","callbackId":"c1","status":1,"statusText":"OK","message":...,
//                          "keepCallback":false}   An answer that JSON cannot carry (a NaN, a text that
//                         is not UTF-8) arrives as status 9 {"error": reason} with the same keepCallback.
//   action                {"type":"action","receiver":"r1","name":"link","data":{...}}
//   alert                 {"type":"alert","title":"ERROR","message":"...","buttons":["OK"]}
//   openURL               {"type":"openURL","url":"...","handled":true}
//   continueUserActivity  {"type":"continueUserActivity","webpageURL":"...","handled":true}
//   error                 {"type":"error","line":3,"reason":"..."}: a line that is not valid JSON or not a
//                         well-formed known request, or a call that could not run (with its
//                         "callbackId"); the host goes on.
//   eventEditor           {"type":"eventEditor","id":1,"title":"...","startDate":"2026-12-14 10:00:00",
//                          "endDate":"2026-12-14 11:00:00","location":"..."}: the event editor is on
//                         screen (dates on the local wall clock; "location" only when the event has one);
//                         answer with an eventEditorReply line. One editor is shown at a time.
//   eventEditorClosed     {"type":"eventEditorClosed","id":1,"action":"save","eventIdentifier":"..."}: the
//                         editor was finished; "eventIdentifier" (the UID and file stem of the saved event)
//                         only after a save.
//   authenticate          {"type":"authenticate","id":7,"reason":"Sign In","attempt":1,"attempts":3}: the
//                         passcode prompt; answer with an authenticationReply line (below).
//
// Secrets: an authenticationReply line, and any line that mentions "authenticationReply" or "passcode"
// (in any letter case, valid JSON or not), is never echoed to the transcript, and an error event about
// it quotes nothing of it. Nor is a line that is not valid JSON, whatever it names: the transcript shows
// its length and its refusal instead.
//
// Order: lines are handled one at a time in input order; the events that a line causes at once
// (synchronous answers, actions, alerts) are written before the next line is handled, so they follow
// it. Answers from background work come when they are ready. The reader may read a few lines ahead.
//
// End of input: the host waits for the work in flight (background work, answers not yet written), then
// the app terminates. The process exits 0, or 1 when the app's start-up failed (the "ERROR" alert; the
// web content never loaded).

namespace qv::headless {

constexpr const char* kCall = "call";
constexpr const char* kAddActionReceiver = "addActionReceiver";
constexpr const char* kRemoveActionReceiver = "removeActionReceiver";
constexpr const char* kOpenURL = "openURL";
constexpr const char* kContinueUserActivity = "continueUserActivity";
constexpr const char* kLifecycle = "lifecycle";

constexpr const char* kLoadEvent = "load";
constexpr const char* kResultEvent = "result";
constexpr const char* kActionEvent = "action";
constexpr const char* kAlertEvent = "alert";
constexpr const char* kErrorEvent = "error";

// The passcode prompt (platform/security/HostPromptAuthenticator.h): the host writes
//   {"type":"authenticate","id":n,"reason":"...","attempt":1,"attempts":3}
// and expects {"type":"authenticationReply","id":n,"passcode":"..."}, or "cancelled":true (or "ok":false)
// to dismiss it. Only the right passcode approves; the reply is handled on the reader thread, and its
// line is confidential (see Secrets above).
constexpr const char* kAuthenticationRequest = "authenticate";
constexpr const char* kAuthenticationReply = "authenticationReply";

// The event editor (platform/device/calendar/EventEditorScreen.h): shown as an eventEditor event and
// closed as an eventEditorClosed event; the user's choice comes as an eventEditorReply line, handled
// on the main thread (nothing blocks on it).
constexpr const char* kEventEditorEvent = "eventEditor";
constexpr const char* kEventEditorClosedEvent = "eventEditorClosed";
constexpr const char* kEventEditorReply = "eventEditorReply";

}  // namespace qv::headless
