#include "platform/foundation/Bundle.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#ifndef QUORVEX_DEFAULT_BUNDLE
#define QUORVEX_DEFAULT_BUNDLE "bundle"
#endif

namespace fs = std::filesystem;

namespace qv {

namespace {

std::mutex& bundleMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<Bundle>& mainBundle() {
  static std::unique_ptr<Bundle> b;
  return b;
}
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

Bundle& Bundle::main() {
  std::lock_guard lock(bundleMutex());
  if (!mainBundle()) mainBundle() = std::make_unique<Bundle>(envOr("QUORVEX_BUNDLE", QUORVEX_DEFAULT_BUNDLE));
  return *mainBundle();
}

Bundle::Bundle(fs::path root) : root_(std::move(root)) {}

std::string Bundle::bundleIdentifier() const {
  const Value& info = infoDictionary();
  auto it = info.find("CFBundleIdentifier");
  if (it != info.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  return kIdentifier;
}

std::optional<fs::path> Bundle::pathForResource(const std::string& name, const std::string& type) const {
  const std::string file = type.empty() ? name : name + "." + type;
  if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") return std::nullopt;
  std::error_code ec;
  if (fs::is_regular_file(root_ / file, ec)) return root_ / file;
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() == file && it->is_regular_file(ec)) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found.front();
}

const Value& Bundle::infoDictionary() const {
  std::lock_guard lock(bundleMutex());
  if (!info_) {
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
  return *info_;
}

namespace AppFolders {

fs::path ensureDirectory(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  if (dir.has_parent_path() && dir.parent_path() != dir) ensureDirectory(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw fs::filesystem_error("cannot create folder", dir, std::error_code(errno, std::generic_category()));
  }
  return dir;
}

fs::path home() {
  std::string home = envOr("QUORVEX_HOME", "");
  if (home.empty()) {
    std::string data = envOr("XDG_DATA_HOME", "");
    if (data.empty()) data = envOr("HOME", "/tmp") + "/.local/share";
    home = data + "/quorvex";
  }
  return ensureDirectory(home);
}

fs::path documents() { return ensureDirectory(home() / "Documents"); }
fs::path library() { return ensureDirectory(home() / "Library"); }
fs::path caches() { return ensureDirectory(library() / "Caches"); }

}  // namespace AppFolders

}  // namespace qv
