// FileKeychain: the passcode, checking it, and the lockout after wrong passcodes.

#include "platform/security/FileKeychain.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/security/FileKeychainRecords.h"
#include "platform/security/PresenceCrypto.h"
#include "platform/security/ProcessHardening.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {

using namespace keychain_rows;

namespace {
// The same context is given when the private key is sealed in setPasscode and when it is opened in
// unlockPrivateKey and setPasscode, so every use must pass this one constant.
constexpr char kPasscodeContext[] = "quorvex keychain passcode v1";
// Shown to the authenticator when the caller passes an empty reason.
constexpr char kDefaultPrompt[] = "Use a protected keychain item";
}  // namespace

// Caller holds mutex_ with the keychain open. Reads the one passcode row into *record, in the
// column order of kSelectPasscode, or empties *record when there is none. Answers false only on a
// failed read; readSucceeded then logs it, and on damage closes the keychain.
bool FileKeychain::loadPasscode(std::optional<PasscodeRecord>* record) {
  SqliteStatement st;
  if (SqliteStatus prepared = st.prepare(db_, kSelectPasscode); !prepared.ok()) return readSucceeded(prepared.code);
  int rc = st.step();
  if (rc == SQLITE_ROW) {
    PasscodeRecord r;
    r.iterations = st.columnInt(0);
    r.salt = bytesAt(st, 1);
    r.verifier = bytesAt(st, 2);
    r.publicKey = bytesAt(st, 3);
    r.wrappedPrivateKey = bytesAt(st, 4);
    *record = std::move(r);
    return true;
  }
  // Reached on SQLITE_DONE (no passcode) and on errors alike; readSucceeded tells the two apart.
  record->reset();
  return readSucceeded(rc);
}

// The record and the current lockout are read under mutex_, and the lock is released before any
// question is asked. Each answer then goes through verifyPasscode, which counts the attempt in the
// database, and the wrapping key it derives opens the stored private key.
PasscodeOutcome FileKeychain::unlockPrivateKey(const std::string& reason, SecretBytes* privateKey) {
  std::optional<PasscodeRecord> record;
  double lockedFor = 0;
  {
    std::lock_guard lock(mutex_);
    if (!isOpen() || !loadPasscode(&record)) return PasscodeOutcome::Unavailable;
    // The lockout is read only when a passcode exists; without one the answer below is NotSet.
    if (record && !lockoutSeconds(&lockedFor)) return PasscodeOutcome::Unavailable;
  }
  if (!record) return PasscodeOutcome::NotSet;
  // Resolved on every call, so a null option follows whatever Authenticator::current() is at that
  // moment.
  auto authenticator = options_.authenticator ? options_.authenticator : Authenticator::current();
  if (!authenticator) return PasscodeOutcome::NotInteractive;
  const std::string prompt = reason.empty() ? std::string(kDefaultPrompt) : reason;
  auto lockedOut = [&](int attempt) {
    authenticator->showLockout(AuthenticationRequest{prompt, attempt, options_.maximumAttempts}, lockedFor);
    return PasscodeOutcome::LockedOut;
  };
  // Already locked out: no passcode is asked for, and the lockout is shown as at attempt 1.
  if (lockedFor > 0) return lockedOut(1);
  for (int attempt = 1; attempt <= options_.maximumAttempts; ++attempt) {
    AuthenticationAnswer answer = authenticator->requestPasscode({prompt, attempt, options_.maximumAttempts});
    if (answer.kind == AuthenticationAnswer::Kind::Cancelled) return PasscodeOutcome::Cancelled;
    if (answer.kind != AuthenticationAnswer::Kind::Passcode) return PasscodeOutcome::NotInteractive;
    SecretBytes wrappingKey;
    // After a wrong passcode, lockedFor holds the lockout including this failure. For example, if
    // this failure's count gives a nonzero delay, lockedFor is above 0 and the request ends here
    // instead of asking again.
    PasscodeOutcome outcome = verifyPasscode(*record, answer.passcode.view(), &wrappingKey, &lockedFor);
    answer.passcode.clear();
    // A wrong passcode that starts a lockout ends the request: the next question could not be checked.
    if (outcome == PasscodeOutcome::LockedOut || (outcome == PasscodeOutcome::WrongPasscode && lockedFor > 0))
      return lockedOut(attempt);
    // A wrong passcode with no lockout asks again; after maximumAttempts such answers the loop
    // ends with WrongPasscode.
    if (outcome == PasscodeOutcome::WrongPasscode) continue;
    if (outcome != PasscodeOutcome::Succeeded) return outcome;
    // The verifier matched, so a wrapping key that does not open the private key means the record
    // itself is inconsistent, not that the passcode was wrong.
    auto key = PresenceCrypto::openWithKey(wrappingKey, record->wrappedPrivateKey, kPasscodeContext);
    if (!key) {
      DeviceLog::write("keychain: the passcode record is damaged; protected items cannot be opened");
      return PasscodeOutcome::Unavailable;
    }
    if (privateKey) *privateKey = std::move(*key);
    return PasscodeOutcome::Succeeded;
  }
  return PasscodeOutcome::WrongPasscode;
}

