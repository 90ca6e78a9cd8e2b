#pragma once
// The passcode commands of the app binary: `quorvex --set-passcode` and `quorvex --remove-passcode`.
//
// Passcodes are read one per line. From a terminal each is asked for with a prompt on `messages` and
// read without echo; a new passcode is asked for twice. From anything else (a pipe, a file) no
// prompt is written and nothing is repeated: the current passcode comes first (only when one is set),
// then the new one. Messages and errors go to `messages`; no passcode is ever written anywhere.
//
// Passcodes are held in wiping buffers only; a line longer than any acceptable passcode is refused
// without being kept. Reading a passcode makes the process non-dumpable (ProcessHardening.h).
//
// Exit codes: 0 done; 1 refused (wrong current passcode, passcodes that differ, a passcode against
// the rules, input ended early, nothing to remove, passcode entry locked out after too many wrong
// passcodes, with the wait printed) with nothing changed; 2 the keychain cannot be opened, read or
// written (nothing is asked for then).

#include "platform/security/Keychain.h"

#include <iosfwd>

namespace qv {

namespace PasscodeSetup {

// Sets the passcode, or changes it after checking the current one. Protected items survive a change.
int setPasscode(Keychain& keychain, std::istream& in, std::ostream& messages, bool isTerminal);

// Removes the passcode after checking it; every protected keychain item is deleted with it.
int removePasscode(Keychain& keychain, std::istream& in, std::ostream& messages, bool isTerminal);

// The two commands as the binary runs them on the app's `keychain`: standard input (a terminal when
// isatty(0)), messages on standard error.
int runSetPasscode(Keychain& keychain);
int runRemovePasscode(Keychain& keychain);

}  // namespace PasscodeSetup

}  // namespace qv
