#pragma once
// A byte buffer that stays apart from text in values, user defaults and the keychain.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct Bytes {
  std::vector<std::uint8_t> data;

  Bytes() = default;
  explicit Bytes(std::vector<std::uint8_t> d) : data(std::move(d)) {}
  static Bytes fromString(std::string_view s) { return Bytes({s.begin(), s.end()}); }
  std::string toString() const { return std::string(data.begin(), data.end()); }

  std::size_t size() const { return data.size(); }
  bool empty() const { return data.empty(); }
  const std::uint8_t* bytes() const { return data.data(); }
  bool operator==(const Bytes&) const = default;
};

}  // namespace qv