bool FileKeychain::hasPasscode() { return passcodeState().isSet; }

// A closed keychain, or a failed read, answers {false, false, 0}. The lockout is reported only
// when a passcode is set.
PasscodeState FileKeychain::passcodeState() {
  std::lock_guard lock(mutex_);
  std::optional<PasscodeRecord> record;
  double lockedFor = 0;
  if (!isOpen() || !loadPasscode(&record) || (record && !lockoutSeconds(&lockedFor))) return {false, false, 0};
  return {true, record.has_value(), record ? lockedFor : 0};
}

// Without a configured clock, a fresh SystemClock supplies the time.
Date FileKeychain::now() const { return options_.clock ? options_.clock->now() : SystemClock().now(); }

// An explicit bootTime wins; a manual clock without one gets no boot reading, so only the
// hand-moved time counts.
std::optional<BootTime> FileKeychain::bootNow() const {
  if (options_.bootTime) return options_.bootTime();
  if (options_.clock && options_.clock->isManual()) return std::nullopt;
  return BootTime::system();
}

// Caller holds mutex_ and an open write transaction. The first failure inserts row 1 with count 1,
// and each later one adds 1. The boot row gets the same lastFailure value, which lockoutSeconds
// compares in order to pair the two rows.
bool FileKeychain::countFailure() {
  const double at = now().sinceReference();
  SqliteStatement st;
  st.prepare(db_,
             "INSERT INTO passcodeFailures (id, failures, lastFailure) VALUES (1, 1, ?1)"
             " ON CONFLICT (id) DO UPDATE SET failures = failures + 1, lastFailure = ?1;");
  st.bindDouble(1, at);
  if (st.step() != SQLITE_DONE) return false;
  const auto boot = bootNow();
  // Without a boot reading, an older boot row is removed so that it can never measure this
  // failure.
  if (!boot) return exec("DELETE FROM passcodeFailureBoot;");
  SqliteStatement bootRow;
  bootRow.prepare(db_, "INSERT OR REPLACE INTO passcodeFailureBoot (id, lastFailure, bootId, bootSeconds)"
                       " VALUES (1, ?, ?, ?);");
  bootRow.bindDouble(1, at);
  bootRow.bindText(2, boot->bootId);
  bootRow.bindDouble(3, boot->seconds);
  return bootRow.step() == SQLITE_DONE;
}

// The second delete runs only if the first succeeds; a false answer leaves the caller's
// transaction to roll back.
bool FileKeychain::clearFailures() {
  return exec("DELETE FROM passcodeFailures;") && exec("DELETE FROM passcodeFailureBoot;");
}

// Caller holds mutex_. With no failure row the answer is 0 seconds and true.
bool FileKeychain::lockoutSeconds(double* seconds) {
  *seconds = 0;
  SqliteStatement st;
  if (SqliteStatus prepared = st.prepare(db_, kSelectPasscodeFailures); !prepared.ok())
    return readSucceeded(prepared.code);
  int rc = st.step();
  if (rc == SQLITE_ROW) {
    // A count that is not a count fails closed: the longest delay, rather than "no failures".
    const int lastType = st.columnType(1);
    if (st.columnType(0) != SQLITE_INTEGER || st.columnInt64(0) < 0 ||
        (lastType != SQLITE_FLOAT && lastType != SQLITE_INTEGER) || !std::isfinite(st.columnDouble(1))) {
      *seconds = passcodeLockoutSeconds(std::numeric_limits<std::int64_t>::max());
      return true;
    }
    const double delay = passcodeLockoutSeconds(st.columnInt64(0));
    const double lastFailure = st.columnDouble(1);
    // Measured from the last failure, but never longer than the delay itself: a clock set back must not
    // lengthen the wait.
    double left = Date::fromReference(lastFailure).addingSeconds(delay).secondsSince(now());
    // Within the boot that counted the failure, the time since boot is the measure: nobody can set it,
    // so the wall clock moved either way neither ends nor lengthens the wait.
    SqliteStatement boot;
    if (SqliteStatus prepared = boot.prepare(db_, kSelectPasscodeFailureBoot); !prepared.ok())
      return readSucceeded(prepared.code);
    rc = boot.step();
    // The boot row counts only when it was written by the same countFailure as the failure row,
    // shown by an equal lastFailure.
    if (rc == SQLITE_ROW && boot.columnDouble(0) == lastFailure) {
      const double bootSeconds = boot.columnDouble(2);
      const auto bootNowReading = bootNow();
      if (bootNowReading && bootNowReading->bootId == textAt(boot, 1) && std::isfinite(bootSeconds))
        left = delay - (bootNowReading->seconds - bootSeconds);
    } else if (rc != SQLITE_ROW && !readSucceeded(rc)) {
      return false;
    }
    *seconds = std::clamp(left, 0.0, delay);
    return true;
  }
  return readSucceeded(rc);
}

