/*
 * Each web action runs its work through guarded, which turns any exception into a service log
 * entry and, for actions that owe an answer, an error result. The service, the welcome variable
 * and the option overrides are fixed at construction. Apart from the launch observer, only the
 * push token, the last notification and the kept callback id can change between calls. The service
 * is configured either by start, from the information dictionary on the background queue, or by
 * the launch hook, from shell preferences; both hand keys over only as SecretStrings. A
 * process-wide bridge function, set once under a mutex, lets shared() reach the app's instance.
 */
#include "plugins/MarketingPlugin.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/Application.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace qv {

namespace {

// One mask serves both the settings registration and the permission request, so the two never ask
// for different kinds.
constexpr unsigned kAllNotificationOptions = kNotificationBadge | kNotificationSound | kNotificationAlert;

// The text under `key` of the information dictionary; empty when absent or not a text.
std::string_view infoText(const Value& info, const char* key) {
  // A non-object dictionary gives empty results instead of throwing. The returned view points into
  // `info`, so it is valid only while that value lives.
  if (!info.is_object()) return {};
  auto it = info.find(key);
  return it != info.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

// Absent values and non-text values both become empty, so a boolean true under "debuggable"
// compares unequal to "true" and selects production.
std::string plainText(const std::optional<Value>& value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The service the options name; they must also name the defaults its cache is read from.
std::shared_ptr<MarketingService> requiredService(const MarketingPlugin::Options& options) {
  // Called from the member initializer, before service_ is dereferenced to define the welcome
  // variable; userDefaults is checked here because defaults() dereferences it without a test.
  if (!options.service) throw InvalidArgumentException("MarketingPlugin: Options.service is required");
  if (!options.userDefaults) throw InvalidArgumentException("MarketingPlugin: Options.userDefaults is required");
  return options.service;
}

std::mutex sharedBridgeMutex;
std::function<std::shared_ptr<MarketingPlugin>()>& sharedBridge() {
  // A function-local static is initialized once even under concurrent first calls.
  static auto* bridge = new std::function<std::shared_ptr<MarketingPlugin>()>();  // never destroyed
  return *bridge;
}

}  // namespace

bool MarketingPlugin::setUpShared(std::function<std::shared_ptr<MarketingPlugin>()> bridge) {
  std::lock_guard lock(sharedBridgeMutex);
  // The first non-empty bridge wins: setUpShared(f) then setUpShared(g) returns true, then false,
  // and shared() keeps calling f.
  if (sharedBridge() || !bridge) return false;
  sharedBridge() = std::move(bridge);
  return true;
}

std::shared_ptr<MarketingPlugin> MarketingPlugin::shared() {
  std::function<std::shared_ptr<MarketingPlugin>()> bridge;
  {
    std::lock_guard lock(sharedBridgeMutex);
    // The bridge is copied under the lock and called outside it, so a bridge that constructs the
    // plug-in or calls shared() again cannot deadlock on the non-recursive mutex.
    bridge = sharedBridge();
  }
  if (!bridge) throw std::logic_error("The marketing bridge is not set up: main() calls MarketingPlugin::setUpShared first");
  return bridge();
}

MarketingPlugin::MarketingPlugin(Options options)
    : options_(std::move(options)),
      service_(requiredService(options_)),
      welcome_(service_->defineVariable(kWelcomeVariableName, MarketingVariableKind::String, kWelcomeText)) {
  addAction("start", &MarketingPlugin::start);
  addAction("track", &MarketingPlugin::track);
  addAction("registerPush", &MarketingPlugin::registerPush);
  addAction("unregisterPush", &MarketingPlugin::unregisterPush);
  addAction("getRegistrationId", &MarketingPlugin::getRegistrationId);
  addAction("registerNotification", &MarketingPlugin::registerNotification);
  addAction("advanceTo", &MarketingPlugin::advanceTo);
  addAction("setUserAttributes", &MarketingPlugin::setUserAttributes);
  addAction("setUserId", &MarketingPlugin::setUserId);
  addAction("forceContentUpdate", &MarketingPlugin::forceContentUpdate);
  addAction("define", &MarketingPlugin::define);
  addAction("getVariable", &MarketingPlugin::getVariable);
  addAction("getDeviceId", &MarketingPlugin::getDeviceId);
}

MarketingPlugin::~MarketingPlugin() {
  // launchObserver_ is only set once pluginInitialize has run.
  if (launchObserver_) notificationCenter().removeObserver(*launchObserver_);
}

const Value& MarketingPlugin::infoDictionary() const {
  return options_.infoDictionary ? *options_.infoDictionary : Bundle::main().infoDictionary();
}
UserDefaults& MarketingPlugin::defaults() const { return *options_.userDefaults; }
PushNotifications& MarketingPlugin::push() const { return options_.push ? *options_.push : PushNotifications::shared(); }
NotificationCenter& MarketingPlugin::notificationCenter() const {
  return options_.notificationCenter ? *options_.notificationCenter : NotificationCenter::defaultCenter();
}

void MarketingPlugin::pluginInitialize() {
  Plugin::pluginInitialize();
  // The block holds a raw this; removing the observer in the destructor keeps the centre from
  // calling finishLaunching on a destroyed plug-in.
  launchObserver_ = notificationCenter().addObserver(Application::kDidFinishLaunchingNotification, nullptr,
                                                     [this](const Notification& n) { finishLaunching(n); });
}

// On success work returns early, so the log and error answer below run only after an exception:
// what() for std::exception, "Unknown error" for anything else.
void MarketingPlugin::guarded(const CommandRecord& command, bool answers, const std::function<void()>& work) {
  std::string reason;
  try {
    work();
    return;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "Unknown error";
  }
  service_->logInternalError(reason);
  // Silent actions only log, so their callback is not called even when they fail.
  if (answers) {
    commandDelegate()->sendPluginResult(PluginResult::errorDictionary(CommandStatus::Error, reason),
                                        command.callbackId());
  }
}

void MarketingPlugin::setup(bool development) {
  const Value& info = infoDictionary();
  // The development flag selects which key is read; the other key is never touched.
  SecretString key(infoText(info, development ? kInfoDevelopmentKey : kInfoProductionKey));
  service_->setAppId(std::string(infoText(info, kInfoAppIdKey)), key, development);
  service_->syncResourcesAsync();
}

void MarketingPlugin::finishLaunching(const Notification&) {
  push().setCenterDelegate(weak_from_this());
  CommandDelegate* delegate = commandDelegate();
  // The delegate may be null here; every preference then reads as absent, giving an empty app id,
  // an empty key and production mode.
  auto preference = [delegate](const char* key) {
    return delegate ? delegate->preference(key) : std::optional<Value>();
  };
  const bool debuggable = plainText(preference("debuggable")) == "true";
  const std::string appId = plainText(preference("app_id"));
  // Only the chosen mode's key is read, so a debuggable launch never reads production_key.
  std::optional<Value> keyValue = preference(debuggable ? "development_key" : "production_key");
  SecretString key(keyValue && keyValue->is_string() ? keyValue->get_ref<const std::string&>() : std::string_view());
  DeviceLog::write(debuggable ? "------ DEV MODE ------:" : "------ PROD MODE ------:");
  service_->setAppId(appId, key, debuggable);

  service_->syncResourcePaths({kResourcePattern}, {}, true);
  service_->trackInAppPurchases();
  // The service keeps the block, so the block must not keep the service.
  service_->onVariablesChanged([service = std::weak_ptr<MarketingService>(service_), welcome = welcome_] {
    // Each variables change logs the welcome text and tracks the launch event once, so three
    // changes track three launches.
    auto live = service.lock();
    if (!live) return;
    DeviceLog::write("Marketing: " + welcome->stringValue());
    live->track(kLaunchEvent);
  });
}

void MarketingPlugin::start(const CommandRecord& command) {
  // A call without arguments counts as nil: production.
  const bool development = !command.argumentAtIndex(0, nullptr).is_null();
  CommandDelegate* delegate = commandDelegate();
  // Captures this and the delegate as raw pointers; both must stay valid until the service's start
  // handler has run.
  delegate->runInBackground([this, delegate, development, callbackId = command.callbackId()] {
    setup(development);
    // The handler may run on any thread; the shell delivers the answer on the main loop.
    service_->start([delegate, callbackId](bool) { delegate->sendPluginResult(PluginResult::ok(), callbackId); });
  });
}

void MarketingPlugin::track(const CommandRecord& command) {
  guarded(command, true, [&] {
    // Sent unchanged when neither branch matches, for example with no arguments or with a text as
    // the second argument.
    PluginResult result;  // status 0: neither form fits
    // With two or more arguments, only the first two are read and the rest are ignored.
    if (command.argumentCount() == 1) {
      service_->track(command.argumentAtIndex(0));
      result = PluginResult::ok();
    } else if (command.argumentCount() >= 2 && command.argumentAtIndex(1).is_object()) {
      service_->track(command.argumentAtIndex(0), command.argumentAtIndex(1));
      result = PluginResult::ok();
    }
    commandDelegate()->sendPluginResult(result, command.callbackId());
  });
}

void MarketingPlugin::registerPush(const CommandRecord& command) {
  guarded(command, false, [&] {
    PushNotifications& notifications = push();
    // Registration is requested here and again after a grant, so it does not wait for the
    // permission prompt.
    notifications.registerUserNotificationSettings(kAllNotificationOptions);
    notifications.registerForRemoteNotifications();
    // Only stored, never answered; a later registerPush or unregisterPush overwrites it.
    callbackId_ = command.callbackId();
    notifications.requestAuthorization(kAllNotificationOptions,
                                       [&notifications](bool granted, std::optional<Error> error) {
                                         if (granted) notifications.registerForRemoteNotifications();
                                         if (error) {
                                           DeviceLog::write("Marketing: notification permission: " +
                                                            error->localizedDescription());
                                         }
                                       });
  });
}

void MarketingPlugin::unregisterPush(const CommandRecord& command) {
  guarded(command, false, [&] {
    callbackId_ = command.callbackId();
    push().unregisterForRemoteNotifications();
  });
}

void MarketingPlugin::getRegistrationId(const CommandRecord& command) {
  guarded(command, true, [&] {
    // An unset token is sent as a null value, not as an empty text.
    Value token = deviceToken_ ? Value(*deviceToken_) : Value();
    commandDelegate()->sendPluginResult(PluginResult::ok(std::move(token)), command.callbackId());
  });
}

void MarketingPlugin::registerNotification(const CommandRecord& command) {
  guarded(command, true, [&] {
    Value text = lastNotification_ ? Value(*lastNotification_) : Value();
    commandDelegate()->sendPluginResult(PluginResult::ok(std::move(text)), command.callbackId());
  });
}

void MarketingPlugin::advanceTo(const CommandRecord& command) {
  guarded(command, false, [&] {
    // Missing arguments are passed as null, so the service always receives three values.
    service_->advanceTo(command.argumentAtIndex(0, nullptr), command.argumentAtIndex(1, nullptr),
                        command.argumentAtIndex(2, nullptr));
  });
}

void MarketingPlugin::setUserAttributes(const CommandRecord& command) {
  guarded(command, false, [&] { service_->setUserAttributes(command.argumentAtIndex(0, nullptr)); });
}

void MarketingPlugin::setUserId(const CommandRecord& command) {
  guarded(command, false, [&] {
    // A missing id becomes null and missing attributes an empty object.
    service_->setUserId(command.argumentAtIndex(0, nullptr), command.argumentAtIndex(1, Value::object()));
  });
}

void MarketingPlugin::forceContentUpdate(const CommandRecord& command) {
  guarded(command, false, [&] { service_->forceContentUpdate(); });
}

void MarketingPlugin::define(const CommandRecord& command) {
  guarded(command, false, [&] {
    const Value type = command.argumentAtIndex(1, nullptr);
    // A missing or non-text type word defines nothing and, being a silent action, sends nothing.
    if (!type.is_string()) return;
    auto definition = marketingVariableDefinition(type.get<std::string>(), command.argumentAtIndex(2, nullptr));
    // nullopt means the word names no kind; data a numeric kind cannot read throws instead and
    // ends in guarded's log.
    if (!definition) return;
    service_->defineVariable(command.argumentAtIndex(0, nullptr), definition->kind, definition->defaultValue);
  });
}

void MarketingPlugin::getVariable(const CommandRecord& command) {
  guarded(command, true, [&] {
    const Value name = command.argumentAtIndex(0, nullptr);
    std::optional<Bytes> cache = defaults().dataForKey(MarketingService::kVariableCacheKey);
    // The answer is the cache as it was before this update arrives.
    service_->forceContentUpdate();
    // Missing stored data and a failed decrypt both give nullopt and the kNoVariablesText answer,
    // not an error.
    std::optional<std::string> archive = cache ? service_->decryptVariableCache(*cache) : std::nullopt;
    if (!archive) {
      commandDelegate()->sendPluginResult(PluginResult::ok(kNoVariablesText), command.callbackId());
      return;
    }
    Value root;
    // An archive that is not JSON, not an object, or lacks an object under the cache key throws,
    // and guarded answers status 9 with that reason.
    if (!parseJSON(*archive, &root) || !root.is_object() || !root.contains(MarketingService::kVariableCacheKey) ||
        !root[MarketingService::kVariableCacheKey].is_object()) {
      throw InvalidArgumentException("The variable cache holds no variables dictionary.");
    }
    const Value& variables = root[MarketingService::kVariableCacheKey];
    std::string text;
    if (name.is_string()) {
      auto entry = variables.find(name.get<std::string>());
      // An entry that is present but null counts as missing, and a non-text name leaves the text
      // empty.
      if (entry != variables.end() && !entry->is_null()) text = describe(*entry);
    }
    // describe may produce an empty text or "(null)"; both are answered as not found.
    if (text.empty() || text == "(null)") text = kVariableNotFoundText;
    commandDelegate()->sendPluginResult(PluginResult::ok(text), command.callbackId());
  });
}

void MarketingPlugin::getDeviceId(const CommandRecord& command) {
  guarded(command, true, [&] {
    commandDelegate()->sendPluginResult(PluginResult::ok(service_->deviceId()), command.callbackId());
  });
}

}  // namespace qv
