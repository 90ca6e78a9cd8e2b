/*
 * Finds read-only resources under a bundle root and makes the app's writable folders under a home
 * folder taken from the environment. main() lazily builds one process-wide Bundle under a mutex
 * that infoDictionary() also uses for its one-time parse of Info.json. ensureDirectory() splits a
 * requested folder into the part down to the home, which is created following symbolic links, and
 * the part below it, which is examined one component at a time with lstat and never followed.
 * home(), documents(), library() and caches() all pass through ensureDirectory(), so each call
 * re-reads the environment and creates what is missing.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/DeviceLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#ifndef QUORVEX_DEFAULT_BUNDLE
// This is a relative name used when the build defines no bundle folder; absoluteFolder() resolves
// it against the working folder at the time of the call.
#define QUORVEX_DEFAULT_BUNDLE "bundle"
#endif

namespace fs = std::filesystem;

namespace qv {

namespace {

// One mutex serves both main() and every bundle's infoDictionary(). Neither calls the other while
// holding it.
std::mutex& bundleMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<Bundle>& mainBundle() {
  static std::unique_ptr<Bundle> b;
  return b;
}
// An empty variable counts as unset, so setting a variable to "" selects the fallback.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

Bundle& Bundle::main() {
  std::lock_guard lock(bundleMutex());
  // The bundle is built only on the first call, so a later change to the environment or the
  // working folder does not move it.
  if (!mainBundle()) mainBundle() = std::make_unique<Bundle>(mainFolder());
  return *mainBundle();
}

fs::path Bundle::mainFolder() { return absoluteFolder(envOr("QUORVEX_BUNDLE", QUORVEX_DEFAULT_BUNDLE)); }

fs::path Bundle::absoluteFolder(const fs::path& folder) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(folder, ec);
  // When the working folder cannot be read, the input is still normalised, for example
  // "bundle/./x/.." becomes "bundle".
  return (ec ? folder : absolute).lexically_normal();
}

Bundle::Bundle(fs::path root) : root_(std::move(root)) {}

std::string Bundle::bundleIdentifier() const {
  const Value& info = infoDictionary();
  auto it = info.find("CFBundleIdentifier");
  // A key that is missing, not a string, or an empty string all fall back to kIdentifier.
  if (it != info.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  return kIdentifier;
}

std::optional<fs::path> Bundle::pathForResource(const std::string& name, const std::string& type) const {
  const std::string file = type.empty() ? name : name + "." + type;
  // Names containing a separator, and the "." and ".." entries, are refused so the lookup cannot
  // leave the root. An empty type uses the name alone, for example ("Info", "") looks for "Info".
  if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") return std::nullopt;
  std::error_code ec;
  // A file directly in the root is returned before any subfolder is walked.
  if (fs::is_regular_file(root_ / file, ec)) return root_ / file;
  std::vector<fs::path> found;
  // The walk stops at the first file-system error; matches found up to then are still used.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() == file && it->is_regular_file(ec)) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  // Sorting makes the answer independent of directory iteration order. For example, root/a/x.png
  // is chosen over root/b/x.png.
  std::sort(found.begin(), found.end());
  return found.front();
}

const Value& Bundle::infoDictionary() const {
  std::lock_guard lock(bundleMutex());
  if (!info_) {
    // The empty object is stored first, so a missing file leaves an empty dictionary and is not
    // reported. Only an unparsable or non-object file is reported.
    info_ = Value::object();
    std::ifstream in(root_ / "Info.json");
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      Value parsed;
      if (parseJSON(text.str(), &parsed) && parsed.is_object()) {
        info_ = std::move(parsed);
      } else {
        std::cerr << "bundle: " << (root_ / "Info.json") << " is not a JSON object; using an empty one\n";
      }
    }
  }
  // info_ is never reassigned after the first load, so the returned reference stays valid as long
  // as the bundle exists.
  return *info_;
}

namespace AppFolders {

namespace {

// The home as the environment names it, without making it.
fs::path homePath() {
  std::string home = envOr("QUORVEX_HOME", "");
  if (home.empty()) {
    std::string data = envOr("XDG_DATA_HOME", "");
    // For example, with only HOME=/home/u set, the home becomes /home/u/.local/share followed by
    // the app's folder.
    if (data.empty()) data = envOr("HOME", "/tmp") + "/.local/share";
    home = data + "/quorvex";
  }
  return home;
}

// `path` lexically normal, without a trailing separator.
fs::path normalWithoutTrailingSeparator(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  // "a/b/" normalises to a path with an empty filename, which becomes "a/b". "/" has no relative
  // part and stays as it is.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// The part of `dir` below `home`, component by component as written; nullopt when `dir` is the home
// itself or lies outside it.
std::optional<fs::path> belowHome(const fs::path& dir, const fs::path& home) {
  const fs::path normalDir = normalWithoutTrailingSeparator(dir);
  const fs::path normalHome = normalWithoutTrailingSeparator(home);
  auto d = normalDir.begin();
  // Every component of the home must match the start of dir. For example, with home /h/app, the
  // dir /h/app/Library/Caches gives "Library/Caches", while /h/application fails at its last
  // component.
  for (auto h = normalHome.begin(); h != normalHome.end(); ++h, ++d) {
    if (d == normalDir.end() || *d != *h) return std::nullopt;
  }
  fs::path below;
  for (; d != normalDir.end(); ++d) {
    // A ".." remaining after normalisation would climb out, so such a dir is treated as lying
    // outside the home.
    if (*d == "..") return std::nullopt;
    below /= *d;
  }
  // dir equal to the home yields nothing below it, so it is created with links followed.
  if (below.empty()) return std::nullopt;
  return below;
}

// Makes `dir` and its missing parents, following symbolic links: the home and folders outside it.
fs::path ensureFollowingLinks(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  // Parents are created first by recursion, which stops at the root, whose parent is itself. An
  // error from is_directory is ignored here and left for mkdir to report.
  if (dir.has_parent_path() && dir.parent_path() != dir) ensureFollowingLinks(dir.parent_path());
  // EEXIST is accepted without checking what kind of entry exists.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw fs::filesystem_error("cannot create folder", dir, std::error_code(errno, std::generic_category()));
  }
  return dir;
}

// Makes one folder of the app inside its home, whose parent is in place already, never through a
// symbolic link. Another kind of entry in its place is left for the open that comes next to report, as
// it always was.
void ensureOwnFolder(const fs::path& folder) {
  // lstat and mkdir may race with another creator. An EEXIST from mkdir sends the loop back to
  // lstat once to see what appeared; if the entry is still missing on the second pass, the final
  // throw reports file_exists.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) {
      // lstat does not follow links, so only a link in this exact place is refused. A directory or
      // any other entry returns here.
      if (!S_ISLNK(st.st_mode)) return;
      DeviceLog::write("app folders: " + folder.string() +
                       " is a symbolic link; it is not followed, nothing is kept through it and it is left as it is");
      throw fs::filesystem_error("a symbolic link stands in the place of the app's folder", folder,
                                 std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    if (errno != ENOENT) {
      throw fs::filesystem_error("cannot examine folder", folder, std::error_code(errno, std::generic_category()));
    }
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    // Something appeared in between: what it is decides.
    if (errno != EEXIST) {
      throw fs::filesystem_error("cannot create folder", folder, std::error_code(errno, std::generic_category()));
    }
  }
  throw fs::filesystem_error("cannot create folder", folder, std::make_error_code(std::errc::file_exists));
}

}  // namespace

// Paths below the home are rebuilt from the home one component at a time, so each folder's parent
// exists before ensureOwnFolder() examines it. The return value is dir as given, not normalised.
fs::path ensureDirectory(const fs::path& dir) {
  const fs::path home = homePath();
  const std::optional<fs::path> below = belowHome(dir, home);
  if (!below) return ensureFollowingLinks(dir);
  fs::path folder = ensureFollowingLinks(home);
  for (const fs::path& part : *below) {
    folder /= part;
    ensureOwnFolder(folder);
  }
  return dir;
}

// Each call re-reads the environment. documents() and library() go through home(), and caches()
// goes through library(), so parents are ensured first.
fs::path home() { return ensureDirectory(homePath()); }

fs::path documents() { return ensureDirectory(home() / "Documents"); }
fs::path library() { return ensureDirectory(home() / "Library"); }
fs::path caches() { return ensureDirectory(library() / "Caches"); }

}  // namespace AppFolders

}  // namespace qv
