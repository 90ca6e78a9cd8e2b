/*
 * Gives each test its own temporary folder as the app home by pointing QUORVEX_HOME at it, and
 * puts the variable back (or unsets it) and deletes the folder when the object is destroyed. Store
 * paths are derived from that folder. It also provides two fixed hex keys and a helper that reads
 * a bytes value as text.
 */
#pragma once
// A private, empty app home per test, so each store file lives in a temporary folder.

#include "Features/Kovalt/KovaltSQLLite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv::testing {

class TempHome {
 public:
  TempHome() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable buffer that outlives
    // the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "kovalt-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
    const char* old = std::getenv("QUORVEX_HOME");
    if (old) previous_ = old;
    hadPrevious_ = old != nullptr;
    ::setenv("QUORVEX_HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (hadPrevious_) ::setenv("QUORVEX_HOME", previous_.c_str(), 1);
    else ::unsetenv("QUORVEX_HOME");
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path storeFolder() const { return path_ / "Documents" / "hrkovalt"; }
  std::filesystem::path storeFile(const std::string& user) const { return storeFolder() / (user + ".sqlite"); }

 private:
  std::filesystem::path path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

inline const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline const std::string kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// The text held by a bytes value of a result row.
inline std::string bytesText(const Value& v) {
  // Any non-binary value gives an empty string, so a comparison against expected text fails
  // instead of throwing.
  if (!v.is_binary()) return std::string();
  const auto& b = v.get_binary();
  return std::string(b.begin(), b.end());
}

}  // namespace qv::testing
