#pragma once
// The headless host's protocol: one JSON object per line on standard input (requests) and standard
// output (events). Every request and event has a "type". Blank lines and lines starting with "#" or
// "//" are ignored.
//
// Requests (in):
//   call                  {"type":"call","callbackId":"c1","service":"S","action":"a","arguments":[...]}
//                         A service call of the web content. Calls that arrive before the web content has
//                         loaded wait for it; if it never loads they are answered with error events at
//                         the end of input.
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
//   Further kinds are added with HeadlessHost::addRequestHandler() (the authentication answer of the
//   local-authentication prompt goes there: kAuthenticationRequest / kAuthenticationReply below).
//
// Events (out):
//   load                  {"type":"load","url":"file:///.../www/index.html"}: the web content loaded
//   result                {"type":"result","callbackId":"c1","status":1,"statusText":"OK","message":...,
//                          "keepCallback":false}
//   action                {"type":"action","receiver":"r1","name":"link","data":{...}}
//   alert                 {"type":"alert","title":"ERROR","message":"...","buttons":["OK"]}
//   openURL               {"type":"openURL","url":"...","handled":true}
//   continueUserActivity  {"type":"continueUserActivity","webpageURL":"...","handled":true}
//   error                 {"type":"error","line":3,"reason":"..."}: a line that is not valid JSON or not a
//                         known request, or a call that could not run; the host goes on.
//   authenticate          {"type":"authenticate","id":7,"reason":"Sign In","attempt":1,"attempts":3}: the
//                         passcode prompt; answer with an authenticationReply line (below).
//
// Order: lines are handled one at a time in input order; the next line is read once the events that a
// line causes at once (synchronous answers, actions, alerts) have been written, so they follow it.
// Answers from background work come when they are ready.
//
// End of input: the host waits for the work in flight (background work, answers not yet written), then
// the app terminates and the process exits 0.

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
// to dismiss it. Only the right passcode approves; the reply is handled on the reader thread.
constexpr const char* kAuthenticationRequest = "authenticate";
constexpr const char* kAuthenticationReply = "authenticationReply";

}  // namespace qv::headless
