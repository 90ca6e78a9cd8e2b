#include "platform/foundation/Sqlite.h"

#include <algorithm>

namespace qv {

namespace {

constexpr std::size_t kRawKeyBytes = 32;
constexpr std::size_t kHexKeyDigits = 2 * kRawKeyBytes;
// x'<64 hex digits>': the codec's raw-key form.
constexpr std::size_t kKeyTextSize = kHexKeyDigits + 3;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Hands the key text to the codec. The text lives only in `keyText`, a wiping buffer reserved to its
// final size before the first byte goes in, so it never reallocates and leaves no copy behind; the
// codec keeps its own copy in memory it wipes itself.
SqliteStatus applyKey(sqlite3* db, const SecretString& keyText) {
  const int rc = sqlite3_key_v2(db, "main", keyText.c_str(), static_cast<int>(keyText.size()));
  if (rc == SQLITE_OK) return SqliteStatus::success();
  // The engine's message never holds the key; it is about the connection's state.
  return SqliteStatus::failure(rc, Sqlite::describe(rc));
}

}  // namespace

bool SqliteConnection::isHexKey(std::string_view text) {
  return text.size() == kHexKeyDigits && std::all_of(text.begin(), text.end(), isHexDigit);
}

SqliteStatus SqliteConnection::key(const SecretBytes& rawKey) {
  if (!db_) return SqliteStatus::failure(SQLITE_MISUSE, "no database connection");
  if (rawKey.size() != kRawKeyBytes) return SqliteStatus::failure(SQLITE_MISUSE, "a raw key has 32 bytes");
  static constexpr char kDigits[] = "0123456789abcdef";
  SecretString keyText;
  keyText.reserve(kKeyTextSize);
  keyText.append("x'");
  for (const std::uint8_t byte : rawKey.span()) {
    keyText.append(kDigits[byte >> 4]);
    keyText.append(kDigits[byte & 0x0F]);
  }
  keyText.append('\'');
  return applyKey(db_, keyText);
}

SqliteStatus SqliteConnection::keyWithHex(const SecretString& hexKey) {
  if (!db_) return SqliteStatus::failure(SQLITE_MISUSE, "no database connection");
  if (!isHexKey(hexKey.view())) return SqliteStatus::failure(SQLITE_MISUSE, "a raw key is 64 hexadecimal digits");
  SecretString keyText;
  keyText.reserve(kKeyTextSize);
  keyText.append("x'").append(hexKey.view()).append('\'');
  return applyKey(db_, keyText);
}

}  // namespace qv
