#pragma once
// The store user's name becomes file names ("<user>.sqlite" in the store folder, and the engine's
// companions beside it) and a keychain account, so it must not be able to reach another path, and
// the file system must be able to hold every one of those names. Every place that turns a user name
// into a path (opening a user's file, destroying one user's store) goes through this one check.

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace qv {

class KovaltUserName {
 public:
  // What follows "<user>.sqlite" in the names of the files the engine keeps beside a database file;
  // "" is the database file itself. "-journal" is the longest.
  static constexpr std::array<std::string_view, 4> kCompanionSuffixes = {"", "-journal", "-wal", "-shm"};

  enum class Fit {
    kUsable,
    kNotAFileName,  // empty, "." or "..", or holds "/" or a NUL character: it would reach another path
    kTooLong,       // "<user>.sqlite-journal" is longer than the file system holding the folder takes
  };

  // Whether `userName` can name its files in `storeFolder`. The length limit is the folder's
  // pathconf(_PC_NAME_MAX), asked of its nearest existing parent while the folder is not made yet
  // (NAME_MAX when it cannot be asked; no limit when the file system sets none), counted in bytes.
  // Touches no file. Any thread.
  static Fit check(std::string_view userName, const std::filesystem::path& storeFolder);
  // check() == Fit::kUsable.
  static bool isUsableAsFileName(std::string_view userName, const std::filesystem::path& storeFolder);
  // The longest entry name the file system holding `folder` takes (as check() asks it).
  static std::size_t nameLimit(const std::filesystem::path& folder);
};

}  // namespace qv
