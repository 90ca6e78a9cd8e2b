#include "platform/foundation/Sqlite.h"

#include "platform/foundation/Codec.h"

namespace qv {

namespace {

constexpr std::size_t kRawKeyBytes = 32;
constexpr std::size_t kHexKeyDigits = 2 * kRawKeyBytes;
// x'<64 hex digits>': the codec's raw-key form.
constexpr std::size_t kKeyTextSize = kHexKeyDigits + 3;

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
  return text.size() == kHexKeyDigits && isHexText(text);
}

SqliteStatus SqliteConnection::key(const SecretBytes& rawKey) {
  if (!db_) return SqliteStatus::failure(SQLITE_MISUSE, "no database connection");
  if (rawKey.size() != kRawKeyBytes) return SqliteStatus::failure(SQLITE_MISUSE, "a raw key has 32 bytes");
  SecretString keyText;
  keyText.reserve(kKeyTextSize);
  keyText.append("x'");
  appendHex(keyText, rawKey.span());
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
