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

#include <memory>
#include <string>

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
  std::string passcode;  // only for Passcode; the receiver erases it after use

  static AuthenticationAnswer entered(std::string passcode) { return {Kind::Passcode, std::move(passcode)}; }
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

  // The process-wide authenticator, or null when none is installed. Any thread.
  static std::shared_ptr<Authenticator> current();
  // Installs the process-wide authenticator (nullptr removes it) and returns the previous one.
  static std::shared_ptr<Authenticator> setCurrent(std::shared_ptr<Authenticator> authenticator);
};

}  // namespace qv