// Works in two phases. The first commits a counted attempt after the lockout check. The second
// derives keys without holding mutex_, since derivation costs record.iterations rounds, then
// compares them under the lock. A wrong passcode keeps the count; the right one clears it.
PasscodeOutcome FileKeychain::verifyPasscode(const PasscodeRecord& record, std::string_view passcode,
                                             SecretBytes* wrappingKey, double* lockedFor) {
  ProcessHardening::keepSecretsOutOfCoreDumps();
  *lockedFor = 0;
  {
    // The attempt is counted before the passcode is checked, in one transaction with the lockout check,
    // so that processes guessing side by side each use up an attempt, and a process killed while it
    // checks has still used one. The right passcode then clears the count.
    std::lock_guard lock(mutex_);
    if (!isOpen()) return PasscodeOutcome::Unavailable;
    SqliteTransaction transaction = writeTransaction();
    // The transaction is not open when the keychain is closed or another connection kept writing
    // past the busy timeout.
    if (!transaction.isOpen() || !lockoutSeconds(lockedFor)) return PasscodeOutcome::Unavailable;
    if (*lockedFor > 0) return PasscodeOutcome::LockedOut;
    if (!countFailure() || !transaction.commit().ok()) return PasscodeOutcome::Unavailable;
  }
  PresenceCrypto::PasscodeKeys keys;
  try {
    keys = PresenceCrypto::derive(passcode, record.salt, record.iterations);
  } catch (const std::exception&) {
    // The attempt is already committed, so a failed derivation still counts as one try.
    return PasscodeOutcome::Unavailable;
  }
  std::lock_guard lock(mutex_);
  if (!PresenceCrypto::equalConstantTime(keys.verifier, record.verifier)) {
    // Recomputes *lockedFor with the count just committed, so the caller learns whether this
    // failure started a lockout.
    if (isOpen()) lockoutSeconds(lockedFor);
    return PasscodeOutcome::WrongPasscode;
  }
  if (!clearFailures()) return PasscodeOutcome::Unavailable;
  if (wrappingKey) *wrappingKey = std::move(keys.wrappingKey);
  return PasscodeOutcome::Succeeded;
}

// Caller holds mutex_. Only the salt is compared: each setPasscode draws a fresh random salt, so
// any new passcode record shows a different one.
PasscodeOutcome FileKeychain::passcodeUnchanged(const SqliteTransaction& transaction,
                                                const std::optional<PasscodeRecord>& checked) {
  if (!transaction.isOpen()) return PasscodeOutcome::Unavailable;
  // The record checked (slowly, outside the transaction) must still be the one in place: another
  // connection or process may have changed the passcode meanwhile.
  std::optional<PasscodeRecord> now;
  if (!loadPasscode(&now)) return PasscodeOutcome::Unavailable;
  // Example: another process removed the passcode after our check. Here now is empty while checked
  // is set, so the answer is WrongPasscode and nothing is written.
  if (now.has_value() != checked.has_value() || (now && now->salt != checked->salt))
    return PasscodeOutcome::WrongPasscode;
  return PasscodeOutcome::Succeeded;
}

