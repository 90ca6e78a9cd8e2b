#pragma once
// The application delegate: start-up behind the hybrid runtime's initialisation, and deep links turned
// into actions for the web content.
//
// Start-up: the runtime initialises the web resources in the background; only when it reports success
// does the delegate create the MainViewController, point it at the runtime's main page and hand over to
// the shell's launch (window, root view controller, web view). On failure it shows the "ERROR" alert and
// goes no further. Everything here runs on the main thread.
//
// Push notifications (AppDelegateNotification.cpp): the device token that registration delivers is
// turned into lower-case hex text and kept on the marketing bridge; a failed registration is only
// logged.

#include "platform/device/notifications/PushNotifications.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/HybridRuntime.h"
#include "platform/shell/ShellAppDelegate.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class MainLoop;
class MarketingPlugin;
class PluginRegistry;

class AppDelegate : public ShellAppDelegate,
                    public RuntimeInitializationDelegate,
                    public RemoteNotificationDelegate,
                    public UserNotificationCenterDelegate {
 public:
  // Notifications of start-up, posted on the delegate's centre without an object.
  static constexpr const char* kInitSuccessNotification = "HRInitSuccess";
  static constexpr const char* kOpenURLCompletedNotification = "OpenURLCompleted";
  // The shell's splash-screen plug-in: when its class is registered it shows the splash itself.
  static constexpr const char* kSplashScreenPluginClass = "SplashScreen";
  // The action of a universal link.
  static constexpr const char* kLinkAction = "link";
  // Allowed characters of a custom-scheme link's "goto" value (whole-text match).
  static constexpr const char* kTypePattern = "[A-Z0-9a-z._-{}\\\":]*";
  static constexpr const char* kToStatePattern = "toState=([^&]+)";
  static constexpr const char* kEntryPointPattern = "\\/link\\/([a-zA-Z0-9]+)\\?.*";
  static constexpr const char* kEncodedQueryPattern = "link?(.*)";
  // Longest action name a deep link may carry.
  static constexpr std::size_t kMaxDestinationLength = 64;

  enum class StartupState { Launching, Initialised, Failed };

  // A delegate over `runtime` (which must outlive it) and the app's plug-in `registry`, posting and
  // hearing its notifications on `center`, its observers delivered on `loop`: main() gives the app's
  // environment's centre and loop. Null: the process's registry, loop and default centre. The
  // registry, loop and centre must outlive the delegate.
  explicit AppDelegate(HybridRuntime& runtime = HybridRuntime::shared(), PluginRegistry* registry = nullptr,
                       MainLoop* loop = nullptr, NotificationCenter* center = nullptr);
  // Removes every observer it registered.
  ~AppDelegate() override;

  // Start-up: splash screen, runtime initialisation, the one-shot "HRInitSuccess" launch observer.
  // Answers YES at once. The observer launches only once the runtime has reported success: an
  // "HRInitSuccess" posted before that (the foreground relay's) or after a failure leaves it waiting,
  // so after a failure the web content never loads.
  bool applicationDidFinishLaunchingWithOptions(Application& application, const Value& launchOptions) override;
  // Registers the one-shot relay from "OpenURLCompleted" to "HRInitSuccess".
  void applicationWillEnterForeground(Application& application) override;
  void applicationWillResignActive(Application&) override {}
  void applicationDidEnterBackground(Application&) override {}
  void applicationDidBecomeActive(Application&) override {}
  void applicationWillTerminate(Application&) override {}

  // Custom-scheme deep link: YES when an action was sent, else NO. Replaces the shell's handler (the
  // shell's open-URL notification is not posted for these links).
  bool applicationOpenURLOptions(Application& application, const URL& url, const Value& options) override;
  // The older URL entry and its relay: NO for a missing URL, else YES.
  bool applicationOpenURLSourceApplicationAnnotation(Application& application, const std::optional<URL>& url,
                                                     const std::string& sourceApplication,
                                                     const Value& annotation) override;
  // Universal link: YES when the action "link" was sent; the restoration handler is never called.
  bool applicationContinueUserActivityRestorationHandler(Application& application, const UserActivity& activity,
                                                         const RestorationHandler& restorationHandler) override;
  // Same steps and answer as applicationOpenURLOptions, for its URL argument.
  bool thisApplicationOptions(Application& application, const URL& url, const std::string& sourceApplication,
                              const Value& annotation);
  // Response caching is never wanted: always nullopt.
  std::optional<Value> connectionWillCacheResponse(const Value& cachedResponse) const;

  // The runtime's initialisation result (main loop, once).
  void runtimeInitializationDidComplete(const RuntimeResult& result) override;
  // Shows the start-up failure alert: title "ERROR", the runtime's message, one button "OK".
  void hrInitDidFailWithResult(const RuntimeResult& result);

  StartupState startupState() const { return state_; }
  // True after a failed initialisation (state Failed).
  bool didFailToLaunch() const override { return state_ == StartupState::Failed; }

  // Deep-link helpers (category zelpush).
  // YES when the whole `text` matches `regex` (ICU syntax); NO when it does not or `regex` is invalid.
  static bool validateStr(const std::string& text, const std::string& regex);
  // The value of the first item named exactly `name`; nullopt when there is none or it has no value.
  static std::optional<std::string> valueForKey(const std::string& name, const std::vector<QueryItem>& queryItems);
  // Capture group 1 of the first match of `regex` in `text`, case-insensitive; the empty text when there
  // is no match or `regex` does not compile.
  static std::string findMatchForRegExInString(const std::string& regex, const std::string& text);
  // What follows the first "toState=" (any case) up to the next "&"; the empty text when none.
  static std::string getToStateFrom(const std::string& text);
  // The parameters after the first "?": pieces split at "&", each kept when it splits at "=" into exactly
  // two parts, the value percent-encoded; a later key replaces an earlier one.
  static Value getQueryParamsFromPath(const std::string& text);
  static std::string getToEntryPointFrom(const std::string& text);
  static std::string getEncodedQueryParamsFrom(const std::string& text);
  // Percent-encodes the characters ! * ' ( ) ; : @ & = + $ , / ? % # [ ], space, double quote and every
  // byte outside ASCII, with upper-case hex digits.
  static std::string encodeParameterValue(const std::string& value);
  // Sends `action` with `data` through the runtime's action channel.
  void sendMessageToJs(const std::string& action, const Value& data);

  // Push notifications (category notification).
  // Keeps the token's text (stringFromDeviceToken) as the marketing bridge's device token.
  void applicationDidRegisterForRemoteNotificationsWithDeviceToken(Application& application,
                                                                   const Bytes& deviceToken) override;
  // Logs "Registration Failure for Push: <localized description>"; the bridge's token is left as it is.
  void applicationDidFailToRegisterForRemoteNotificationsWithError(Application& application,
                                                                   const Error& error) override;
  // Logs "Will present notification: <notification>" and presents with badge, sound and alert (7).
  // Only reached where the delegate is made the notification centre's delegate, which the app never does.
  void userNotificationCenterWillPresentNotification(const Value& notification, PresentationHandler completion) override;
  // Two lower-case hex digits per byte, in byte order; nullopt for no bytes.
  static std::optional<std::string> stringFromDeviceToken(const Bytes& deviceToken);
  // The marketing bridge, whatever the name: the one given to setMarketingBridge(), else the one the
  // registry's "MarketingPlugin" answers (the shell's); null when it answers none.
  std::shared_ptr<MarketingPlugin> getCommandInstance(const std::string& name) const;
  void setMarketingBridge(std::shared_ptr<MarketingPlugin> bridge) { marketingBridge_ = std::move(bridge); }

  // Whether a deep link may use `destination` as an action name: 1 to 64 characters among letters,
  // digits, '_', '.', '-', and not a name that native code sends itself ("destroyCollection" and the
  // names reserved on the action channel). `*why` gets the reason for a refusal.
  bool isAcceptableDestination(const std::optional<std::string>& destination, std::string* why) const;

 private:
  void addOneShotObserver(const std::string& name, std::function<void()> onFire);
  void removeToken(NotificationCenter::Token token);
  bool openCustomSchemeURL(const URL& url);

  HybridRuntime& runtime_;
  PluginRegistry& registry_;
  MainLoop& loop_;
  NotificationCenter& center_;
  Application* application_ = nullptr;
  StartupState state_ = StartupState::Launching;
  bool launched_ = false;
  std::vector<NotificationCenter::Token> tokens_;
  std::shared_ptr<MarketingPlugin> marketingBridge_;
};

}  // namespace qv
