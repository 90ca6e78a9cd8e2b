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
#include "platform/host/desktop/BridgeScript.h"
#include "platform/host/desktop/DesktopDialogs.h"
#include "platform/host/desktop/DesktopPrintDialog.h"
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
#include <iomanip>
#include <iostream>
#include <thread>
#include <utility>

namespace qv {

namespace {

namespace fs = std::filesystem;

// The name of the page's message handler (window.webkit.messageHandlers.quorvex) and the page function
// that takes a delivery of events: the delivery is its string argument, never part of the script's text.
// A delivery is one JSON text, [era, number, event...]: the events the app makes while it handles a
// request go back in the reply to the request's message (no script runs for them), the others through
// the function. The number counts deliveries in the order they are sent, afresh for each document (the
// era), so that the page takes them in that order whichever way each came (bridge.js).
constexpr const char* kMessageHandler = "quorvex";
constexpr const char* kReceiveBody = "if (window.quorvex) window.quorvex._receive(delivery);";
// The page's own requests besides the calls: a line for the device log, and the self-test's verdict.
constexpr const char* kLogRequest = "log";
constexpr const char* kVerdictRequest = "selfTestVerdict";
constexpr const char* kNavigationRefusedEvent = "navigationRefused";
constexpr const char* kSelfTestLink = "quorvex://notification?destination=selfTestLink&goto=selfTest.link&uri=7";
// A request longer than this is refused unread, as the headless host refuses an overlong line.
constexpr std::size_t kMaxRequestBytes = std::size_t{64} << 20;
// The longest page log line kept.
constexpr std::size_t kMaxLogBytes = 1000;
// How long the app's ending waits for its background work, and again after exchanges with servers have
// answered, for what their answers set going.
constexpr auto kSettleTime = std::chrono::seconds(10);
constexpr const char* kSelfTestPage = "selftest.html";
// Self-test only: a message handler that answers every message at once with the text it got, read and
// answered as the bridge's handler reads a request and answers it (a text taken out, a new text value put
// in the message's reply): the least a round trip between the page and the app can cost in this web
// view, with nothing of the app's in it. The page makes its round trips through it in blocks, each beside a
// block of calls through the bridge; the host times both from when the messages come (below).
constexpr const char* kFloorHandler = "quorvexSelfTestFloor";

// GTK's loop drives the app's main loop: the loop's wake hook writes an eventfd that this source
// watches, and the source's timeout is the loop's next timer.
struct LoopSource {
  GSource source;
  MainLoop* loop;
  int fd;
  gpointer tag;
};

gboolean loopPrepare(GSource* source, gint* timeout) {
  auto* self = reinterpret_cast<LoopSource*>(source);
  std::optional<double> seconds = self->loop->secondsUntilNextTimer();
  if (!seconds) {
    *timeout = -1;
    return FALSE;
  }
  *timeout = static_cast<gint>(std::min(std::ceil(*seconds * 1000), 86'400'000.0));
  return *seconds <= 0;
}

gboolean loopCheck(GSource* source) {
  auto* self = reinterpret_cast<LoopSource*>(source);
  if (g_source_query_unix_fd(source, self->tag) & G_IO_IN) return TRUE;
  std::optional<double> seconds = self->loop->secondsUntilNextTimer();
  return seconds && *seconds <= 0;
}

gboolean loopDispatch(GSource* source, GSourceFunc, gpointer) {
  auto* self = reinterpret_cast<LoopSource*>(source);
  eventfd_t count = 0;
  eventfd_read(self->fd, &count);
  self->loop->runPending();
  return G_SOURCE_CONTINUE;
}

void loopFinalize(GSource* source) {
  auto* self = reinterpret_cast<LoopSource*>(source);
  self->loop->setWakeHook({});
  ::close(self->fd);
}

GSourceFuncs kLoopSourceFuncs = {loopPrepare, loopCheck, loopDispatch, loopFinalize, nullptr, nullptr};

// While `quiet` is set, work posted on this thread outside any nested loop (a dialog's) wakes nothing: the
// host runs the posted work itself before GTK's loop polls again (DesktopHost::Impl::onMessage).
GSource* attachLoopSource(MainLoop& loop, const std::atomic<bool>& quiet) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw InternalInconsistencyException("the main loop's wake-up descriptor could not be made");
  GSource* source = g_source_new(&kLoopSourceFuncs, sizeof(LoopSource));
  auto* self = reinterpret_cast<LoopSource*>(source);
  self->loop = &loop;
  self->fd = fd;
  self->tag = g_source_add_unix_fd(source, fd, G_IO_IN);
  g_source_set_name(source, "quorvex main loop");
  loop.setWakeHook([fd, &quiet, thread = std::this_thread::get_id()] {
    if (quiet.load() && std::this_thread::get_id() == thread && g_main_depth() == 1) return;
    eventfd_write(fd, 1);
  });
  g_source_attach(source, nullptr);
  // Work posted before the source was there runs at once.
  eventfd_write(fd, 1);
  return source;
}

bool sessionBusReachable() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime && fs::exists(fs::path(runtime) / "bus", error);
}

}  // namespace

