#pragma once
// The marketing bridge: the web content's door to the marketing service (MarketingService) and to push
// registration (PushNotifications).
//
// One instance serves the app: its registration makes it on first use (safely across threads) from
// the app's environment and answers it every time, so the shell's instance and the application
// delegate's getCommandInstance() are the same object. Tests make their own with Options.
//
// Actions (arguments by position; "nil" means null or missing). Answers go to the call's callback
// id, never with keep-callback; where "no answer" is written the callback is never called.
//   start [flag]        on the shell's background queue: setup(flag is not nil), then the service's
//                       start. Status 1 without a message once the service's start handler runs,
//                       whether or not the service started. A call without arguments counts as nil
//                       (production).
//   track event [params] one argument: tracks the event. Two or more with a dictionary second:
//                       tracks the event with those parameters. Either way status 1 without a
//                       message. Otherwise nothing is tracked and the answer is status 0 with null.
//   registerPush        keeps the callback id; records the notification types badge, sound and alert,
//                       registers for a device token, and asks the user's permission for the same
//                       three (a grant registers again; an error is logged). No answer: the token
//                       reaches deviceToken() through the application delegate.
//   unregisterPush      keeps the callback id; unregisters from remote notifications. No answer.
//   getRegistrationId   status 1 with deviceToken() (null before any registration).
//   registerNotification status 1 with lastNotification() (null: nothing in the app sets it).
//   advanceTo state info params          the service's advanceTo with the three as given. No answer.
//   setUserAttributes attributes         as given. No answer.
//   setUserId id [attributes]            attributes {} when missing. No answer.
//   forceContentUpdate                   No answer.
//   define name type data                defines a variable of the kind the type word names (below).
//                                        No answer.
//   getVariable name    reads the variable cache from the user defaults (as it is before the content
//                       update this call asks for), then status 1 with the named variable's
//                       description text, or kVariableNotFoundText when it is absent, null, empty or
//                       "(null)", or kNoVariablesText when there is no cache or it does not unseal.
//   getDeviceId         status 1 with the service's device id.
// An exception inside an action goes to the service's internal-error log; an action that answers then
// answers status 9 with {"error": reason}, the others stay silent. start's background work is outside
// that guard (it raises nothing).
//
// Type words of define (exactly as written; any other word defines nothing). Numbers are read from a
// number, a boolean (0 or 1), a text (its leading decimal number, as text-to-number conversions read
// it) or nil (0); other kinds raise. Integer kinds narrower than 64 bits keep the low bits of the
// 64-bit value, with wrap-around:
//   nil (untyped, no default), int (32 bits), short (16), char (8), unsignedchar (8, unsigned),
//   unsignedshort (16, unsigned), integer / long / longlong (64), unsignedlong / unsignedlonglong
//   (64, unsigned; a negative value wraps), float (single precision), double / cgfloat, bool (a number
//   is true when not zero; a text by the system's text rule), numnber or number (single precision),
//   string / file / dictionary / array (the data as given), color (below).
// Colour: the data text, less one leading "#", is read as one hexadecimal number the way the C
// library's unsigned base-16 conversion reads it (leading blanks, a sign, an optional 0x; reading
// stops at the first other character; overflow gives the largest value). With L the length of that
// text in UTF-16 units: for L from 1 to 4 the last three digits give red, green and blue (digit d
// stands for dd); otherwise the last six digits do. Components are single-precision fractions of 255;
// the default is {"red", "green", "blue", "alpha": 1}.
//
// The launch hook (finishLaunching, on the application's launch-finished notification, registered by
// pluginInitialize) becomes the notification centre's delegate and configures the service from the
// shell's preferences "debuggable", "app_id", "development_key", "production_key"; the shell creates
// plug-ins after launch, so in the app it does not run and start does the configuring.
// Keys are never logged: they are read into SecretStrings and handed to the service.
//
// Threads: actions on the main thread; start's work on the shell's background queue; its answer is
// sent from the thread the service's handler runs on (answers reach the web content on the main loop).

#include "platform/device/notifications/PushNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/marketing/MarketingService.h"
#include "platform/shell/Plugin.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class UserDefaults;

