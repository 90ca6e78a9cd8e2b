/*
 * Fills sixteen bytes from getrandom(2), stamps the version and variant bits into them, and
 * renders the result as hyphenated upper-case hexadecimal.
 */
#include "platform/foundation/Uuid.h"

#include "platform/foundation/Codec.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace qv {

Uuid Uuid::random() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, or fail with EINTR when a signal arrives; the
  // loop retries until all 16 bytes are filled.
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10xx
  return Uuid(bytes);
}

std::string Uuid::text() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which groups the digits 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    appendHexByte(out, bytes_[i], HexCase::Upper);
  }
  return out;
}

}  // namespace qv
