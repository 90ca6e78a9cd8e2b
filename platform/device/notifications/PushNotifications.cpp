/*
 * Stands in for a device's push-notification registrar. The notification types, the registration
 * flag, the default token and the centre delegate live in a mutex-guarded State, shared by pointer
 * with every block the registrar posts. Registration runs on the main loop: it asks
 * Options::issueToken, or falls back to a random token made once. It records whether a token
 * resulted and tells the application delegate when that delegate implements
 * RemoteNotificationDelegate. Permission requests run on the registrar's own serial queue. Because
 * posted blocks hold the State rather than the registrar and check alive first, a block that runs
 * after destruction simply returns.
 */
#include "platform/device/notifications/PushNotifications.h"

#include "platform/foundation/MainLoop.h"
#include "platform/foundation/SerialQueue.h"
#include "platform/shell/Application.h"
#include "platform/shell/ShellAppDelegate.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace qv {

namespace {

// A token as the push service would issue one: 32 bytes from the kernel's random source.
Bytes randomToken() {
  // getrandom may deliver fewer bytes than asked, so the loop fills the 32 bytes in pieces. It
  // retries on EINTR and throws std::system_error on any other failure.
  std::vector<std::uint8_t> bytes(32);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<std::size_t>(n);
  }
  return Bytes(std::move(bytes));
}

}  // namespace

// Shared with the blocks posted to the main loop, so that a block running after the registrar is gone
// finds `alive` false instead of a destroyed object.
struct PushNotifications::State {
  Options options;
  mutable std::mutex mutex;
  // Cleared by the destructor under the mutex; each posted registration block checks it before
  // doing anything else.
  bool alive = true;
  // Set by each registration block according to whether it got a non-empty token; cleared by
  // unregisterForRemoteNotifications().
  bool registered = false;
  unsigned types = 0;
  // Made on the first registration without issueToken and reused afterwards, so every registration
  // of this registrar reports the same token.
  std::optional<Bytes> defaultToken;
  // Held weakly so the registrar never keeps the delegate alive; centerDelegate() answers null
  // once the delegate is gone.
  std::weak_ptr<UserNotificationCenterDelegate> centerDelegate;

  // Falls back to the process-wide Application when Options names none.
  Application& application() const { return options.application ? *options.application : Application::shared(); }
};

PushNotifications& PushNotifications::shared() {
  // Lives as long as the process: its queue may still be answering while static objects are torn down.
  static auto* instance = new PushNotifications();
  return *instance;
}

PushNotifications::PushNotifications() : PushNotifications(Options{}) {}

PushNotifications::PushNotifications(Options options)
    : state_(std::make_shared<State>()), queue_(std::make_unique<SerialQueue>("push-notifications")) {
  state_->options = std::move(options);
}

PushNotifications::~PushNotifications() {
  queue_.reset();  // runs the permission requests still queued
  std::lock_guard lock(state_->mutex);
  // Cleared only after the queue has drained, so registration blocks still waiting on the main
  // loop see false and return.
  state_->alive = false;
}

void PushNotifications::registerUserNotificationSettings(unsigned types) {
  std::lock_guard lock(state_->mutex);
  state_->types = types;
}

unsigned PushNotifications::userNotificationTypes() const {
  std::lock_guard lock(state_->mutex);
  return state_->types;
}

void PushNotifications::registerForRemoteNotifications() {
  MainLoop& loop = state_->options.mainLoop ? *state_->options.mainLoop : MainLoop::main();
  // The block captures the shared State rather than this, so it stays valid if the registrar is
  // destroyed before the loop runs it.
  loop.post([state = state_] {
    std::optional<Bytes> token;
    // Prefilled so the failure path always has an error to report, even when issueToken answers
    // nullopt without filling it, or when a token turns out empty.
    Error error{kErrorDomain, 3010, {{"NSLocalizedDescription", "no push service is available"}}};
    {
      std::lock_guard lock(state->mutex);
      // Only alive is checked under the lock. The lock is released before issueToken runs, so a
      // callback that calls back into the registrar does not block on the non-recursive mutex.
      if (!state->alive) return;
    }
    if (state->options.issueToken) {
      token = state->options.issueToken(&error);
    } else {
      std::lock_guard lock(state->mutex);
      if (!state->defaultToken) state->defaultToken = randomToken();
      token = state->defaultToken;
    }
    // An empty token counts as a failure, which keeps the delegate's promise of a never-empty
    // token; the prefilled error is reported instead.
    if (token && token->empty()) token.reset();
    {
      std::lock_guard lock(state->mutex);
      state->registered = token.has_value();
    }
    Application& application = state->application();
    // Only an application delegate that also implements RemoteNotificationDelegate hears the
    // outcome; otherwise the result is only recorded in registered.
    auto delegate = std::dynamic_pointer_cast<RemoteNotificationDelegate>(application.delegate());
    if (!delegate) return;
    if (token) {
      delegate->applicationDidRegisterForRemoteNotificationsWithDeviceToken(application, *token);
    } else {
      delegate->applicationDidFailToRegisterForRemoteNotificationsWithError(application, error);
    }
  });
}

void PushNotifications::unregisterForRemoteNotifications() {
  std::lock_guard lock(state_->mutex);
  state_->registered = false;
}

bool PushNotifications::isRegisteredForRemoteNotifications() const {
  std::lock_guard lock(state_->mutex);
  return state_->registered;
}

void PushNotifications::requestAuthorization(unsigned options,
                                             std::function<void(bool granted, std::optional<Error> error)> completion) {
  queue_->async([state = state_, options, completion = std::move(completion)] {
    std::optional<Error> error;
    // With no decider the request is granted and error stays empty.
    bool granted = state->options.decideAuthorization ? state->options.decideAuthorization(options, &error) : true;
    completion(granted, std::move(error));
  });
}

void PushNotifications::setCenterDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
  std::lock_guard lock(state_->mutex);
  state_->centerDelegate = std::move(delegate);
}

std::shared_ptr<UserNotificationCenterDelegate> PushNotifications::centerDelegate() const {
  std::lock_guard lock(state_->mutex);
  // lock() answers null once the delegate has been destroyed.
  return state_->centerDelegate.lock();
}

}  // namespace qv
