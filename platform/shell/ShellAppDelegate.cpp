/*
 * At launch, builds a window of the screen's bounds with the web view controller as its root. Both
 * URL entries forward the URL text to plug-ins as a notification on the default center. User
 * activities are declined.
 */
#include "platform/shell/ShellAppDelegate.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/shell/View.h"
#include "platform/shell/WebViewController.h"

namespace qv {

bool ShellAppDelegate::applicationDidFinishLaunchingWithOptions(Application& application, const Value&) {
  auto window = std::make_shared<Window>(Screen::mainBounds());
  window->setAutoresizesSubviews(true);
  // A controller set through setViewController before launch is kept; a plain WebViewController is
  // made only when none is set.
  if (!viewController_) viewController_ = std::make_shared<WebViewController>();
  // The controller gets the application before it becomes root and the window is shown, since
  // showing the window starts loading the web content.
  viewController_->setApplication(application);
  window->setRootViewController(viewController_);
  // The window is stored before it is shown, so window() already answers it while the content
  // loads.
  window_ = window;
  window->makeKeyAndVisible();
  return true;
}

bool ShellAppDelegate::applicationOpenURLOptions(Application&, const URL& url, const Value&) {
  // The notification carries the URL's absolute string as its object, not the URL itself.
  NotificationCenter::defaultCenter().post(kPluginHandleOpenURLNotification, url.absoluteString());
  return true;
}

bool ShellAppDelegate::applicationOpenURLSourceApplicationAnnotation(Application&, const std::optional<URL>& url,
                                                                     const std::string&, const Value&) {
  // A missing URL answers false and posts nothing.
  if (!url) return false;
  NotificationCenter::defaultCenter().post(kPluginHandleOpenURLNotification, url->absoluteString());
  return true;
}

bool ShellAppDelegate::applicationContinueUserActivityRestorationHandler(Application&, const UserActivity&,
                                                                         const RestorationHandler&) {
  return false;
}

}  // namespace qv
