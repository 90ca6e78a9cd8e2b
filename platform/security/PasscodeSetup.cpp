#include "platform/security/PasscodeSetup.h"

#include "platform/foundation/Secret.h"
#include "platform/security/PresenceCrypto.h"
#include "platform/security/ProcessHardening.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// Reads one line as a passcode, straight into a wiping buffer. A line longer than any acceptable
// passcode is read to its end but kept only up to one character past the limit: that is enough to
// refuse it, and the input cannot make the buffer grow.
std::optional<SecretString> readSecret(std::istream& in, std::ostream& messages, bool isTerminal, const char* prompt) {
  ProcessHardening::keepSecretsOutOfCoreDumps();
  SecretString line;
  line.reserve(PasscodeRules::kMaximumLength + 1);
  auto readLine = [&] {
    bool any = false;
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
      any = true;
      if (c == '\n') return true;
      if (line.size() <= PasscodeRules::kMaximumLength) line.append(static_cast<char>(c));
    }
    return any;
  };
  bool ok;
  if (isTerminal) {
    messages << prompt << std::flush;
    // Only the process's own standard input is a terminal whose echo we may switch off.
    std::optional<EchoOff> quiet;
    if (&in == &std::cin) quiet.emplace();
    ok = readLine();
    messages << '\n';
  } else {
    ok = readLine();
  }
  if (!ok) return std::nullopt;
  if (!line.empty() && line.view().back() == '\r') {
    SecretString trimmed;
    trimmed.reserve(line.size());
    trimmed.append(line.view().substr(0, line.size() - 1));
    return trimmed;
  }
  return line;
}

// The keychain's interface takes std::string: the copy is made at its exact size, so no reallocation
// leaves a stray copy behind, and wiped as soon as the call returns.
class PasscodeText {
 public:
  explicit PasscodeText(const SecretString& secret) : text_(secret.view()) {}
  ~PasscodeText() { PresenceCrypto::erase(text_); }
  PasscodeText(const PasscodeText&) = delete;
  PasscodeText& operator=(const PasscodeText&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::string waitText(double seconds) {
  auto whole = static_cast<long long>(std::ceil(seconds));
  if (whole < 60) return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
  long long minutes = (whole + 59) / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

int reportLockout(double seconds, std::ostream& messages) {
  messages << "quorvex: too many wrong passcodes; try again in " << waitText(seconds) << ". Nothing was changed.\n";
  return 1;
}

int report(PasscodeOutcome outcome, Keychain& keychain, std::ostream& messages) {
  switch (outcome) {
    case PasscodeOutcome::WrongPasscode:
      messages << "quorvex: the current passcode is not correct; nothing was changed.\n";
      return 1;
    case PasscodeOutcome::LockedOut:
      return reportLockout(std::max(keychain.passcodeState().lockedOutSeconds, 1.0), messages);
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

// Answers the exit code when the state alone ends the command (keychain closed, passcode entry
// locked out), before anyone is asked for a passcode.
std::optional<int> refuseEarly(const PasscodeState& state, Keychain& keychain, std::ostream& messages) {
  if (!state.available) return report(PasscodeOutcome::Unavailable, keychain, messages);
  if (state.isSet && state.lockedOutSeconds > 0) return reportLockout(state.lockedOutSeconds, messages);
  return std::nullopt;
}

}  // namespace

int setPasscode(Keychain& keychain, std::istream& in, std::ostream& messages, bool isTerminal) {
  const PasscodeState state = keychain.passcodeState();
  if (auto exit = refuseEarly(state, keychain, messages)) return *exit;
  std::optional<SecretString> current;
  if (state.isSet) {
    current = readSecret(in, messages, isTerminal, "Current passcode: ");
    if (!current) {
      messages << "quorvex: no current passcode was given; nothing was changed.\n";
      return 1;
    }
  }
  std::optional<SecretString> fresh = readSecret(in, messages, isTerminal, "New passcode: ");
  if (!fresh) {
    messages << "quorvex: no new passcode was given; nothing was changed.\n";
    return 1;
  }
  PasscodeText freshText(*fresh);
  if (!PasscodeRules::isAcceptable(freshText.text())) return report(PasscodeOutcome::InvalidPasscode, keychain, messages);
  if (isTerminal) {
    std::optional<SecretString> repeat = readSecret(in, messages, isTerminal, "Repeat the new passcode: ");
    if (!repeat || !repeat->equals(fresh->view())) {
      messages << "quorvex: the two new passcodes differ; nothing was changed.\n";
      return 1;
    }
  }
  PasscodeOutcome outcome;
  if (current) {
    std::optional<std::string> currentText(std::in_place, current->view());
    outcome = keychain.setPasscode(currentText, freshText.text());
    PresenceCrypto::erase(*currentText);
  } else {
    outcome = keychain.setPasscode(std::nullopt, freshText.text());
  }
  if (outcome != PasscodeOutcome::Succeeded) return report(outcome, keychain, messages);
  messages << (state.isSet ? "Passcode changed.\n" : "Passcode set.\n");
  return 0;
}

int removePasscode(Keychain& keychain, std::istream& in, std::ostream& messages, bool isTerminal) {
  const PasscodeState state = keychain.passcodeState();
  if (auto exit = refuseEarly(state, keychain, messages)) return *exit;
  if (!state.isSet) return report(PasscodeOutcome::NotSet, keychain, messages);
  std::optional<SecretString> current = readSecret(in, messages, isTerminal, "Current passcode: ");
  if (!current) {
    messages << "quorvex: no current passcode was given; nothing was changed.\n";
    return 1;
  }
  int deleted = 0;
  PasscodeOutcome outcome = keychain.removePasscode(PasscodeText(*current).text(), &deleted);
  if (outcome != PasscodeOutcome::Succeeded) return report(outcome, keychain, messages);
  messages << "Passcode removed; " << deleted << (deleted == 1 ? " protected keychain item was" : " protected keychain items were")
           << " deleted with it.\n";
  return 0;
}

int runSetPasscode(Keychain& keychain) { return setPasscode(keychain, std::cin, std::cerr, ::isatty(STDIN_FILENO) == 1); }

int runRemovePasscode(Keychain& keychain) {
  return removePasscode(keychain, std::cin, std::cerr, ::isatty(STDIN_FILENO) == 1);
}

}  // namespace qv::PasscodeSetup
