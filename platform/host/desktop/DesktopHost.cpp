/*
 * Runs the app as a GTK desktop application: one window holding a WebKit web view whose page talks
 * to the app through HostProtocol, carried by a MessageBridge. Impl is the ApplicationHost; run()
 * drives GApplication, whose activate and open signals call launch(), which hooks the app's
 * MainLoop into GLib's loop, builds the window and installs the dialogs before the Application is
 * told it has launched. onDecidePolicy filters the page's navigation: app pages load, deep links
 * go back to the app and other links go to the desktop's browser. Closing the window, a signal,
 * the watchdog or a self-test verdict calls finish(), which quits the GTK loop; run() then calls
 * shutDown(), which lets work in flight settle before tearing things down in a fixed order.
 */
#include "platform/host/desktop/DesktopHost.h"

#include "platform/device/calendar/EventEditorScreen.h"
#include "platform/device/documents/DesktopOpener.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/host/HeadlessProtocol.h"
#include "platform/host/HostProtocol.h"
#include "platform/host/desktop/AppScheme.h"
#include "platform/host/desktop/AppSchemeServer.h"
#include "platform/host/desktop/DesktopDialogs.h"
#include "platform/host/desktop/DesktopPrintDialog.h"
#include "platform/host/desktop/MessageBridge.h"
#include "platform/host/desktop/RoundTripTiming.h"
#include "platform/host/desktop/WebKitFolders.h"
#include "platform/host/desktop/WindowIcon.h"
#include "platform/shell/Application.h"
#include "platform/shell/ShellAppDelegate.h"
#include "platform/shell/ShellCommandDelegate.h"
#include "platform/shell/WebView.h"
#include "platform/shell/WebViewController.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>
#include <utility>

