#pragma once
// The app's bundle (read-only resources) and its writable folders.
//
// Resources come from the bundle folder: $QUORVEX_BUNDLE, else the build's or installed bundle
// folder. The app home is $QUORVEX_HOME, else $XDG_DATA_HOME/quorvex, else ~/.local/share/quorvex;
// Documents and Library live inside it and are created on first use, owner-only (0700).

#include "platform/foundation/Value.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

class Bundle {
 public:
  static constexpr const char* kIdentifier = "com.zelmora.quorvex";

  // The main bundle, resolved once from the environment.
  static Bundle& main();

  explicit Bundle(std::filesystem::path root);

  const std::filesystem::path& path() const { return root_; }
  std::string bundleIdentifier() const;  // the info dictionary's "CFBundleIdentifier", else kIdentifier

  // The resource "<name>.<type>" (or "<name>" when type is empty), searched in the bundle folder and
  // then its subfolders in sorted order; nullopt when absent.
  std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type) const;

  // The info dictionary from "Info.json" in the bundle folder; an empty dictionary when the file is
  // absent or unreadable (reported on standard error).
  const Value& infoDictionary() const;

 private:
  std::filesystem::path root_;
  mutable std::optional<Value> info_;
};

// The app's writable folders.
namespace AppFolders {
std::filesystem::path home();       // created 0700 on first use
std::filesystem::path documents();  // <home>/Documents
std::filesystem::path library();    // <home>/Library
std::filesystem::path caches();     // <home>/Library/Caches
// Creates `dir` and missing parents with owner-only permissions; returns it. Throws
// std::filesystem::filesystem_error when it cannot.
std::filesystem::path ensureDirectory(const std::filesystem::path& dir);
}  // namespace AppFolders

}  // namespace qv
