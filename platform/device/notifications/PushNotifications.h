#pragma once
// Push notifications of the device: permission to notify the user, registration with the push
// service for a device token, and the two delegates the system talks to.
//
// There is no push service on this platform. The stand-in issues the device token itself (by default
// 32 random bytes, new for every registrar, as a fresh installation would get) and hands it, or the
// registration's failure, to the application delegate the way the system does: later, on the main
// loop, through RemoteNotificationDelegate, which the application delegate implements. Whether the
// user grants permission is decided by Options::decideAuthorization (granted when unset: a headless
// session has nobody to ask).

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <optional>

namespace qv {

class Application;
class MainLoop;
class SerialQueue;

// What a notification may do to get the user's attention: the system's bit values.
enum NotificationOption : unsigned {
  kNotificationBadge = 1,
  kNotificationSound = 2,
  kNotificationAlert = 4,
};

// The application delegate's side of remote-notification registration. Called on the main thread.
class RemoteNotificationDelegate {
 public:
  virtual ~RemoteNotificationDelegate() = default;
  // The push service's token for this installation (never empty).
  virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(Application& application,
                                                                           const Bytes& deviceToken) = 0;
  virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(Application& application,
                                                                           const Error& error) = 0;
};

// The delegate of the user-notification centre: asked how to show a notification that arrives while
// the app is in front. Main thread.
class UserNotificationCenterDelegate {
 public:
  using PresentationHandler = std::function<void(unsigned presentationOptions)>;
  virtual ~UserNotificationCenterDelegate() = default;
  // Calls `completion` once with the NotificationOption bits to present with. The default presents
  // nothing (0), as the system does for a delegate that does not answer.
  virtual void userNotificationCenterWillPresentNotification(const Value& /*notification*/,
                                                             PresentationHandler completion) {
    completion(0);
  }
};

class PushNotifications {
 public:
  // The error domain of a failed registration.
  static constexpr const char* kErrorDomain = "PushNotificationsErrorDomain";

  struct Options {
    // Where registration results are delivered; null: MainLoop::main(). Must outlive the registrar.
    MainLoop* mainLoop = nullptr;
    // Whose delegate hears of a registration; null: Application::shared(). Must outlive the registrar.
    Application* application = nullptr;
    // Issues the device token, or answers nullopt and fills *error when registration fails. Called on
    // the main loop. Unset: 32 random bytes, the same for every registration of this registrar.
    std::function<std::optional<Bytes>(Error* error)> issueToken;
    // The user's answer to a permission request for `options`: true when granted; may fill *error.
    // Called on the registrar's own queue. Unset: granted.
    std::function<bool(unsigned options, std::optional<Error>* error)> decideAuthorization;
  };

  // The process's registrar, with default options.
  static PushNotifications& shared();

  PushNotifications();
  explicit PushNotifications(Options options);
  // Waits for permission requests still on its queue. Registration results already posted to the main
  // loop are dropped when they run after this. Main thread (the results run there).
  ~PushNotifications();
  PushNotifications(const PushNotifications&) = delete;
  PushNotifications& operator=(const PushNotifications&) = delete;

  // Records the notification types the app will use (NotificationOption bits). Any thread.
  void registerUserNotificationSettings(unsigned types);
  unsigned userNotificationTypes() const;

  // Asks for a device token. Returns at once; the application delegate is told on the main loop, once
  // per call, with the token or with an Error of kErrorDomain. Any thread.
  void registerForRemoteNotifications();
  // Stops the delivery of remote notifications; a token delivered earlier is void. Any thread.
  void unregisterForRemoteNotifications();
  // True between a successful registration and an unregistration.
  bool isRegisteredForRemoteNotifications() const;

  // Asks the user for permission to notify with `options`. `completion` runs once, on the registrar's
  // own queue (never the caller's thread, never the main loop), with the answer and the error the
  // decision reported, if any. Any thread.
  void requestAuthorization(unsigned options, std::function<void(bool granted, std::optional<Error> error)> completion);

  // The user-notification centre's delegate; not owned (a weak reference). Any thread.
  void setCenterDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate);
  std::shared_ptr<UserNotificationCenterDelegate> centerDelegate() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<SerialQueue> queue_;
};

}  // namespace qv
