#pragma once
// The application object: its delegate, its life-cycle state, alerts, and the host that stands in for
// the screen (web view, alert presentation).
//
// Life-cycle calls come from the host on the main thread; the application updates its state, calls the
// delegate and posts the matching notification on the default centre (without an object), so that
// plug-ins can observe it.

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class ShellAppDelegate;
class WebView;
class WebViewController;
class Window;

// Numbers as the platform reports them ("Unknown app state: %d" prints them).
enum class ApplicationState : int { Active = 0, Inactive = 1, Background = 2 };
enum class BackgroundRefreshStatus : int { Restricted = 0, Denied = 1, Available = 2 };

struct Alert {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
};

// A user activity handed over by the system; deep links arrive as web-browsing activities.
struct UserActivity {
  static constexpr const char* kTypeBrowsingWeb = "browsing-web";
  std::string activityType = kTypeBrowsingWeb;
  std::optional<URL> webpageURL;
  Value userInfo;
};

// What a host (headless JSON lines, a window) provides to the app.
class ApplicationHost {
 public:
  virtual ~ApplicationHost() = default;
  // The web view for a controller that is loading its view; nullptr for the shell's recording stand-in.
  virtual std::unique_ptr<WebView> makeWebView(WebViewController& controller) = 0;
  // Shows an alert. Main thread.
  virtual void presentAlert(const Alert& alert) = 0;
};

class Application {
 public:
  // Notification names posted on the default centre.
  static constexpr const char* kDidFinishLaunchingNotification = "ApplicationDidFinishLaunching";
  static constexpr const char* kWillEnterForegroundNotification = "ApplicationWillEnterForeground";
  static constexpr const char* kDidBecomeActiveNotification = "ApplicationDidBecomeActive";
  static constexpr const char* kWillResignActiveNotification = "ApplicationWillResignActive";
  static constexpr const char* kDidEnterBackgroundNotification = "ApplicationDidEnterBackground";
  static constexpr const char* kWillTerminateNotification = "ApplicationWillTerminate";

  // The process's application object, created on first use (state Active, no delegate, no host).
  static Application& shared();

  std::shared_ptr<ShellAppDelegate> delegate() const;
  void setDelegate(std::shared_ptr<ShellAppDelegate> delegate);
  // The host is not owned; it must outlive its use. Null detaches.
  ApplicationHost* host() const { return host_.load(); }
  void setHost(ApplicationHost* host) { host_.store(host); }

  ApplicationState applicationState() const { return state_.load(); }
  void setApplicationState(ApplicationState state) { state_.store(state); }
  BackgroundRefreshStatus backgroundRefreshStatus() const { return refresh_.load(); }
  void setBackgroundRefreshStatus(BackgroundRefreshStatus status) { refresh_.store(status); }

  // Shows `alert` through the host (logged when there is none). Any thread; presented on the caller's.
  void showAlert(const Alert& alert);
  // Alerts shown so far (newest last), for tests and hosts that list them.
  std::vector<Alert> shownAlerts() const;

  // The delegate's window when it has been made key, else null.
  std::shared_ptr<Window> keyWindow() const;

  // Life cycle, driven by the host on the main thread. Each forwards to the delegate (when there is one)
  // and posts its notification.
  bool finishLaunching(const Value& launchOptions);
  void willResignActive();
  void didEnterBackground();
  void willEnterForeground();
  void didBecomeActive();
  void willTerminate();
  // A URL handed to the app (custom-scheme deep link); the delegate's answer, NO without a delegate.
  bool openURL(const URL& url, const Value& options);
  // The older entry with a source application and annotation.
  bool openURLLegacy(const std::optional<URL>& url, const std::string& sourceApplication, const Value& annotation);
  // A user activity (universal link); the delegate's answer, NO without a delegate.
  bool continueUserActivity(const UserActivity& activity);

  // Back to the first-use state (tests).
  void reset();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ShellAppDelegate> delegate_;
  std::vector<Alert> alerts_;
  std::atomic<ApplicationHost*> host_{nullptr};
  std::atomic<ApplicationState> state_{ApplicationState::Active};
  std::atomic<BackgroundRefreshStatus> refresh_{BackgroundRefreshStatus::Available};
};

}  // namespace qv
