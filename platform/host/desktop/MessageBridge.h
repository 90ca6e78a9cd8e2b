#pragma once
// The page's way to the app and back in the desktop web view: the bridge script (bridge.js) injected into
// the page's top frame at document start, the script message handler "quorvex" that takes the page's
// requests and hands them to the host protocol (HostProtocol.h), and the deliveries of the events the
// protocol writes.
//
// Requests: each message is numbered in the order messages come. A message is taken only while the view
// shows a page of the app's origin (else it is dropped with a note in the device log); it must be one text
// (else an error event), of at most kMaxRequestBytes (else refused unread, as the headless host refuses an
// overlong line), holding JSON (else refused without being quoted); a confidential one is never quoted.
//
// Events go to the page in deliveries, each one JSON text: [era, number, event...]. The events written
// while the bridge handles a message go back in the reply to that message (no script runs for them); the
// others as the string argument of the page function quorvex._receive, never spliced into script text.
// The number counts deliveries in the order they are sent, afresh for each document (the era), so that
// the page takes them in that order whichever way each came. An event that is not UTF-8 would be cut short
// on its way: it is dropped with a note rather than handed over in part. A message that comes while
// another one's handler runs a nested loop (a dialog) leaves the reply to that one; an event written
// inside the nested loop cannot wait for the reply, so it goes through the page function at once, after
// the events the reply held.
//
// While a message is handled outside any nested loop, what it posts to the main loop (a plug-in's answer
// is always posted) runs right after it, so that its events go back in the reply too: quiet() is set
// meanwhile, and the GTK source that drives the main loop need not wake for such work (the bridge runs
// what was posted before the handler returns).
//
// Self-test: with `arrived` given, a second message handler "quorvexSelfTestFloor" answers every message
// at once with the text it got (RoundTripTiming.h), and `arrived` is told as each message comes to either
// handler, before it is read.
//
// Threads: send() from any thread; everything else on the main (GTK) thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace qv {

class HostProtocol;
class MainLoop;

namespace desktop {

class MessageBridge {
 public:
  // A request longer than this is refused unread.
  static constexpr std::size_t kMaxRequestBytes = std::size_t{64} << 20;

  // Hands requests to `protocol` and runs posted work on `loop`, which must be the main thread's and which,
  // like `protocol`, must outlive the bridge. `arrived` (self-test): called with whether a message came to
  // the bare handler (true) or the bridge's (false).
  MessageBridge(MainLoop& loop, HostProtocol& protocol, std::function<void(bool bare)> arrived = {});
  MessageBridge(const MessageBridge&) = delete;
  MessageBridge& operator=(const MessageBridge&) = delete;

  // Injects the bridge script into `content` and registers the message handlers on it. Once, before the
  // view is made with `content`; the bridge must outlive `content`.
  void attach(WebKitUserContentManager* content);

  // The view (made with the content manager given to attach) whose page the bridge speaks with, given
  // once; a document committed in it starts a new era, and tells the protocol that the page was replaced.
  // The bridge must outlive `view`. Null: the page is gone, and events are dropped from then on.
  void setView(WebKitWebView* view);

  // Delivers one event (JSON text) to the page: the protocol's sink. Events reach the page on the main
  // thread in the order they are sent; one sent on the main thread goes at once unless an event from
  // another thread is still on its way. Any thread. What it posts to the loop uses the bridge: the loop must
  // not run it once the bridge is gone.
  void send(const std::string& text);

  // Set while the bridge runs a message's posted work itself (above). The flag lives as long as the bridge.
  const std::atomic<bool>& quiet() const { return quiet_; }

 private:
  // The reply to the message being handled, while the bridge is in its handler: the events written
  // meanwhile wait in it.
  struct OpenReply {
    int depth = 0;  // of GLib's dispatch when the message came: a nested loop (a dialog) is deeper
    std::vector<std::string> events;
  };

  struct Glue;  // what GTK and WebKit call (MessageBridge.cpp)

  void handleRequest(const std::string& text, int line);
  void deliver(const std::string& text);
  std::string deliveryText(const std::vector<std::string>& events);

  MainLoop& loop_;
  HostProtocol& protocol_;
  std::function<void(bool bare)> arrived_;
  WebKitWebView* view_ = nullptr;  // main thread
  int requests_ = 0;
  std::atomic<int> inFlight_{0};  // events posted to the main thread, not yet delivered
  OpenReply* reply_ = nullptr;    // main thread
  std::atomic<bool> quiet_{false};
  std::uint64_t era_ = 1;   // main thread: the page's document, counted
  std::uint64_t sent_ = 0;  // main thread: deliveries to it
};

}  // namespace desktop
}  // namespace qv
