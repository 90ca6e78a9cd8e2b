#pragma once
// Values of the sync tests: JSON written inline, dictionaries compared regardless of key order, and
// the answer files under tests/fixtures/backgroundsync.

#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qv::test {

inline Value parsed(const std::string& text) {
  Value value;
  EXPECT_TRUE(parseJSON(text, &value)) << text;
  return value;
}

// The value with dictionaries compared regardless of key order (lists keep theirs).
inline nlohmann::json unordered(const Value& value) { return nlohmann::json::parse(value.dump()); }

// The text of a fixture file under tests/fixtures/backgroundsync.
inline std::string fixtureText(const std::string& name) {
  std::ifstream in(std::filesystem::path(QV_SYNC_FIXTURES) / name, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Value fixtureJSON(const std::string& name) { return parsed(fixtureText(name)); }

}  // namespace qv::test
