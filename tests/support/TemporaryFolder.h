#pragma once
// Test helper: a fresh, empty folder under the system's temporary folder, removed with everything in
// it when the object goes. Optionally it is the app home (QUORVEX_HOME) for the object's lifetime.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv::test {

class TemporaryFolder {
 public:
  enum class Home { Unchanged, Set };

  // Creates "<tmp>/qv-test-XXXXXX" (0700). With Home::Set, QUORVEX_HOME points at it until the
  // destructor puts back what was there before. Throws std::runtime_error when it cannot be made.
  explicit TemporaryFolder(Home home = Home::Unchanged) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (home == Home::Set) {
      if (const char* old = std::getenv("QUORVEX_HOME")) previousHome_ = std::string(old);
      setsHome_ = true;
      ::setenv("QUORVEX_HOME", path_.c_str(), 1);
    }
  }
  ~TemporaryFolder() {
    if (setsHome_) {
      if (previousHome_) ::setenv("QUORVEX_HOME", previousHome_->c_str(), 1);
      else ::unsetenv("QUORVEX_HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> previousHome_;
  bool setsHome_ = false;
};

}  // namespace qv::test
