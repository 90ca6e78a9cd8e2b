#pragma once
// Who decides whether the app may read the address book.
//
// The address book asks its authorizer for the current decision before it reads anything, and asks
// it to put the question to the user when no decision has been made. StoredContactsAuthorizer is the
// app's: the decision is one word in a file of the app home. Tests set a status and an answer instead
// (tests/support/ScriptedContactsAuthorizer.h).

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace qv {

// The numbers are those the contacts service answers by; they never change.
enum class ABAuthorizationStatus : int {
  NotDetermined = 0,  // the user has not been asked
  Restricted = 1,     // access is barred and the user cannot change it
  Denied = 2,         // the user said no
  Authorized = 3,     // the user said yes
};

class ContactsAuthorizer {
 public:
  virtual ~ContactsAuthorizer() = default;

  // The decision as it stands. Never asks anyone and never blocks on the user. Any thread.
  virtual ABAuthorizationStatus authorizationStatus() = 0;

  // Answers whether access is granted: true when the status is Authorized, false when it is
  // Restricted or Denied, and when it is NotDetermined the user's answer, which from then on is the
  // status (Authorized or Denied). May block while the user decides, so the address book calls it on
  // its own reply queue, never on the main thread. Never throws.
  virtual bool requestAccess() = 0;
};

// The app's authorizer. The decision lives in `file` (by default <app home>/Library/ContactsAccess) as
// one word: "granted", "denied" or "restricted" (surrounding white space ignored). No file means not
// determined. A file holding anything else, or one that cannot be read, is reported on the device log
// and counts as Restricted (nobody may read the address book on a decision nobody can read); it is
// never overwritten.
//
// Asking the user goes through `ask`, which answers true (yes), false (no) or nullopt (nobody
// answered: no decision is recorded and access is not granted). The app has no prompt of its own,
// so by default nobody answers: the user grants access by writing "granted" into the file. A yes or
// no is written to the file (0600, replaced atomically) before requestAccess() answers; when writing
// fails the answer still stands for this call and the failure is logged.
class StoredContactsAuthorizer final : public ContactsAuthorizer {
 public:
  using Ask = std::function<std::optional<bool>()>;

  // The default decision file: <app home>/Library/ContactsAccess.
  static std::filesystem::path defaultFile();

  explicit StoredContactsAuthorizer(std::filesystem::path file = defaultFile(), Ask ask = nullptr);

  ABAuthorizationStatus authorizationStatus() override;
  bool requestAccess() override;

 private:
  std::filesystem::path file_;
  Ask ask_;
  std::mutex mutex_;  // one question, one write at a time
};

}  // namespace qv