namespace qv {

namespace {

namespace fs = std::filesystem;

// The page's own requests besides the calls: a line for the device log, and the self-test's verdict.
constexpr const char* kLogRequest = "log";
constexpr const char* kVerdictRequest = "selfTestVerdict";
// The event type the page receives from navigatedAway whenever one of its navigations is stopped,
// with the target and a reason.
constexpr const char* kNavigationRefusedEvent = "navigationRefused";
// Added to the command line in self-test mode, so it arrives through GApplication's "open" signal
// as a link from the desktop would.
constexpr const char* kSelfTestLink = "quorvex://notification?destination=selfTestLink&goto=selfTest.link&uri=7";
// The longest page log line kept.
constexpr std::size_t kMaxLogBytes = 1000;
// How long the app's ending waits for its background work, and again after exchanges with servers have
// answered, for what their answers set going.
constexpr auto kSettleTime = std::chrono::seconds(10);
// In self-test mode load() fetches this page from the app origin in place of whatever start page
// the app asks for.
constexpr const char* kSelfTestPage = "selftest.html";

// GTK's loop drives the app's main loop: the loop's wake hook writes an eventfd that this source
// watches, and the source's timeout is the loop's next timer.
struct LoopSource {
  // Must stay the first member: g_source_new allocates sizeof(LoopSource) with the GSource at its
  // start, which is what lets every callback cast a GSource* to LoopSource*.
  GSource source;
  MainLoop* loop;
  int fd;
  // The handle g_source_add_unix_fd returns, needed by loopCheck to ask whether the eventfd became
  // readable.
  gpointer tag;
};

// Runs before GLib polls. With no timer pending it waits on the eventfd alone (-1). Otherwise the
// poll timeout is the next timer in whole milliseconds, rounded up so the poll never wakes just
// before the timer is due: 0.0012 s becomes 2 ms. The cap of one day keeps the value inside gint.
gboolean loopPrepare(GSource* source, gint* timeout) {
  auto* self = reinterpret_cast<LoopSource*>(source);
  std::optional<double> seconds = self->loop->secondsUntilNextTimer();
  if (!seconds) {
    *timeout = -1;
    return FALSE;
  }
  *timeout = static_cast<gint>(std::min(std::ceil(*seconds * 1000), 86'400'000.0));
  // A timer already due makes the source ready without polling at all.
  return *seconds <= 0;
}

// Runs after the poll: the source is ready if the loop's wake hook wrote to the eventfd or a timer
// has come due meanwhile.
gboolean loopCheck(GSource* source) {
  auto* self = reinterpret_cast<LoopSource*>(source);
  if (g_source_query_unix_fd(source, self->tag) & G_IO_IN) return TRUE;
  std::optional<double> seconds = self->loop->secondsUntilNextTimer();
  return seconds && *seconds <= 0;
}

gboolean loopDispatch(GSource* source, GSourceFunc, gpointer) {
  auto* self = reinterpret_cast<LoopSource*>(source);
  eventfd_t count = 0;
  // Reading empties the eventfd's counter, so later polls block again; the descriptor is
  // non-blocking, so a read with nothing written returns at once.
  eventfd_read(self->fd, &count);
  self->loop->runPending();
  return G_SOURCE_CONTINUE;
}

// The wake hook is cleared first so no later post writes to the descriptor about to be closed.
void loopFinalize(GSource* source) {
  auto* self = reinterpret_cast<LoopSource*>(source);
  self->loop->setWakeHook({});
  ::close(self->fd);
}

// The last two entries are GLib's closure callback and marshaller, which this source does not
// need.
GSourceFuncs kLoopSourceFuncs = {loopPrepare, loopCheck, loopDispatch, loopFinalize, nullptr, nullptr};

// While `quiet` is set, work posted on this thread outside any nested loop (a dialog's) wakes nothing: the
// host runs the posted work itself before GTK's loop polls again (MessageBridge::quiet).
GSource* attachLoopSource(MainLoop& loop, const std::atomic<bool>& quiet) {
  // Non-blocking for the read in loopDispatch; close-on-exec so processes started from the app do
  // not inherit it.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw InternalInconsistencyException("the main loop's wake-up descriptor could not be made");
  GSource* source = g_source_new(&kLoopSourceFuncs, sizeof(LoopSource));
  auto* self = reinterpret_cast<LoopSource*>(source);
  self->loop = &loop;
  self->fd = fd;
  self->tag = g_source_add_unix_fd(source, fd, G_IO_IN);
  g_source_set_name(source, "quorvex main loop");
  loop.setWakeHook([fd, &quiet, thread = std::this_thread::get_id()] {
    // Depth 1 means GLib is dispatching from its top-level loop rather than from a nested one such
    // as a modal dialog's; only there does the host drain posted work itself, so only there may
    // the write be skipped.
    if (quiet.load() && std::this_thread::get_id() == thread && g_main_depth() == 1) return;
    eventfd_write(fd, 1);
  });
  g_source_attach(source, nullptr);
  // Work posted before the source was there runs at once.
  eventfd_write(fd, 1);
  return source;
}

// Decides whether GApplication can look for an already running instance: either the bus address is
// given in the environment, or the usual socket exists under $XDG_RUNTIME_DIR. The error_code
// overload makes a failing filesystem check count as unreachable instead of throwing.
bool sessionBusReachable() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime && fs::exists(fs::path(runtime) / "bus", error);
}

}  // namespace

// The host's whole state. Every method runs on the main (GTK) thread except presentAlert, which
// posts its work there.
class DesktopHost::Impl final : public ApplicationHost {
 public:
  // Members are built in declaration order: the sink made by protocolOptions() sends through
  // bridge_, which is declared after protocol_, so the protocol must not send anything while it is
  // being constructed.
  explicit Impl(Options options)
      : options_(std::move(options)),
        loop_(MainLoop::main()),
        application_(Application::shared()),
        page_(std::make_shared<Page>()),
        protocol_(protocolOptions()),
        bridge_(loop_, protocol_, arrivalsTimed()) {
    protocol_.registerPageRequests();
    using T = HostProtocol::FieldType;
    protocol_.addRequestHandler(kLogRequest, {{{"level", T::Text}, {"message", T::Text, true}}},
                                [](const Value& request, int) {
                                  // The level defaults to "info" and is cut to 16 bytes; the
                                  // message is cut to kMaxLogBytes, so a page cannot flood the
                                  // device log with one call.
                                  std::string level = request.value("level", std::string("info"));
                                  DeviceLog::write("page " + desktop::oneLine(level, 16) + ": " +
                                                   desktop::oneLine(request["message"].get<std::string>(), kMaxLogBytes));
                                });
    // The verdict request is registered only for a self-test, so the app's own page has no way to
    // end the run.
    if (options_.selfTest) {
      protocol_.addRequestHandler(
          kVerdictRequest,
          {{{"passed", T::Integer, true}, {"failed", T::Integer, true}, {"checks", T::Array}}},
          [this](const Value& request, int) { takeVerdict(request); });
    }
  }

