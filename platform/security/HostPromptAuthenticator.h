#pragma once
// The authenticator of a host that talks to its owner in messages (the headless JSON-lines host).
//
// requestPasscode() emits one request message and blocks until the host delivers the matching
// answer, the prompt times out, or the host closes it:
//
//   request (emitted):  {"type": "authenticate", "id": 7, "reason": "Sign In", "attempt": 1, "attempts": 3}
//   answer (delivered): {"type": "authenticationReply", "id": 7, "passcode": "..."}
//                   or  {"type": "authenticationReply", "id": 7, "cancelled": true}   (or "ok": false)
//
// While passcode entry is locked out after too many wrong passcodes, no request is emitted; instead a
// notice that needs no answer says when a passcode may be tried again (whole seconds, rounded up):
//
//   notice (emitted):   {"type": "authenticationLockedOut", "reason": "Sign In", "retryAfter": 300}
//
// The request never carries a secret; the answer does, so the host must not echo or log the answer's
// "passcode". A timed-out or closed prompt answers Unavailable (the caller then fails as "not
// interactive"). Only a passcode can approve: an answer without a "passcode" text, or with
// "cancelled": true or "ok": false, counts as cancelled.
//
// Threads: emit() is called on the requesting thread. deliver() and close() may be called from any
// thread, but the requesting thread waits for deliver(), so the host must read answers on a thread
// that never makes keychain or authentication calls itself (its input reader).

#include "platform/security/Authenticator.h"
#include "platform/foundation/Value.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace qv {

class HostPromptAuthenticator final : public Authenticator {
 public:
  using Emit = std::function<void(const Value& request)>;

  explicit HostPromptAuthenticator(Emit emit, std::chrono::milliseconds timeout = std::chrono::minutes(5));
  ~HostPromptAuthenticator() override;

  AuthenticationAnswer requestPasscode(const AuthenticationRequest& request) override;
  // Emits the lockout notice and returns at once; nothing when closed.
  void showLockout(const AuthenticationRequest& request, double secondsLeft) override;

  // Hands one message read by the host to the prompt. Returns true when it was an answer message
  // (of type "authenticationReply"), whether or not a request was still waiting for it; false for
  // any other message, which the host handles itself. Never throws.
  bool deliver(const Value& message);

  // Ends every waiting request with Unavailable and refuses later ones (input closed, shut-down).
  void close();

  static constexpr const char* kRequestType = "authenticate";
  static constexpr const char* kAnswerType = "authenticationReply";
  static constexpr const char* kLockoutType = "authenticationLockedOut";

 private:
  Emit emit_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::int64_t nextId_ = 1;
  bool closed_ = false;
  std::map<std::int64_t, std::optional<AuthenticationAnswer>> pending_;
};

}  // namespace qv
