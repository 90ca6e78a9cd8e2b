/*
 * Works out where the web view keeps its site data and its disk cache, from the app's Library
 * folder and an environment lookup passed in by the caller. Site data always goes under the
 * Library folder. The cache stays there too when QUORVEX_HOME is set; otherwise it follows
 * XDG_CACHE_HOME, then HOME.
 */
#include "platform/host/desktop/WebKitFolders.h"

namespace qv::desktop {

namespace fs = std::filesystem;

namespace {

const char* setOrNull(const EnvironmentLookup& environment, const char* name) {
  const char* value = environment(name);
  // An empty value counts as unset, so with XDG_CACHE_HOME="" and HOME=/h the cache becomes
  // /h/.cache/quorvex/WebKit.
  return value && *value ? value : nullptr;
}

}  // namespace

WebKitFolders webKitFolders(const fs::path& appLibrary, const EnvironmentLookup& environment) {
  WebKitFolders folders;
  folders.data = appLibrary / "WebKit";
  folders.cache = appLibrary / "Caches" / "WebKit";
  if (setOrNull(environment, "QUORVEX_HOME")) return folders;
  if (const char* caches = setOrNull(environment, "XDG_CACHE_HOME")) {
    folders.cache = fs::path(caches) / "quorvex" / "WebKit";
  } else if (const char* home = setOrNull(environment, "HOME")) {
    folders.cache = fs::path(home) / ".cache" / "quorvex" / "WebKit";
  }
  return folders;
}

}  // namespace qv::desktop
