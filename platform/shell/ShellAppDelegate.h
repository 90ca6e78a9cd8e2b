#pragma once
// The shell's application-delegate base. It owns the window and the main view controller; its launch
// method builds the window around that controller. Subclasses override the entries they handle.
// Every entry is called on the main thread.

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/shell/Application.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class WebViewController;
class Window;

class ShellAppDelegate {
 public:
  // Posted with the URL text as the object when the shell hands a URL to its plug-ins.
  static constexpr const char* kPluginHandleOpenURLNotification = "PluginHandleOpenURL";

  using RestorationHandler = std::function<void(const Value& restorableObjects)>;

  ShellAppDelegate() = default;
  virtual ~ShellAppDelegate() = default;
  ShellAppDelegate(const ShellAppDelegate&) = delete;
  ShellAppDelegate& operator=(const ShellAppDelegate&) = delete;

  std::shared_ptr<Window> window() const { return window_; }
  void setWindow(std::shared_ptr<Window> window) { window_ = std::move(window); }
  std::shared_ptr<WebViewController> viewController() const { return viewController_; }
  void setViewController(std::shared_ptr<WebViewController> controller) { viewController_ = std::move(controller); }

  // The shell's launch: a window of the screen's bounds with autoresizing subviews, the view controller
  // (a plain WebViewController when none is set) as its root, made key and visible, which loads the web
  // content. Answers YES.
  virtual bool applicationDidFinishLaunchingWithOptions(Application& application, const Value& launchOptions);

  // True once the start-up has failed for good: the web content will never load in this process. A host
  // ends with a non-zero exit code then. The shell's own launch cannot fail: false.
  virtual bool didFailToLaunch() const { return false; }

  virtual void applicationWillResignActive(Application&) {}
  virtual void applicationDidEnterBackground(Application&) {}
  virtual void applicationWillEnterForeground(Application&) {}
  virtual void applicationDidBecomeActive(Application&) {}
  virtual void applicationWillTerminate(Application&) {}

  // A URL handed to the app: posts kPluginHandleOpenURLNotification with the URL and answers YES.
  virtual bool applicationOpenURLOptions(Application& application, const URL& url, const Value& options);
  // The older URL entry: as above; NO for a missing URL.
  virtual bool applicationOpenURLSourceApplicationAnnotation(Application& application,
                                                             const std::optional<URL>& url,
                                                             const std::string& sourceApplication,
                                                             const Value& annotation);
  // A user activity: NO (the shell handles none).
  virtual bool applicationContinueUserActivityRestorationHandler(Application& application,
                                                                 const UserActivity& activity,
                                                                 const RestorationHandler& restorationHandler);

 private:
  std::shared_ptr<Window> window_;
  std::shared_ptr<WebViewController> viewController_;
};

}  // namespace qv
