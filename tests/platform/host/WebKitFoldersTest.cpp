// Where the desktop web view keeps its site data and its cache, by the variables the program starts
// with.

#include "platform/host/desktop/WebKitFolders.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qv::test {
namespace {

// The data folder is the library's WebKit folder in every case; only the cache moves. The cache is
// chosen in this order: a non-empty QUORVEX_HOME keeps it under library/Caches/WebKit. Otherwise a
// non-empty XDG_CACHE_HOME gives /c/quorvex/WebKit. Otherwise HOME gives /u/.cache/quorvex/WebKit.
// With nothing set, it falls back to the library's caches.
TEST(WebKitFolders, SiteDataStayInTheAppHomeAndTheCacheGoesWhereTheUsersCachesGo) {
  const std::filesystem::path library = "/apps/home/Library";
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    const char* cache;
  };
  const Case cases[] = {
      {"an app home given keeps everything in it",
       {{"QUORVEX_HOME", "/apps/home"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/u"}},
       "/apps/home/Library/Caches/WebKit"},
      {"no app home: the user's cache folder", {{"XDG_CACHE_HOME", "/c"}, {"HOME", "/u"}}, "/c/quorvex/WebKit"},
      {"no XDG_CACHE_HOME: ~/.cache", {{"HOME", "/u"}}, "/u/.cache/quorvex/WebKit"},
      {"empty variables count as not set",
       {{"QUORVEX_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"HOME", "/u"}},
       "/u/.cache/quorvex/WebKit"},
      {"no home at all: the app home's caches", {}, "/apps/home/Library/Caches/WebKit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lookup answers like getenv from the case's map: a name not in the map gives nullptr, so
    // the function sees it as unset. The returned pointer stays valid as long as the case's map
    // does.
    const desktop::WebKitFolders folders = desktop::webKitFolders(library, [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(folders.data, "/apps/home/Library/WebKit");
    EXPECT_EQ(folders.cache, c.cache);
  }
}

}  // namespace
}  // namespace qv::test
