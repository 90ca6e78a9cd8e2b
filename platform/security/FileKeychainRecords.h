#pragma once
// Inside FileKeychain (its .cpp files only): the rows of keychain.db and how they are read.
//
// Tables (all in the one encrypted database):
//   items             one row per item: identity, other text attributes (JSON object text),
//                     protection class, protected flag, value (plain bytes, or sealed to the passcode's
//                     public key when protected). Indexed by identity (its uniqueness) and by the
//                     identifier attribute (itemsByGeneric), the two ways items are looked up, so that
//                     finding one item costs the same however many are stored.
//   passcode          at most one row (id 1): PBKDF2 rounds, salt, verifier, public key, and the private
//                     key wrapped under the passcode
//   passcodeFailures  at most one row (id 1): consecutive wrong passcodes and when the last was
//                     counted (seconds since the reference date)
//   passcodeFailureBoot  at most one row (id 1): for the last wrong passcode (its lastFailure), the boot
//                     it was counted in and the seconds since that boot began. A row whose lastFailure
//                     is not the one in passcodeFailures is stale (left by a program that did not keep
//                     it) and is not used.

#include "platform/security/FileKeychain.h"
#include "platform/security/KeychainAttributes.h"
#include "platform/foundation/Sqlite.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct FileKeychain::Item {
  std::int64_t id = 0;
  std::string service, account, accessGroup;
  Value attributes = Value::object();  // the other text attributes (generic, label, description, comment)
  std::string accessible = kSecAttrAccessibleWhenUnlocked;
  bool isProtected = false;
  Bytes value;  // plain bytes, or the sealed value of a protected item
};

struct FileKeychain::PasscodeRecord {
  int iterations = 0;
  Bytes salt, verifier, publicKey, wrappedPrivateKey;
};

namespace keychain_rows {

inline constexpr std::string_view kCreateItems =
    "CREATE TABLE IF NOT EXISTS items ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " service TEXT NOT NULL, account TEXT NOT NULL, accessGroup TEXT NOT NULL,"
    " attributes TEXT NOT NULL, accessible TEXT NOT NULL, protected INTEGER NOT NULL,"
    " value BLOB NOT NULL,"
    " UNIQUE (service, account, accessGroup));";
inline constexpr std::string_view kCreatePasscode =
    "CREATE TABLE IF NOT EXISTS passcode ("
    " id INTEGER PRIMARY KEY CHECK (id = 1), iterations INTEGER NOT NULL, salt BLOB NOT NULL,"
    " verifier BLOB NOT NULL, publicKey BLOB NOT NULL, wrappedPrivateKey BLOB NOT NULL);";
inline constexpr std::string_view kCreatePasscodeFailures =
    "CREATE TABLE IF NOT EXISTS passcodeFailures ("
    " id INTEGER PRIMARY KEY CHECK (id = 1), failures INTEGER NOT NULL, lastFailure REAL NOT NULL);";
inline constexpr std::string_view kCreatePasscodeFailureBoot =
    "CREATE TABLE IF NOT EXISTS passcodeFailureBoot ("
    " id INTEGER PRIMARY KEY CHECK (id = 1), lastFailure REAL NOT NULL, bootId TEXT NOT NULL,"
    " bootSeconds REAL NOT NULL);";

// An item's identifier attribute as the index itemsByGeneric holds it: null without one, and for
// attributes that are not JSON (which would otherwise fail every statement that touches the row). A
// search names the same expression, or the index is not used.
static_assert(std::string_view(kSecAttrGeneric) == "generic");
inline constexpr std::string_view kGenericOfItem =
    "(CASE WHEN json_valid(attributes) THEN json_extract(attributes, '$.generic') END)";
inline const std::string kCreateItemsByGeneric =
    "CREATE INDEX IF NOT EXISTS itemsByGeneric ON items " + std::string(kGenericOfItem) + ";";

// Every column of items; a search adds its WHERE clause and the order (by id, the order of adding).
inline constexpr std::string_view kSelectItemColumns =
    "SELECT id, service, account, accessGroup, attributes, accessible, protected, value FROM items";
inline constexpr std::string_view kSelectItems =
    "SELECT id, service, account, accessGroup, attributes, accessible, protected, value FROM items ORDER BY id;";
inline constexpr std::string_view kSelectPasscode =
    "SELECT iterations, salt, verifier, publicKey, wrappedPrivateKey FROM passcode WHERE id = 1;";
inline constexpr std::string_view kSelectPasscodeFailures =
    "SELECT failures, lastFailure FROM passcodeFailures WHERE id = 1;";
inline constexpr std::string_view kSelectPasscodeFailureBoot =
    "SELECT lastFailure, bootId, bootSeconds FROM passcodeFailureBoot WHERE id = 1;";

inline std::string textAt(const SqliteStatement& st, int column) { return std::string(st.columnText(column)); }

inline Bytes bytesAt(const SqliteStatement& st, int column) {
  auto blob = st.columnBlob(column);
  return Bytes(std::vector<std::uint8_t>(blob.begin(), blob.end()));
}

}  // namespace keychain_rows

}  // namespace qv