// current must be given exactly when a passcode is set. The record is read under the lock, the
// slow checks and derivation run without it, and the write happens under the lock only if
// passcodeUnchanged agrees.
PasscodeOutcome FileKeychain::setPasscode(const std::optional<std::string>& current, const std::string& newPasscode) {
  if (!PasscodeRules::isAcceptable(newPasscode)) return PasscodeOutcome::InvalidPasscode;
  std::optional<PasscodeRecord> record;
  {
    std::lock_guard lock(mutex_);
    if (!isOpen() || !loadPasscode(&record)) return PasscodeOutcome::Unavailable;
  }
  if (record && !current) return PasscodeOutcome::AlreadySet;
  if (!record && current) return PasscodeOutcome::NotSet;

  try {
    PresenceCrypto::KeyPair pair;
    // A change keeps the existing key pair: the private key is opened with the old passcode and
    // sealed again under the new one, so the public key stays the same.
    if (record) {
      SecretBytes wrappingKey;
      double lockedFor = 0;
      if (auto outcome = verifyPasscode(*record, *current, &wrappingKey, &lockedFor); outcome != PasscodeOutcome::Succeeded)
        return outcome;
      auto privateKey = PresenceCrypto::openWithKey(wrappingKey, record->wrappedPrivateKey, kPasscodeContext);
      if (!privateKey) {
        DeviceLog::write("keychain: the passcode record is damaged; the passcode cannot be changed");
        return PasscodeOutcome::Unavailable;
      }
      pair.privateKey = std::move(*privateKey);
      pair.publicKey = record->publicKey;
    } else {
      pair = PresenceCrypto::generateKeyPair();
    }
    PasscodeRecord fresh;
    fresh.iterations = options_.passcodeIterations;
    fresh.salt = PresenceCrypto::randomBytes(PresenceCrypto::kSaltSize);
    auto keys = PresenceCrypto::derive(newPasscode, fresh.salt, fresh.iterations);
    fresh.verifier = keys.verifier;
    fresh.publicKey = pair.publicKey;
    fresh.wrappedPrivateKey = PresenceCrypto::sealWithKey(keys.wrappingKey, pair.privateKey, kPasscodeContext);

    std::lock_guard lock(mutex_);
    SqliteTransaction transaction = writeTransaction();
    if (auto outcome = passcodeUnchanged(transaction, record); outcome != PasscodeOutcome::Succeeded) return outcome;
    SqliteStatement st;
    st.prepare(db_, "INSERT OR REPLACE INTO passcode (id, iterations, salt, verifier, publicKey, wrappedPrivateKey)"
                    " VALUES (1, ?, ?, ?, ?, ?);");
    st.bindInt64(1, fresh.iterations);
    st.bindBlob(2, fresh.salt.data);
    st.bindBlob(3, fresh.verifier.data);
    st.bindBlob(4, fresh.publicKey.data);
    st.bindBlob(5, fresh.wrappedPrivateKey.data);
    // The new record and the cleared failure count commit together; any failed step leaves the
    // transaction uncommitted, so it rolls back.
    if (st.step() != SQLITE_DONE || !clearFailures() || !transaction.commit().ok()) return PasscodeOutcome::Unavailable;
    return PasscodeOutcome::Succeeded;
  } catch (const std::exception&) {
    return PasscodeOutcome::Unavailable;
  }
}

// *deletedItems is zeroed first, so every failure reports 0.
PasscodeOutcome FileKeychain::removePasscode(const std::string& current, int* deletedItems) {
  if (deletedItems) *deletedItems = 0;
  std::optional<PasscodeRecord> record;
  {
    std::lock_guard lock(mutex_);
    if (!isOpen() || !loadPasscode(&record)) return PasscodeOutcome::Unavailable;
  }
  if (!record) return PasscodeOutcome::NotSet;
  double lockedFor = 0;
  if (auto outcome = verifyPasscode(*record, current, nullptr, &lockedFor); outcome != PasscodeOutcome::Succeeded)
    return outcome;
  std::lock_guard lock(mutex_);
  SqliteTransaction transaction = writeTransaction();
  if (auto outcome = passcodeUnchanged(transaction, record); outcome != PasscodeOutcome::Succeeded) return outcome;
  SqliteStatement del;
  // Removes the items flagged protected or made accessible only while a passcode is set, in the
  // same transaction that deletes the passcode.
  del.prepare(db_, "DELETE FROM items WHERE protected = 1 OR accessible = ?;");
  del.bindText(1, kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly);
  bool ok = del.step() == SQLITE_DONE;
  // Read right after the item delete, before later statements change the engine's change count.
  const auto count = static_cast<int>(db_.changes());
  ok = ok && exec("DELETE FROM passcode;") && clearFailures() && transaction.commit().ok();
  if (!ok) return PasscodeOutcome::Unavailable;
  if (deletedItems) *deletedItems = count;
  return PasscodeOutcome::Succeeded;
}

// A null key: only the passcode check matters, and no private key is handed out.
PasscodeOutcome FileKeychain::authenticateOwner(const std::string& reason) { return unlockPrivateKey(reason, nullptr); }

}  // namespace qv
