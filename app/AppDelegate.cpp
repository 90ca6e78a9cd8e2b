/*
 * Drives start-up through notifications on the delegate's centre. Launch registers an observer on
 * "HRInitSuccess"; the runtime's completion sets state_ and posts that notification; the observer
 * builds the main view controller only when the state is Initialised. Every observer token goes
 * into tokens_ so the destructor can remove whatever is still registered, and one-shot observers
 * remove themselves when they fire.
 */
#include "app/AppDelegate.h"

#include "app/MainViewController.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "platform/shell/PluginRegistry.h"

#include <algorithm>

namespace qv {

AppDelegate::AppDelegate(HybridRuntime& runtime, PluginRegistry* registry, MainLoop* loop, NotificationCenter* center)
    : runtime_(runtime),
      registry_(registry ? *registry : PluginRegistry::shared()),
      loop_(loop ? *loop : MainLoop::main()),
      center_(center ? *center : NotificationCenter::defaultCenter()) {}

AppDelegate::~AppDelegate() {
  for (NotificationCenter::Token token : tokens_) center_.removeObserver(token);
}

void AppDelegate::removeToken(NotificationCenter::Token token) {
  center_.removeObserver(token);
  // Erase-remove drops every copy of the token, so an observer that removed itself is not removed
  // again by the destructor.
  tokens_.erase(std::remove(tokens_.begin(), tokens_.end(), token), tokens_.end());
}

void AppDelegate::addOneShotObserver(const std::string& name, std::function<void()> onFire) {
  // The token is shared with the closure because addObserver returns it only after the closure
  // exists. The closure reads *token when it fires, and by then it holds the real value.
  auto token = std::make_shared<NotificationCenter::Token>(0);
  *token = center_.addObserver(
      name, &loop_, [this, token, onFire = std::move(onFire)](const Notification&) {
        removeToken(*token);
        onFire();
      });
  tokens_.push_back(*token);
}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(Application& application, const Value& launchOptions) {
  application_ = &application;
  // When the splash plug-in is registered, the runtime's own splash is not shown.
  if (!registry_.contains(kSplashScreenPluginClass)) runtime_.showSplashScreen();
  runtime_.initializeWebResources(this);

  auto token = std::make_shared<NotificationCenter::Token>(0);
  *token = center_.addObserver(
      kInitSuccessNotification, &loop_, [this, token, &application, launchOptions](const Notification&) {
        // The foreground relay posts "HRInitSuccess" too, whatever the runtime said: only the runtime's
        // success may launch, so any other post leaves the observer in place for it.
        if (state_ != StartupState::Initialised) return;
        // The observer removes itself, so a later "HRInitSuccess" creates nothing; the flag also covers
        // a second post that was already queued when the first ran.
        removeToken(*token);
        if (launched_) return;
        launched_ = true;
        auto controller = std::make_shared<MainViewController>();
        setViewController(controller);
        controller->setStartPage(runtime_.mainHtmlFilePath());
        // The shell's launch runs last, after the controller is set and pointed at the start page.
        ShellAppDelegate::applicationDidFinishLaunchingWithOptions(application, launchOptions);
      });
  tokens_.push_back(*token);
  return true;
}

void AppDelegate::runtimeInitializationDidComplete(const RuntimeResult& result) {
  // Only status 0 counts as success; any other code takes the failure path.
  if (result.statusCode == 0) {
    state_ = StartupState::Initialised;
    runtime_.analytics().addDeviceEventListener(DeviceEvent::Network);
    runtime_.analytics().addDeviceEventListener(DeviceEvent::Lifecycle);
    // The state is set before the post, so the launch observer sees Initialised when this
    // notification reaches it.
    center_.post(kInitSuccessNotification);
  } else {
    hrInitDidFailWithResult(result);
  }
}

void AppDelegate::hrInitDidFailWithResult(const RuntimeResult& result) {
  state_ = StartupState::Failed;
  // Falls back to the shared application when the failure arrives before launch has recorded one.
  Application& application = application_ ? *application_ : Application::shared();
  application.showAlert(Alert{"ERROR", result.message, {"OK"}});
}

void AppDelegate::applicationWillEnterForeground(Application&) {
  // Each entry into the foreground adds another relay, and one "OpenURLCompleted" post fires every
  // relay waiting at that moment.
  addOneShotObserver(kOpenURLCompletedNotification,
                     [this] { center_.post(kInitSuccessNotification); });
}

bool AppDelegate::applicationOpenURLSourceApplicationAnnotation(Application&, const std::optional<URL>& url,
                                                                const std::string&, const Value&) {
  if (!url) return false;
  std::string text = url->absoluteString();
  // The link text is copied into the closure, so the closure does not refer to the caller's URL.
  addOneShotObserver(kInitSuccessNotification, [this, text] {
    center_.post(kPluginHandleOpenURLNotification, text);
  });
  // Posted after the observer above is registered. A waiting foreground relay turns this post into
  // "HRInitSuccess", which fires that observer and forwards the link text.
  center_.post(kOpenURLCompletedNotification);
  return true;
}

std::optional<Value> AppDelegate::connectionWillCacheResponse(const Value&) const { return std::nullopt; }

}  // namespace qv
