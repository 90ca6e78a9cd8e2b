#pragma once
// How the keychain and local authentication ask the device owner for the passcode.
//
// Linux has no device passcode, so the app's own passcode stands in for it. When a protected keychain
// item is read, or device-owner authentication is evaluated, the caller's thread asks the current
// Authenticator and blocks until the owner answers. The answer carries the passcode as entered; the
// keychain verifies it (the authenticator never decides whether it is right).
//
// There is no authenticator until one is installed: the host installs its prompt at start-up, tests
// install a scripted one. Without one, every request that needs the owner is refused as "not
// interactive"; nothing is ever approved on its own.

#include "platform/foundation/Secret.h"

#include <memory>
#include <string>
#include <string_view>

namespace qv {

struct AuthenticationRequest {
  std::string reason;  // shown to the owner; never empty
  int attempt = 1;     // 1 for the first question, 2 after one wrong passcode, ...
  int attempts = 1;    // how many questions this request allows in all
};

struct AuthenticationAnswer {
  enum class Kind {
    Passcode,   // the owner entered `passcode`
    Cancelled,  // the owner dismissed the prompt
    Unavailable // no owner can be asked (no prompt attached, prompt timed out or went away)
  };
  Kind kind = Kind::Unavailable;
  SecretString passcode;  // only for Passcode; wiped when the answer goes

  AuthenticationAnswer() = default;
  AuthenticationAnswer(Kind k, SecretString p) : kind(k), passcode(std::move(p)) {}
  // A copy duplicates the passcode into a wiping buffer of its own (scripts of answers are copied).
  AuthenticationAnswer(const AuthenticationAnswer& other) : kind(other.kind), passcode(other.passcode.duplicate()) {}
  AuthenticationAnswer& operator=(const AuthenticationAnswer& other) {
    if (this != &other) {
      kind = other.kind;
      passcode = other.passcode.duplicate();
    }
    return *this;
  }
  AuthenticationAnswer(AuthenticationAnswer&&) noexcept = default;
  AuthenticationAnswer& operator=(AuthenticationAnswer&&) noexcept = default;

  static AuthenticationAnswer entered(std::string_view passcode) { return {Kind::Passcode, SecretString(passcode)}; }
  static AuthenticationAnswer cancelled() { return {Kind::Cancelled, {}}; }
  static AuthenticationAnswer unavailable() { return {Kind::Unavailable, {}}; }
};

class Authenticator {
 public:
  virtual ~Authenticator() = default;

  // Asks the owner for the passcode and waits for the answer. Called on the thread of the keychain
  // or authentication call that needs it (never the thread that delivers answers, see
  // HostPromptAuthenticator); may be called from several threads at once.
  virtual AuthenticationAnswer requestPasscode(const AuthenticationRequest& request) = 0;

  // Tells the owner that passcode entry is locked after too many wrong passcodes, and for how many
  // seconds more (> 0), instead of asking for one; `request` is the question that is not asked.
  // Returns without waiting for the owner. The default shows nothing. Same threads as requestPasscode().
  virtual void showLockout(const AuthenticationRequest& request, double secondsLeft);

  // The process-wide authenticator, or null when none is installed. Any thread.
  static std::shared_ptr<Authenticator> current();
  // Installs the process-wide authenticator (nullptr removes it) and returns the previous one.
  static std::shared_ptr<Authenticator> setCurrent(std::shared_ptr<Authenticator> authenticator);
};

}  // namespace qv