class DesktopHost::Impl final : public ApplicationHost {
 public:
  explicit Impl(Options options)
      : options_(std::move(options)),
        loop_(MainLoop::main()),
        application_(Application::shared()),
        page_(std::make_shared<Page>()),
        protocol_(protocolOptions()) {
    protocol_.registerPageRequests();
    using T = HostProtocol::FieldType;
    protocol_.addRequestHandler(kLogRequest, {{{"level", T::Text}, {"message", T::Text, true}}},
                                [](const Value& request, int) {
                                  std::string level = request.value("level", std::string("info"));
                                  DeviceLog::write("page " + desktop::oneLine(level, 16) + ": " +
                                                   desktop::oneLine(request["message"].get<std::string>(), kMaxLogBytes));
                                });
    if (options_.selfTest) {
      protocol_.addRequestHandler(
          kVerdictRequest,
          {{{"passed", T::Integer, true}, {"failed", T::Integer, true}, {"checks", T::Array}}},
          [this](const Value& request, int) { takeVerdict(request); });
    }
  }

  ~Impl() override {
    if (application_.host() == this) application_.setHost(nullptr);
  }

  int run(std::shared_ptr<ShellAppDelegate> delegate) {
    delegate_ = std::move(delegate);
    GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
    // Without a session bus there is no running instance to find; a self-test never looks for one.
    if (options_.selfTest || !sessionBusReachable()) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    std::string id = Bundle::main().bundleIdentifier();
    if (!g_application_id_is_valid(id.c_str())) id = Bundle::kIdentifier;
    gtkApp_ = gtk_application_new(id.c_str(), flags);
    g_signal_connect(gtkApp_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<Impl*>(self)->launch();
                     }),
                     this);
    g_signal_connect(gtkApp_, "open",
                     G_CALLBACK(+[](GApplication*, GFile** files, gint count, const gchar*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       impl->launch();
                       for (gint i = 0; i < count; ++i) {
                         gchar* uri = g_file_get_uri(files[i]);
                         impl->openLink(uri ? uri : "");
                         g_free(uri);
                       }
                     }),
                     this);

    std::vector<std::string> arguments{"quorvex"};
    for (const std::string& link : options_.links) arguments.push_back(link);
    // The self-test page checks that a deep link from the desktop reaches it; the page cannot send one.
    if (options_.selfTest) arguments.emplace_back(kSelfTestLink);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(gtkApp_), static_cast<int>(arguments.size()), argv.data());
    shutDown();
    g_object_unref(gtkApp_);
    gtkApp_ = nullptr;
    if (status != 0) return kExitFailed;
    if (options_.selfTest) return exitCode_;
    return launchFailed_ ? kExitFailed : kExitOK;
  }

  // ApplicationHost
  std::unique_ptr<WebView> makeWebView(WebViewController& controller) override {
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
  // What events posted to the page need; gone once the window is.
  struct Page {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };

  HostProtocol::Options protocolOptions() {
    HostProtocol::Options options;
    std::weak_ptr<Page> page = page_;
    // Events may come from any thread; they reach the page on the main thread, in order. Nearly all are
    // made on the main thread, and go at once unless an event from another thread is still on its way.
    options.sink = [this, page](const std::string& text) {
      if (loop_.isCurrent() && inFlight_.load() == 0) {
        if (std::shared_ptr<Page> shown = page.lock()) deliver(*shown, text);
        return;
      }
      inFlight_.fetch_add(1);
      loop_.post([this, page, text] {
        inFlight_.fetch_sub(1);
        if (std::shared_ptr<Page> shown = page.lock()) deliver(*shown, text);
      });
    };
    return options;
  }

  // The reply to the page's message being handled, while the host is in its handler: the events made
  // meanwhile wait in it.
  struct OpenReply {
    int depth = 0;  // of GLib's dispatch when the message came: a nested loop (a dialog) is deeper
    std::vector<std::string> events;
  };

  // Main thread.
  void deliver(Page& page, const std::string& text) {
    if (!page.view) return;
    // The protocol writes only UTF-8; an event that is not would be cut short on its way, so it is
    // dropped with a note rather than handed over in part.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      DeviceLog::write("an event that is not UTF-8 was not handed to the page");
      return;
    }
    if (reply_ && g_main_depth() == reply_->depth) {
      reply_->events.push_back(text);
      return;
    }
    // Inside a dialog's loop the reply waits for the dialog; an event cannot. What the reply holds was
    // made first, so it goes first, with this one.
    std::vector<std::string> events;
    if (reply_) events.swap(reply_->events);
    events.push_back(text);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "delivery", g_variant_new_string(deliveryText(events).c_str()));
    webkit_web_view_call_async_javascript_function(
        page.view, kReceiveBody, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value) g_object_unref(value);
          if (error) {
            DeviceLog::write(std::string("an event did not reach the page: ") + error->message);
            g_error_free(error);
          }
        },
        nullptr);
  }

  // The next delivery of `events` (JSON texts, UTF-8) to the page. Main thread.
  std::string deliveryText(const std::vector<std::string>& events) {
    std::string text = "[" + std::to_string(era_) + "," + std::to_string(++sent_);
    for (const std::string& event : events) text.append(",").append(event);
    text += "]";
    return text;
  }

  void launch() {
    if (launched_) {
      if (page_->window) gtk_window_present(GTK_WINDOW(page_->window));
      return;
    }
    launched_ = true;
    g_application_hold(G_APPLICATION(gtkApp_));
    // Ctrl-C in a terminal and the session's SIGTERM end the app as closing its window does.
    for (int signal : {SIGINT, SIGTERM}) {
      signalSources_.push_back(g_unix_signal_add(signal, +[](gpointer self) -> gboolean {
        static_cast<Impl*>(self)->finish(kExitOK);
        return G_SOURCE_CONTINUE;
      }, this));
    }
    loopSource_ = attachLoopSource(loop_, quietLoop_);
    buildWindow();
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
      watchdog_ = g_timeout_add(static_cast<guint>(options_.selfTestSeconds * 1000), +[](gpointer self) -> gboolean {
        auto* impl = static_cast<Impl*>(self);
        impl->watchdog_ = 0;
        std::cout << "self-test: no verdict within " << impl->options_.selfTestSeconds << " s" << std::endl;
        impl->finish(kExitWatchdog);
        return G_SOURCE_REMOVE;
      }, this);
    }
    application_.setHost(this);
    application_.setDelegate(delegate_);
    application_.finishLaunching(Value::object());
    gtk_widget_show_all(page_->window);
    if (delegate_ && delegate_->didFailToLaunch()) {
      launchFailed_ = true;
      if (options_.selfTest) {
        std::cout << "self-test: the app did not start" << std::endl;
        finish(kExitFailed);
      }
    }
  }

  void buildWindow() {
    const fs::path library = AppFolders::library();
    www_ = Bundle::main().path() / "www";
    const desktop::WebKitFolders webKit =
        desktop::webKitFolders(library, [](const char* name) -> const char* { return std::getenv(name); });
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", AppFolders::ensureDirectory(webKit.data).c_str(), "base-cache-directory",
        AppFolders::ensureDirectory(webKit.cache).c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_, desktop::kAppScheme, &Impl::serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, desktop::kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, desktop::kAppScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* bridge =
        webkit_user_script_new(desktop::kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(&Impl::onMessage), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    if (options_.selfTest) {
      g_signal_connect(content, (std::string("script-message-with-reply-received::") + kFloorHandler).c_str(),
                       G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self) -> gboolean {
                         static_cast<Impl*>(self)->noteArrival(true);
                         gchar* text = jsc_value_to_string(value);
                         JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
                         webkit_script_message_reply_return_value(reply, answer);
                         g_object_unref(answer);
                         g_free(text);
                         return TRUE;
                       }),
                       this);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, kFloorHandler, nullptr);
    }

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
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::onDecidePolicy), this);
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;  // no new windows
                     }),
                     nullptr);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                       DeviceLog::write("the page asked to close the window; it stays open");
                     }),
                     nullptr);
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
                                    -> gboolean { return TRUE; }),
                     nullptr);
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
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       // The page's receivers went with its document; deliveries count afresh for the new one.
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         auto* impl = static_cast<Impl*>(self);
                         ++impl->era_;
                         impl->sent_ = 0;
                         impl->protocol_.pageReplaced();
                       }
                     }),
                     this);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
                       DeviceLog::write(std::string("the page failed to load ") + (uri ? uri : "") + ": " +
                                        (error ? error->message : ""));
                       return FALSE;
                     }),
                     nullptr);

    desktop::setAppWindowIcon();
    page_->window = gtk_application_window_new(gtkApp_);
    gtk_window_set_title(GTK_WINDOW(page_->window), "Quorvex");
    gtk_window_set_default_size(GTK_WINDOW(page_->window), 1100, 800);
    gtk_container_add(GTK_CONTAINER(page_->window), view);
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

  void load(const std::string& url) {
    std::optional<std::string> address = desktop::appURLForPage(www_, url);
    if (options_.selfTest) address = std::string(desktop::kAppOrigin) + "/" + kSelfTestPage;
    if (!address) {
      DeviceLog::write("the start page is not in the app's files; nothing is loaded");
      return;
    }
    if (page_->view) webkit_web_view_load_uri(page_->view, address->c_str());
  }

  static void serve(WebKitURISchemeRequest* request, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    desktop::AppResponse answer = desktop::serveAppResource(impl->www_, method ? method : "GET",
                                                            webkit_uri_scheme_request_get_uri(request));
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers replace what set_content_type() said, so the type goes among them too.
    soup_message_headers_set_content_type(headers, answer.contentType.c_str(), nullptr);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    impl->noteArrival(false);
    OpenReply open{g_main_depth(), {}};
    // A message that comes while another one's handler runs a dialog leaves the reply to that one.
    const bool outermost = impl->reply_ == nullptr;
    // What the request posts to the main loop (a plug-in's answer is always posted) runs right after it,
    // not a turn of GTK's loop later, so that its events go back in this reply; GTK's loop need not wake
    // for it. Never inside a nested loop: there the main loop's own turn may be the one that is running.
    const bool runsPosted = outermost && open.depth == 1;
    if (outermost) impl->reply_ = &open;
    if (runsPosted) impl->quietLoop_.store(true);
    impl->takeMessage(value);
    if (runsPosted) {
      // Work posted from here on (by the blocks run now, or by another thread) wakes GTK's loop again;
      // all that came before is run now.
      impl->quietLoop_.store(false);
      impl->loop_.runPending();
    }
    if (outermost) impl->reply_ = nullptr;
    JSCContext* context = jsc_value_get_context(value);
    JSCValue* answer = open.events.empty() ? jsc_value_new_null(context)
                                           : jsc_value_new_string(context, impl->deliveryText(open.events).c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }

  void takeMessage(JSCValue* value) {
    const int line = ++requests_;
    // Only the app's own page speaks to the app.
    const char* uri = page_->view ? webkit_web_view_get_uri(page_->view) : nullptr;
    if (!uri || desktop::classifyNavigation(uri, false) != desktop::Navigation::App) {
      DeviceLog::write("a message from a page outside the app was dropped");
      return;
    }
    if (!jsc_value_is_string(value)) return protocol_.emitError(line, "a request reaches the app as one JSON text");
    // The whole text, a NUL inside it included (which the JSON parser then refuses).
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    std::string text = data ? std::string(data, size) : std::string();
    if (bytes) g_bytes_unref(bytes);
    handleRequest(text, line);
  }

  void handleRequest(const std::string& text, int line) {
    if (text.size() > kMaxRequestBytes) {
      return protocol_.refuseText(
          text, line, "the request is longer than " + std::to_string(kMaxRequestBytes) + " bytes; it was not read");
    }
    Value request;
    const bool parsed = parseJSON(text, &request);
    const bool confidential = protocol_.isConfidential(text, parsed ? &request : nullptr);
    if (!parsed) return protocol_.refuseText(text, line);
    protocol_.handleRequest(text, std::move(request), line, confidential);
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // what was asked for may load
    auto* impl = static_cast<Impl*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    // Only a link the user clicked may open the browser; a script's navigation never does.
    const bool followedLink = webkit_navigation_action_is_user_gesture(action) &&
                              webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const desktop::Navigation kind = desktop::classifyNavigation(target, followedLink);
    if (kind == desktop::Navigation::App && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    impl->navigatedAway(target, kind);
    return TRUE;
  }

  void navigatedAway(const std::string& target, desktop::Navigation kind) {
    std::string reason;
    switch (kind) {
      case desktop::Navigation::DeepLink:
        reason = "a link into the app: handed to the app";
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
    protocol_.emit(Value{{"type", kNavigationRefusedEvent}, {"url", target}, {"reason", reason}});
  }

  void openExternally(const std::string& url) {
    if (!opener_) opener_ = DesktopOpener::systemDefault();
    opener_->open(fs::path(url), [](OpenOutcome outcome) {
      if (outcome != OpenOutcome::Opened) DeviceLog::write("the desktop's browser did not take a link");
    });
  }

  void openLink(const std::string& text) {
    std::optional<URL> url = URL::parse(text);
    if (!url || url->scheme() != desktop::kDeepLinkScheme) {
      DeviceLog::write("not a link into the app; it was not opened");
      return;
    }
    if (!application_.openURL(*url, Value::object())) DeviceLog::write("the app did not take a link");
  }

  // Self-test: when a message came, and whether to the bare handler.
  void noteArrival(bool bare) {
    if (options_.selfTest) arrivals_.push_back({bare, std::chrono::steady_clock::now()});
  }

  // Self-test: the round trip through the bridge beside the bare one. While the page makes its round trips
  // in a row (from the first bare message to the last), the time from one message to the next of the same
  // kind is one round trip of that kind as the page makes them: the page's turn, both crossings and the
  // host's work. The middle ones are compared, which a moment of load elsewhere on the machine does not
  // move; the page's clock counts only whole milliseconds, the host's far finer.
  void reportRoundTrips() {
    auto bare = [](const Arrival& arrival) { return arrival.bare; };
    auto first = std::find_if(arrivals_.begin(), arrivals_.end(), bare);
    auto last = std::find_if(arrivals_.rbegin(), arrivals_.rend(), bare);
    if (first == arrivals_.end()) return;
    std::vector<double> ours;
    std::vector<double> floor;
    for (auto it = std::next(first); it != last.base(); ++it) {
      auto previous = std::prev(it);
      if (it->bare != previous->bare) continue;
      (it->bare ? floor : ours).push_back(std::chrono::duration<double, std::milli>(it->at - previous->at).count());
    }
    if (ours.empty() || floor.empty()) return;
    auto median = [](std::vector<double>& times) {
      std::sort(times.begin(), times.end());
      const std::size_t middle = times.size() / 2;
      return times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    };
    const double each = median(ours);
    const double least = median(floor);
    std::cout << std::fixed << std::setprecision(3) << "self-test: round trip " << each << " ms through the bridge, "
              << least << " ms bare (" << std::setprecision(2) << each / least << "x), medians of " << ours.size()
              << " and " << floor.size() << std::endl;
  }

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
    reportRoundTrips();
    std::cout << "self-test: " << passed << " passed, " << failed << " failed" << std::endl;
    finish(failed == 0 && passed > 0 ? kExitOK : kExitFailed);
  }

  // Ends the run with `code` once the current turn is over. The window goes at once, so closing looks
  // immediate while the app still waits for what it has on the wire (shutDown).
  void finish(int code) {
    if (finishing_) return;
    finishing_ = true;
    exitCode_ = code;
    if (page_->window) gtk_widget_hide(page_->window);
    g_idle_add(+[](gpointer app) -> gboolean {
      g_application_quit(G_APPLICATION(app));
      return G_SOURCE_REMOVE;
    }, gtkApp_);
  }

  // The same ending as the headless host's: work in flight settles (exchanges with servers answer, each
  // waited for at most until its time-out), the app terminates, the controller and its plug-ins go, and
  // only then the window and the web view. A second SIGINT or SIGTERM meanwhile ends the process at once.
  void shutDown() {
    if (!launched_) return;
    if (watchdog_) g_source_remove(std::exchange(watchdog_, 0));
    for (guint source : signalSources_) g_source_remove(source);
    signalSources_.clear();
    if (page_->window) {
      gtk_widget_hide(page_->window);
      gdk_display_flush(gtk_widget_get_display(page_->window));
    }
    if (authenticator_) authenticator_->close();
    editors_.reset();
    if (printDialog_) {
      PrintDialog::setCurrent(nullptr);
      printDialog_->close();
    }
    settle();
    application_.willTerminate();
    protocol_.finish();
    application_.setDelegate(nullptr);
    delegate_.reset();
    loop_.runPending();
    Authenticator::setCurrent(nullptr);
    authenticator_.reset();
    application_.setHost(nullptr);
    if (page_->window) gtk_widget_destroy(page_->window);
    page_->window = nullptr;
    page_->view = nullptr;
    page_.reset();
    loop_.runPending();
    if (loopSource_) {
      g_source_destroy(loopSource_);
      g_source_unref(std::exchange(loopSource_, nullptr));
    }
    opener_.reset();
    printDialog_.reset();
    if (context_) g_object_unref(std::exchange(context_, nullptr));
  }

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
      std::this_thread::yield();
    }
  }

  Options options_;
  MainLoop& loop_;
  Application& application_;
  std::shared_ptr<Page> page_;
  HostProtocol protocol_;
  std::shared_ptr<ShellAppDelegate> delegate_;
  GtkApplication* gtkApp_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GSource* loopSource_ = nullptr;
  std::shared_ptr<desktop::DialogAuthenticator> authenticator_;
  std::unique_ptr<desktop::EventEditorDialogs> editors_;
  std::shared_ptr<desktop::DesktopPrintDialog> printDialog_;
  std::shared_ptr<DesktopOpener> opener_;
  fs::path www_;
  int requests_ = 0;
  std::atomic<int> inFlight_{0};  // events posted to the main thread, not yet delivered
  OpenReply* reply_ = nullptr;    // main thread
  std::atomic<bool> quietLoop_{false};
  struct Arrival {
    bool bare;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Arrival> arrivals_;  // self-test, main thread
  std::uint64_t era_ = 1;         // main thread: the page's document, counted
  std::uint64_t sent_ = 0;        // main thread: deliveries to it
  guint watchdog_ = 0;
  std::vector<guint> signalSources_;
  bool launched_ = false;
  bool launchFailed_ = false;
  bool finishing_ = false;
  int exitCode_ = kExitOK;
};

DesktopHost::DesktopHost(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
DesktopHost::~DesktopHost() = default;

bool DesktopHost::displayAvailable() { return gtk_init_check(nullptr, nullptr); }

int DesktopHost::run(std::shared_ptr<ShellAppDelegate> delegate) { return impl_->run(std::move(delegate)); }

}  // namespace qv