  ~Impl() override {
    // Cleared only when this host is still the one installed, so a host set later is not removed.
    if (application_.host() == this) application_.setHost(nullptr);
  }

  int run(std::shared_ptr<ShellAppDelegate> delegate) {
    delegate_ = std::move(delegate);
    GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
    // Without a session bus there is no running instance to find; a self-test never looks for one.
    if (options_.selfTest || !sessionBusReachable()) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    std::string id = Bundle::main().bundleIdentifier();
    // The bundle's identifier is used only when GLib accepts it as an application id.
    if (!g_application_id_is_valid(id.c_str())) id = Bundle::kIdentifier;
    gtkApp_ = gtk_application_new(id.c_str(), flags);
    // A second activation (for example the app started again while running) only raises the
    // existing window; see launch().
    g_signal_connect(gtkApp_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<Impl*>(self)->launch();
                     }),
                     this);
    g_signal_connect(gtkApp_, "open",
                     G_CALLBACK(+[](GApplication*, GFile** files, gint count, const gchar*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       // A link can start the app, so the window is built before each URI is
                       // handed to openLink.
                       impl->launch();
                       for (gint i = 0; i < count; ++i) {
                         gchar* uri = g_file_get_uri(files[i]);
                         impl->openLink(uri ? uri : "");
                         g_free(uri);
                       }
                     }),
                     this);

    // With G_APPLICATION_HANDLES_OPEN, every argument after the program name reaches the "open"
    // signal as a file, so links from the command line take the same path as links from the
    // desktop.
    std::vector<std::string> arguments{"quorvex"};
    for (const std::string& link : options_.links) arguments.push_back(link);
    // The self-test page checks that a deep link from the desktop reaches it; the page cannot send one.
    if (options_.selfTest) arguments.emplace_back(kSelfTestLink);
    std::vector<char*> argv;
    // These pointers point into `arguments`, which must not change until g_application_run
    // returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(gtkApp_), static_cast<int>(arguments.size()), argv.data());
    // g_application_run returns once finish() has quit it; the teardown happens here, after the
    // GTK loop has stopped.
    shutDown();
    g_object_unref(gtkApp_);
    gtkApp_ = nullptr;
    // A GApplication error wins; a self-test then reports the code finish() recorded, and a normal
    // run fails only if the delegate reported a failed launch.
    if (status != 0) return kExitFailed;
    if (options_.selfTest) return exitCode_;
    return launchFailed_ ? kExitFailed : kExitOK;
  }

  // ApplicationHost
  std::unique_ptr<WebView> makeWebView(WebViewController& controller) override {
    // Every page load the controller asks for goes through load(), which maps or replaces the URL.
    return protocol_.makeWebView(controller, [this](const std::string& url) { load(url); });
  }

  void presentAlert(const Alert& alert) override {
    // Alerts may be shown from any thread; dialogs are made on the main thread.
    std::weak_ptr<Page> page = page_;
    const bool answered = options_.selfTest;
    loop_.post([page, alert, answered] {
      std::shared_ptr<Page> shown = page.lock();
      if (answered || !shown || !shown->window) {
        DeviceLog::write("alert: " + alert.title + ": " + alert.message);
        return;
      }
      desktop::showAlert(GTK_WINDOW(shown->window), alert);
    });
  }

 private:
  // The window and its page, for what is posted to them (an alert); gone once the window is.
  struct Page {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };

  // The protocol's outgoing messages go to the page through the bridge.
  HostProtocol::Options protocolOptions() {
    HostProtocol::Options options;
    options.sink = [this](const std::string& text) { bridge_.send(text); };
    return options;
  }

  // Self-test: the bridge says when each message comes, for the round trips' timing.
  std::function<void(bool bare)> arrivalsTimed() {
    // An empty function tells the bridge not to time arrivals outside a self-test.
    if (!options_.selfTest) return {};
    return [this](bool bare) { timing_.note(bare, desktop::RoundTripTiming::Clock::now()); };
  }

  void launch() {
    if (launched_) {
      if (page_->window) gtk_window_present(GTK_WINDOW(page_->window));
      return;
    }
    launched_ = true;
    // Keeps the GApplication running for as long as this host has not quit it.
    g_application_hold(G_APPLICATION(gtkApp_));
    // Ctrl-C in a terminal and the session's SIGTERM end the app as closing its window does.
    for (int signal : {SIGINT, SIGTERM}) {
      signalSources_.push_back(g_unix_signal_add(signal, +[](gpointer self) -> gboolean {
        // finish() ignores every call after the first, so repeated signals before the loop quits
        // change nothing.
        static_cast<Impl*>(self)->finish(kExitOK);
        return G_SOURCE_CONTINUE;
      }, this));
    }
    // Attached before anything else is built, so work posted while launching runs once GTK's loop
    // turns.
    loopSource_ = attachLoopSource(loop_, bridge_.quiet());
    buildWindow();
    // The authenticator, editors and print dialog all need the window as their parent, so they
    // come after buildWindow().
    authenticator_ =
        std::make_shared<desktop::DialogAuthenticator>(GTK_WINDOW(page_->window), loop_, options_.selfTest);
    Authenticator::setCurrent(authenticator_);
    editors_ = std::make_unique<desktop::EventEditorDialogs>(GTK_WINDOW(page_->window), EventEditorScreen::shared(),
                                                             loop_, options_.selfTest);
    desktop::DesktopPrintDialog::Options printing{GTK_WINDOW(page_->window), &loop_, {}};
    // The self-test shows the real dialog and cancels it, as it cancels the other dialogs.
    if (options_.selfTest) printing.shown = [](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); };
    printDialog_ = std::make_shared<desktop::DesktopPrintDialog>(std::move(printing));
    PrintDialog::setCurrent(printDialog_);
    if (options_.selfTest) {
      // Ends a self-test whose page never sends a verdict within selfTestSeconds; the source id is
      // zeroed before finish() so shutDown() does not remove a source that has already fired.
      watchdog_ = g_timeout_add(static_cast<guint>(options_.selfTestSeconds * 1000), +[](gpointer self) -> gboolean {
        auto* impl = static_cast<Impl*>(self);
        impl->watchdog_ = 0;
        std::cout << "self-test: no verdict within " << impl->options_.selfTestSeconds << " s" << std::endl;
        impl->finish(kExitWatchdog);
        return G_SOURCE_REMOVE;
      }, this);
    }
    // The host is installed before finishLaunching so the app can make its web view and present
    // alerts during launch.
    application_.setHost(this);
    application_.setDelegate(delegate_);
    application_.finishLaunching(Value::object());
    gtk_widget_show_all(page_->window);
    if (delegate_ && delegate_->didFailToLaunch()) {
      // Outside a self-test the failure is only recorded; the window stays and run() returns
      // kExitFailed when the app ends.
      launchFailed_ = true;
      if (options_.selfTest) {
        std::cout << "self-test: the app did not start" << std::endl;
        finish(kExitFailed);
      }
    }
  }

  void buildWindow() {
    const fs::path library = AppFolders::library();
    // App pages are served from the bundle's www folder through the app's own scheme.
    scheme_ = std::make_unique<desktop::AppSchemeServer>(Bundle::main().path() / "www");
    const desktop::WebKitFolders webKit =
        desktop::webKitFolders(library, [](const char* name) -> const char* { return std::getenv(name); });
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", AppFolders::ensureDirectory(webKit.data).c_str(), "base-cache-directory",
        AppFolders::ensureDirectory(webKit.cache).c_str(), nullptr);
    // The context keeps its own reference to the data manager, so the local one is dropped at
    // once; the same holds for content and settings below once the view has them.
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The context is handed to the scheme server only after the data manager and its settings are
    // in place.
    scheme_->serveIn(context_);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge attaches its script-message handling to the content manager before the view is
    // made with it.
    bridge_.attach(content);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-javascript", TRUE, "javascript-can-open-windows-automatically", FALSE,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "javascript-can-access-clipboard", FALSE,
        "enable-developer-extras", FALSE, nullptr);
    // A self-test shows the page's console beside its verdict; the app's window keeps it to itself.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.selfTest);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "settings", settings, "default-content-security-policy",
                                              desktop::kContentSecurityPolicy, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    page_->view = WEBKIT_WEB_VIEW(view);
    bridge_.setView(page_->view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::onDecidePolicy), this);
    // Returning null refuses every new web view a page asks for.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;  // no new windows
                     }),
                     nullptr);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                       DeviceLog::write("the page asked to close the window; it stays open");
                     }),
                     nullptr);
    // Returning TRUE suppresses WebKit's context menu.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
                                    -> gboolean { return TRUE; }),
                     nullptr);
    // Every permission the page asks for (camera, location, notifications and the like) is denied.
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                       webkit_permission_request_deny(request);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       DeviceLog::write("the web process ended (reason " + std::to_string(static_cast<int>(reason)) +
                                        ")");
                       if (impl->options_.selfTest) {
                         std::cout << "self-test: the web process ended" << std::endl;
                         impl->finish(kExitFailed);
                       }
                     }),
                     this);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
                       DeviceLog::write(std::string("the page failed to load ") + (uri ? uri : "") + ": " +
                                        (error ? error->message : ""));
                       // FALSE leaves the failure to WebKit's default handling after the log line.
                       return FALSE;
                     }),
                     nullptr);

    desktop::setAppWindowIcon();
    page_->window = gtk_application_window_new(gtkApp_);
    gtk_window_set_title(GTK_WINDOW(page_->window), "Quorvex");
    gtk_window_set_default_size(GTK_WINDOW(page_->window), 1100, 800);
    gtk_container_add(GTK_CONTAINER(page_->window), view);
    // Returning TRUE keeps GTK from destroying the window here; finish() hides it and shutDown()
    // destroys it after the app has settled.
    g_signal_connect(page_->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<Impl*>(self)->finish(kExitOK);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(page_->window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                       // A minimised window is the app in the background.
                       if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
                         auto* impl = static_cast<Impl*>(self);
                         if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) {
                           impl->application_.didEnterBackground();
                         } else {
                           impl->application_.willEnterForeground();
                         }
                       }
                       return FALSE;
                     }),
                     this);
    // Focus gained or lost becomes active or resigned-active for the app.
    g_signal_connect(page_->window, "notify::is-active", G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       if (gtk_window_is_active(GTK_WINDOW(window))) {
                         impl->application_.didBecomeActive();
                       } else {
                         impl->application_.willResignActive();
                       }
                     }),
                     this);
  }

  // Maps the URL the app asks for to an address served by the app scheme. A self-test always loads
  // its own page instead, and if no scheme server exists yet, or the URL is not among the app's
  // files, nothing loads.
  void load(const std::string& url) {
    std::optional<std::string> address = scheme_ ? scheme_->addressOf(url) : std::nullopt;
    if (options_.selfTest) address = std::string(desktop::kAppOrigin) + "/" + kSelfTestPage;
    if (!address) {
      DeviceLog::write("the start page is not in the app's files; nothing is loaded");
      return;
    }
    // Before buildWindow() there is no view, and the request is dropped.
    if (page_->view) webkit_web_view_load_uri(page_->view, address->c_str());
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    // Responses are left to WebKit's default handling; only navigations and new-window requests
    // are decided here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // what was asked for may load
    auto* impl = static_cast<Impl*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    // Only a link the user clicked may open the browser; a script's navigation never does.
    const bool followedLink = webkit_navigation_action_is_user_gesture(action) &&
                              webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // followedLink is passed on so a script's navigation is never treated as the user's click.
    const desktop::Navigation kind = desktop::classifyNavigation(target, followedLink);
    // An app page loads only in this view; an app page asked for as a new window is refused and
    // reported with the other refusals.
    if (kind == desktop::Navigation::App && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Every ignored navigation is reported, so the page learns why it stayed where it was.
    impl->navigatedAway(target, kind);
    return TRUE;
  }

  void navigatedAway(const std::string& target, desktop::Navigation kind) {
    std::string reason;
    switch (kind) {
      case desktop::Navigation::DeepLink:
        reason = "a link into the app: handed to the app";
        // Posted so the app handles the link after this policy callback has returned to WebKit.
        loop_.post([this, target] { openLink(target); });
        break;
      case desktop::Navigation::External:
        reason = "opened in the desktop's browser";
        openExternally(target);
        break;
      case desktop::Navigation::App:
        reason = "the page may not open new windows";
        break;
      case desktop::Navigation::Refused:
        reason = "the page may not leave the app";
        break;
    }
    // The event reaches the page in every case, including those where the target was handed on.
    protocol_.emit(Value{{"type", kNavigationRefusedEvent}, {"url", target}, {"reason", reason}});
  }

  void openExternally(const std::string& url) {
    // The opener is made on first use and kept until shutDown().
    if (!opener_) opener_ = DesktopOpener::systemDefault();
    opener_->open(fs::path(url), [](OpenOutcome outcome) {
      if (outcome != OpenOutcome::Opened) DeviceLog::write("the desktop's browser did not take a link");
    });
  }

  // Hands the app only links whose scheme is the deep-link scheme; anything else, including
  // unparsable text, is logged and dropped.
  void openLink(const std::string& text) {
    std::optional<URL> url = URL::parse(text);
    if (!url || url->scheme() != desktop::kDeepLinkScheme) {
      DeviceLog::write("not a link into the app; it was not opened");
      return;
    }
    if (!application_.openURL(*url, Value::object())) DeviceLog::write("the app did not take a link");
  }

  // Prints each check as "ok" or "not ok" with its name (default "?", cut to 200 bytes) and
  // optional detail, then the timing report and the totals. Entries that are not objects are
  // skipped.
  void takeVerdict(const Value& verdict) {
    const std::int64_t passed = verdict["passed"].get<std::int64_t>();
    const std::int64_t failed = verdict["failed"].get<std::int64_t>();
    auto checks = verdict.find("checks");
    if (checks != verdict.end() && checks->is_array()) {
      for (const Value& check : *checks) {
        if (!check.is_object()) continue;
        const bool ok = check.value("ok", false);
        std::cout << (ok ? "ok     " : "not ok ") << desktop::oneLine(check.value("name", std::string("?")), 200);
        std::string detail = check.value("detail", std::string());
        if (!detail.empty()) std::cout << ": " << desktop::oneLine(detail, kMaxLogBytes);
        std::cout << '\n';
      }
    }
    if (std::optional<std::string> timing = timing_.report()) std::cout << *timing << std::endl;
    std::cout << "self-test: " << passed << " passed, " << failed << " failed" << std::endl;
    // A run passes only with no failures and at least one pass: 12 passed, 0 failed exits OK,
    // while 0 passed, 0 failed exits failed.
    finish(failed == 0 && passed > 0 ? kExitOK : kExitFailed);
  }

  // Ends the run with `code` once the current turn is over. The window goes at once, so closing looks
  // immediate while the app still waits for what it has on the wire (shutDown).
  void finish(int code) {
    // Only the first ending counts: a window close after the watchdog keeps kExitWatchdog.
    if (finishing_) return;
    finishing_ = true;
    exitCode_ = code;
    if (page_->window) gtk_widget_hide(page_->window);
    // Quitting from an idle callback lets the handler that called finish() complete first;
    // g_application_run then returns and run() calls shutDown().
    g_idle_add(+[](gpointer app) -> gboolean {
      g_application_quit(G_APPLICATION(app));
      return G_SOURCE_REMOVE;
    }, gtkApp_);
  }

  // The same ending as the headless host's: work in flight settles (exchanges with servers answer, each
  // waited for at most until its time-out), the app terminates, the controller and its plug-ins go, and
  // only then the window and the web view. A second SIGINT or SIGTERM meanwhile ends the process at once.
  void shutDown() {
    // Nothing was built when the app was never activated, for example when the arguments went to
    // an instance already running.
    if (!launched_) return;
    // The watchdog and signal sources are removed first so neither fires while settle() turns the
    // loop.
    if (watchdog_) g_source_remove(std::exchange(watchdog_, 0));
    for (guint source : signalSources_) g_source_remove(source);
    signalSources_.clear();
    if (page_->window) {
      gtk_widget_hide(page_->window);
      // The flush makes the window disappear before the wait below, which can take many seconds.
      gdk_display_flush(gtk_widget_get_display(page_->window));
    }
    // Closing ends prompts that are waiting with Unavailable, so a thread blocked on one cannot
    // hold up settle().
    if (authenticator_) authenticator_->close();
    editors_.reset();
    if (printDialog_) {
      PrintDialog::setCurrent(nullptr);
      printDialog_->close();
    }
    // The app gets its willTerminate only after work in flight has had its chance to finish.
    settle();
    application_.willTerminate();
    protocol_.finish();
    application_.setDelegate(nullptr);
    delegate_.reset();
    // Runs what willTerminate and the protocol's ending posted while the delegate, host and window
    // still exist.
    loop_.runPending();
    Authenticator::setCurrent(nullptr);
    authenticator_.reset();
    application_.setHost(nullptr);
    if (page_->window) gtk_widget_destroy(page_->window);
    page_->window = nullptr;
    page_->view = nullptr;
    bridge_.setView(nullptr);
    // After this, alerts posted earlier find no page and only log.
    page_.reset();
    // Runs what the window's destruction posted, before the loop source goes and nothing would run
    // it.
    loop_.runPending();
    if (loopSource_) {
      // Destroying the source finalizes it, which clears the loop's wake hook and closes the
      // eventfd.
      g_source_destroy(loopSource_);
      g_source_unref(std::exchange(loopSource_, nullptr));
    }
    opener_.reset();
    printDialog_.reset();
    // The web context goes last, after the view that used it.
    if (context_) g_object_unref(std::exchange(context_, nullptr));
  }

  // Turns the app's loop and background queue until the controller's shell commands are idle (or
  // there is no controller) and no exchange is awaited, for at most kSettleTime. When exchanges
  // are awaited it logs the longest time left plus the allowance and blocks in awaitOn: with the
  // latest deadline 3.2 s away and an allowance of 2 s, the log says 6 s. After that the ten
  // seconds start again.
  void settle() {
    using Clock = std::chrono::steady_clock;
    WorkInFlight& work = WorkInFlight::shared();
    auto deadline = Clock::now() + kSettleTime;
    while (Clock::now() < deadline) {
      if (const auto latest = work.latestDeadline(); latest && work.isAwaited()) {
        // An answer still to come from a server would otherwise be lost, and the work sent again at
        // the next start (a document added twice).
        const double seconds = std::chrono::duration<double>(*latest - Clock::now()).count() +
                               WorkInFlight::kAnswerAllowanceSeconds;
        DeviceLog::write("the window closed; waiting up to " + std::to_string(static_cast<int>(std::ceil(seconds))) +
                         " s for the answers to " + std::to_string(work.count()) + " exchange(s) with servers");
        work.awaitOn(loop_);
        // What their answers set going gets the usual time to settle.
        deadline = Clock::now() + kSettleTime;
      }
      BackgroundQueue::shared().drain();
      loop_.runPending();
      WebViewController* controller = protocol_.controller();
      if ((!controller || controller->shellCommandDelegate().isIdle()) && !work.isAwaited()) break;
      // Yielding between passes gives background threads a turn instead of spinning flat out.
      std::this_thread::yield();
    }
  }

  Options options_;
  MainLoop& loop_;
  Application& application_;
  std::shared_ptr<Page> page_;
  HostProtocol protocol_;
  // RoundTripTiming receives the arrival times the bridge reports and makes the timing report
  // printed with the verdict.
  desktop::RoundTripTiming timing_;  // self-test, main thread
  desktop::MessageBridge bridge_;
  std::shared_ptr<ShellAppDelegate> delegate_;
  GtkApplication* gtkApp_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GSource* loopSource_ = nullptr;
  std::shared_ptr<desktop::DialogAuthenticator> authenticator_;
  std::unique_ptr<desktop::EventEditorDialogs> editors_;
  std::shared_ptr<desktop::DesktopPrintDialog> printDialog_;
  std::shared_ptr<DesktopOpener> opener_;
  std::unique_ptr<desktop::AppSchemeServer> scheme_;
  // The watchdog's GLib source id, 0 when none is pending.
  guint watchdog_ = 0;
  // The SIGINT and SIGTERM source ids added in launch(), removed at the start of shutDown().
  std::vector<guint> signalSources_;
  // Set by the first activation; makes later activations only present the window and lets
  // shutDown() know there is something to undo.
  bool launched_ = false;
  bool launchFailed_ = false;
  // Set by the first finish(); later calls to finish() do nothing.
  bool finishing_ = false;
  // What run() returns in a self-test: kExitOK until finish() records otherwise.
  int exitCode_ = kExitOK;
};

DesktopHost::DesktopHost(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
DesktopHost::~DesktopHost() = default;

// Initialises GTK without command-line arguments; false means no display could be opened, so the
// desktop host cannot run.
bool DesktopHost::displayAvailable() { return gtk_init_check(nullptr, nullptr); }

int DesktopHost::run(std::shared_ptr<ShellAppDelegate> delegate) { return impl_->run(std::move(delegate)); }

}  // namespace qv
