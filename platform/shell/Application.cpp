/*
 * Holds the process-wide application object and routes life-cycle events through it. Each event
 * sets the atomic state, calls the delegate, then posts its notification. The mutex guards only
 * the delegate pointer and the alert list; host, state and refresh status are atomics read without
 * it. Every delegate use goes through delegate(), which copies the shared pointer under the lock.
 * The callback therefore runs unlocked, and a concurrent setDelegate or reset cannot destroy the
 * delegate mid-call.
 */
#include "platform/shell/Application.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/shell/ShellAppDelegate.h"
#include "platform/shell/View.h"

namespace qv {

Application& Application::shared() {
  // The object is allocated once and never deleted, so it outlives static destruction at exit. The
  // function-local static makes first creation thread-safe.
  static Application* application = new Application();
  return *application;
}

std::shared_ptr<ShellAppDelegate> Application::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void Application::setDelegate(std::shared_ptr<ShellAppDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void Application::showAlert(const Alert& alert) {
  {
    std::lock_guard lock(mutex_);
    alerts_.push_back(alert);
  }
  if (ApplicationHost* h = host()) {
    h->presentAlert(alert);
  } else {
    DeviceLog::write("Alert: " + alert.title + ": " + alert.message);
  }
}

std::vector<Alert> Application::shownAlerts() const {
  std::lock_guard lock(mutex_);
  return alerts_;
}

std::shared_ptr<Window> Application::keyWindow() const {
  auto d = delegate();
  if (!d) return nullptr;
  auto window = d->window();
  // A window that exists but is not key gives null, the same as having no delegate.
  return window && window->isKeyWindow() ? window : nullptr;
}

bool Application::finishLaunching(const Value& launchOptions) {
  bool answer = true;
  // Without a delegate, launching still answers true, and the notification is posted either way.
  if (auto d = delegate()) answer = d->applicationDidFinishLaunchingWithOptions(*this, launchOptions);
  NotificationCenter::defaultCenter().post(kDidFinishLaunchingNotification);
  return answer;
}

void Application::willResignActive() {
  setApplicationState(ApplicationState::Inactive);
  if (auto d = delegate()) d->applicationWillResignActive(*this);
  NotificationCenter::defaultCenter().post(kWillResignActiveNotification);
}

void Application::didEnterBackground() {
  setApplicationState(ApplicationState::Background);
  if (auto d = delegate()) d->applicationDidEnterBackground(*this);
  NotificationCenter::defaultCenter().post(kDidEnterBackgroundNotification);
}

void Application::willEnterForeground() {
  // Returning from the background passes through Inactive; didBecomeActive then sets Active.
  setApplicationState(ApplicationState::Inactive);
  if (auto d = delegate()) d->applicationWillEnterForeground(*this);
  NotificationCenter::defaultCenter().post(kWillEnterForegroundNotification);
}

void Application::didBecomeActive() {
  setApplicationState(ApplicationState::Active);
  if (auto d = delegate()) d->applicationDidBecomeActive(*this);
  NotificationCenter::defaultCenter().post(kDidBecomeActiveNotification);
}

void Application::willTerminate() {
  if (auto d = delegate()) d->applicationWillTerminate(*this);
  NotificationCenter::defaultCenter().post(kWillTerminateNotification);
}

bool Application::openURL(const URL& url, const Value& options) {
  auto d = delegate();
  return d ? d->applicationOpenURLOptions(*this, url, options) : false;
}

bool Application::openURLLegacy(const std::optional<URL>& url, const std::string& sourceApplication,
                                const Value& annotation) {
  auto d = delegate();
  return d ? d->applicationOpenURLSourceApplicationAnnotation(*this, url, sourceApplication, annotation) : false;
}

bool Application::continueUserActivity(const UserActivity& activity) {
  auto d = delegate();
  // The restoration handler is empty, so anything the delegate hands it is discarded.
  return d ? d->applicationContinueUserActivityRestorationHandler(*this, activity, [](const Value&) {}) : false;
}

void Application::reset() {
  // The old delegate is swapped out under the lock but released when old goes out of scope, after
  // the lock is gone, so its destructor runs unlocked.
  std::shared_ptr<ShellAppDelegate> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(delegate_);
    alerts_.clear();
  }
  host_.store(nullptr);
  state_.store(ApplicationState::Active);
  refresh_.store(BackgroundRefreshStatus::Available);
}

}  // namespace qv
