#include "platform/security/PasscodeSetup.h"

#include "platform/security/PresenceCrypto.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace qv::PasscodeSetup {

namespace {

// The terminal settings to put back if the process is interrupted while echo is off.
termios interruptedSettings{};

extern "C" void restoreTerminalAndDie(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &interruptedSettings);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Turns terminal echo off on standard input for its lifetime; an interrupt (Ctrl-C, a hang-up or a
// termination request) while it is off puts the terminal back before the process ends.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      interruptedSettings = saved_;
      struct sigaction action {};
      action.sa_handler = restoreTerminalAndDie;
      sigemptyset(&action.sa_mask);
      for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
      termios quiet = saved_;
      quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
      active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
      handlers_ = true;
    }
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    if (handlers_)
      for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  termios saved_{};
  struct sigaction previous_[std::size(kSignals)] {};
  bool active_ = false;
  bool handlers_ = false;
};

std::optional<std::string> readSecret(std::istream& in, std::ostream& messages, bool isTerminal, const char* prompt) {
  std::string line;
  bool ok;
  if (isTerminal) {
    messages << prompt << std::flush;
    // Only the process's own standard input is a terminal whose echo we may switch off.
    std::optional<EchoOff> quiet;
    if (&in == &std::cin) quiet.emplace();
    ok = static_cast<bool>(std::getline(in, line));
    messages << '\n';
  } else {
    ok = static_cast<bool>(std::getline(in, line));
  }
  if (!ok) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

struct Secrets {
  std::optional<std::string> current, fresh, repeat;
  ~Secrets() {
    for (auto* s : {&current, &fresh, &repeat})
      if (*s) PresenceCrypto::erase(**s);
  }
};

int report(PasscodeOutcome outcome, std::ostream& messages) {
  switch (outcome) {
    case PasscodeOutcome::WrongPasscode:
      messages << "quorvex: the current passcode is not correct; nothing was changed.\n";
      return 1;
    case PasscodeOutcome::InvalidPasscode:
      messages << "quorvex: a passcode has " << PasscodeRules::kMinimumLength << " to " << PasscodeRules::kMaximumLength
               << " characters and no control characters; nothing was changed.\n";
      return 1;
    case PasscodeOutcome::NotSet:
      messages << "quorvex: no passcode is set.\n";
      return 1;
    case PasscodeOutcome::AlreadySet:
      messages << "quorvex: a passcode is set already; give the current passcode to change it.\n";
      return 1;
    default:
      messages << "quorvex: the keychain cannot be opened or written; nothing was changed.\n";
      return 2;
  }
}

}  // namespace

int setPasscode(Keychain& keychain, std::istream& in, std::ostream& messages, bool isTerminal) {
  Secrets s;
  const bool hasPasscode = keychain.hasPasscode();
  if (hasPasscode) {
    s.current = readSecret(in, messages, isTerminal, "Current passcode: ");
    if (!s.current) {
      messages << "quorvex: no current passcode was given; nothing was changed.\n";
      return 1;
    }
  }
  s.fresh = readSecret(in, messages, isTerminal, "New passcode: ");
  if (!s.fresh) {
    messages << "quorvex: no new passcode was given; nothing was changed.\n";
    return 1;
  }
  if (!PasscodeRules::isAcceptable(*s.fresh)) return report(PasscodeOutcome::InvalidPasscode, messages);
  if (isTerminal) {
    s.repeat = readSecret(in, messages, isTerminal, "Repeat the new passcode: ");
    if (!s.repeat || *s.repeat != *s.fresh) {
      messages << "quorvex: the two new passcodes differ; nothing was changed.\n";
      return 1;
    }
  }
  PasscodeOutcome outcome = keychain.setPasscode(s.current, *s.fresh);
  if (outcome != PasscodeOutcome::Succeeded) return report(outcome, messages);
  messages << (hasPasscode ? "Passcode changed.\n" : "Passcode set.\n");
  return 0;
}

int removePasscode(Keychain& keychain, std::istream& in, std::ostream& messages, bool isTerminal) {
  if (!keychain.hasPasscode()) return report(PasscodeOutcome::NotSet, messages);
  Secrets s;
  s.current = readSecret(in, messages, isTerminal, "Current passcode: ");
  if (!s.current) {
    messages << "quorvex: no current passcode was given; nothing was changed.\n";
    return 1;
  }
  int deleted = 0;
  PasscodeOutcome outcome = keychain.removePasscode(*s.current, &deleted);
  if (outcome != PasscodeOutcome::Succeeded) return report(outcome, messages);
  messages << "Passcode removed; " << deleted << (deleted == 1 ? " protected keychain item was" : " protected keychain items were")
           << " deleted with it.\n";
  return 0;
}

int runSetPasscode() { return setPasscode(Keychain::shared(), std::cin, std::cerr, ::isatty(STDIN_FILENO) == 1); }

int runRemovePasscode() { return removePasscode(Keychain::shared(), std::cin, std::cerr, ::isatty(STDIN_FILENO) == 1); }

}  // namespace qv::PasscodeSetup
