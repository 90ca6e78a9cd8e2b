#pragma once
// Universally unique identifiers of the random kind (version 4, RFC 4122 variant).

#include <array>
#include <cstdint>
#include <string>

namespace qv {

class Uuid {
 public:
  // A fresh identifier: 122 random bits from the kernel's cryptographic random source
  // (getrandom(2)), the other six fixed by the version and variant. Any thread. Throws
  // std::system_error when the kernel's source cannot be read; there is no weaker fallback.
  static Uuid random();

  // The canonical upper-case text, 36 characters: "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX" with X an
  // upper-case hexadecimal digit and Y one of 8, 9, A, B.
  std::string text() const;

  // The 16 bytes in network order (the text's digits, two per byte).
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

 private:
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, 16> bytes_;
};

}  // namespace qv
