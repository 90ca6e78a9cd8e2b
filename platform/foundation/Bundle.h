#pragma once
// The app's bundle (read-only resources) and its writable folders.
//
// Resources come from the bundle folder: $QUORVEX_BUNDLE, else the build's or installed bundle
// folder. The app home is $QUORVEX_HOME, else $XDG_DATA_HOME/quorvex, else ~/.local/share/quorvex;
// Documents and Library live inside it and are created on first use, owner-only (0700).
//
// Inside the home no symbolic link stands for a folder the app makes: a link in the place of one
// (Library, Library/Keychains, Documents, the mail, calendar, marketing or cache folders, ...) is
// refused and left as it is, so that nothing the app keeps is written elsewhere. The home itself may
// be a link, and so may the folders above it.

#include "platform/foundation/Value.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

class Bundle {
 public:
  static constexpr const char* kIdentifier = "com.zelmora.quorvex";

  // The main bundle, made on mainFolder() once, at the first call; both hosts and every service read
  // their resources through it. Any thread.
  static Bundle& main();

  // The folder $QUORVEX_BUNDLE names (the build's or installed bundle folder when it is unset or
  // empty), through absoluteFolder(): a relative setting is taken against the working folder at the
  // moment of the call, so that the start page's file address, the window's app files and the rate
  // engine all find the same folder whatever working folder they later run in. Any thread.
  static std::filesystem::path mainFolder();

  // `folder` made absolute against the working folder of the moment and lexically normal ("." and
  // ".." segments resolved without looking at the file system); only normalised when the working folder
  // cannot be read. Any thread.
  static std::filesystem::path absoluteFolder(const std::filesystem::path& folder);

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

// The app's writable folders. Each call made here throws std::filesystem::filesystem_error when its
// folder cannot be made or is refused (ensureDirectory). Any thread.
namespace AppFolders {
std::filesystem::path home();       // created 0700 on first use; may be a symbolic link
std::filesystem::path documents();  // <home>/Documents
std::filesystem::path library();    // <home>/Library
std::filesystem::path caches();     // <home>/Library/Caches
// Creates `dir` and missing parents with owner-only permissions; returns it. When `dir` lies inside
// the home (below home()'s path, compared component by component without resolving anything), every
// folder from the home down to `dir` is examined without following a symbolic link: a link in the
// place of one is not followed, nothing is made through it and it is left as it is; the device log
// names it and the call throws std::filesystem::filesystem_error with that path and
// std::errc::too_many_symbolic_link_levels. The home and the folders above it, and a `dir` outside the
// home (a folder the user named, such as a print spool), are followed as usual. Throws
// std::filesystem::filesystem_error when a folder cannot be made.
std::filesystem::path ensureDirectory(const std::filesystem::path& dir);
}  // namespace AppFolders

}  // namespace qv
