#pragma once
// Whether the app may use the device calendar, and asking the owner for it.
//
// The answer to requestAccess() comes on a worker thread of the background pool (BackgroundQueue),
// never on the caller's, as the platform's privacy service answers: callers that show anything hop to
// the main loop themselves. Work in flight is thus what BackgroundQueue::drain() waits for, so a host
// that settles before shutting down sees the answer. Statuses:
//   NotDetermined  the owner has not been asked: asking records the owner's decision and answers it
//   Restricted     access is barred by policy; asking answers false without a question
//   Denied         the owner refused; asking answers false without a question
//   Authorized     asking answers true without a question
//
// On Linux the app's calendar is a folder of its own home, so the authorizer the app uses (shared())
// is Authorized. Tests script any status and the owner's decision through Options.

#include <functional>
#include <memory>
#include <mutex>

namespace qv {

class BackgroundQueue;

enum class CalendarAuthorizationStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class CalendarAuthorizer {
 public:
  struct Options {
    CalendarAuthorizationStatus status = CalendarAuthorizationStatus::Authorized;
    // What the owner decides when asked while the status is NotDetermined.
    bool ownerGrants = true;
    BackgroundQueue* queue = nullptr;  // where answers run; null: BackgroundQueue::shared()
  };

  // An answer under way keeps what it needs, so the authorizer may go before it has answered.
  explicit CalendarAuthorizer(Options options);
  CalendarAuthorizer(const CalendarAuthorizer&) = delete;
  CalendarAuthorizer& operator=(const CalendarAuthorizer&) = delete;

  // The Authorized authorizer of the app, made on first use. Any thread.
  static std::shared_ptr<CalendarAuthorizer> shared();

  // The current status. Any thread.
  CalendarAuthorizationStatus authorizationStatus() const;

  // Answers whether access is granted by calling `completion` once, on a worker thread of the queue,
  // after requestAccess() has returned. Asking while NotDetermined moves the status to
  // Authorized or Denied. An exception escaping `completion` is swallowed. Any thread.
  using Completion = std::function<void(bool granted)>;
  void requestAccess(Completion completion);

 private:
  struct State {
    std::mutex mutex;
    CalendarAuthorizationStatus status;
    bool ownerGrants;
  };
  std::shared_ptr<State> state_;
  BackgroundQueue& queue_;
};

}  // namespace qv