class MarketingPlugin : public Plugin,
                        public UserNotificationCenterDelegate,
                        public std::enable_shared_from_this<MarketingPlugin> {
 public:
  static constexpr const char* kWelcomeVariableName = "welcomeMessage";
  static constexpr const char* kWelcomeText = "Welcome to Quorvex Marketing!";
  static constexpr const char* kNoVariablesText = "Quorvex Marketing: no variables have been set.";
  static constexpr const char* kVariableNotFoundText = "Quorvex Marketing: variable not found.";
  // Keys of the app's information dictionary (setup) and of the shell's preferences (launch hook).
  static constexpr const char* kInfoAppIdKey = "APP_ID";
  static constexpr const char* kInfoDevelopmentKey = "DEVELOPMENT_KEY";
  static constexpr const char* kInfoProductionKey = "PRODUCTION_KEY";
  static constexpr const char* kResourcePattern = "MyResources/.*";
  static constexpr const char* kLaunchEvent = "Launch";

  struct Options {
    // The service (the app's: a RecordingMarketingService over the app's user defaults); required.
    std::shared_ptr<MarketingService> service;
    // Where the service keeps its variable cache: the app's user defaults; required.
    std::shared_ptr<UserDefaults> userDefaults;
    // Null: PushNotifications::shared(). Must outlive the plug-in.
    PushNotifications* push = nullptr;
    // The app's information dictionary; unset: Bundle::main().infoDictionary().
    std::optional<Value> infoDictionary;
    // Where the launch notification is observed; null: NotificationCenter::defaultCenter().
    NotificationCenter* notificationCenter = nullptr;
  };

  // The process's bridge: the one the app's plug-in list makes, so the shell's instance, this one and
  // the application delegate's are the same object. main() says once, before start-up, how to reach
  // it (setUpShared; false, and nothing changes, when it was said already); shared() asks on each call
  // and throws std::logic_error before set-up. Thread-safe.
  static bool setUpShared(std::function<std::shared_ptr<MarketingPlugin>()> bridge);
  static std::shared_ptr<MarketingPlugin> shared();

  // Defines the welcome variable on the service. Throws InvalidArgumentException without service or
  // userDefaults.
  explicit MarketingPlugin(Options options);
  ~MarketingPlugin() override;

  void pluginInitialize() override;

  void start(const CommandRecord& command);
  void track(const CommandRecord& command);
  void registerPush(const CommandRecord& command);
  void unregisterPush(const CommandRecord& command);
  void getRegistrationId(const CommandRecord& command);
  void registerNotification(const CommandRecord& command);
  void advanceTo(const CommandRecord& command);
  void setUserAttributes(const CommandRecord& command);
  void setUserId(const CommandRecord& command);
  void forceContentUpdate(const CommandRecord& command);
  void define(const CommandRecord& command);
  void getVariable(const CommandRecord& command);
  void getDeviceId(const CommandRecord& command);

  // Configures the service from the information dictionary: its app id and the development or
  // production key; then a background resource sync. Any thread; raises nothing.
  void setup(bool development);
  // The launch hook.
  void finishLaunching(const Notification& notification);

  // Main thread (set by the application delegate, read by getRegistrationId).
  const std::optional<std::string>& deviceToken() const { return deviceToken_; }
  void setDeviceToken(std::optional<std::string> token) { deviceToken_ = std::move(token); }
  const std::optional<std::string>& lastNotification() const { return lastNotification_; }
  const std::string& callbackId() const { return callbackId_; }
  const std::shared_ptr<MarketingVariable>& welcomeVariable() const { return welcome_; }

 private:
  // Runs `work` under the action guard; `answers` says whether the action owes an answer.
  void guarded(const CommandRecord& command, bool answers, const std::function<void()>& work);
  const Value& infoDictionary() const;
  UserDefaults& defaults() const;
  PushNotifications& push() const;
  NotificationCenter& notificationCenter() const;

  Options options_;
  std::shared_ptr<MarketingService> service_;
  std::shared_ptr<MarketingVariable> welcome_;
  std::optional<NotificationCenter::Token> launchObserver_;
  std::optional<std::string> deviceToken_;
  std::optional<std::string> lastNotification_;
  std::string callbackId_;
};

// The variable that define makes of a type word and its data (the rules above): nullopt for a word
// that names no kind. Raises InvalidArgumentException for data a numeric kind cannot read. Any thread.
struct MarketingVariableDefinition {
  MarketingVariableKind kind;
  Value defaultValue;
};
std::optional<MarketingVariableDefinition> marketingVariableDefinition(const std::string& typeWord, const Value& data);

}  // namespace qv
