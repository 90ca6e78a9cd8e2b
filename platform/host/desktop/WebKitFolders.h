#pragma once
// Where the desktop web view keeps what it writes: its site data (local storage, cookies, databases) is
// the app's data and lives in the app home, beside the rest; its disk cache can be thrown away at any
// time, so it goes where the user's caches go unless an app home was given for the run. No GTK here.

#include <filesystem>
#include <functional>

namespace qv::desktop {

struct WebKitFolders {
  std::filesystem::path data;   // <app Library>/WebKit
  std::filesystem::path cache;  // see webKitFolders
};

// A variable of the environment, or null when it is not set (std::getenv in the program).
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The web view's folders for the app whose Library folder is `appLibrary`. The cache is
//   <appLibrary>/Caches/WebKit             when QUORVEX_HOME names the app home (a run's own home, such
//                                          as the demo's or a self-test's, keeps everything inside it);
//   $XDG_CACHE_HOME/quorvex/WebKit         otherwise,
//   $HOME/.cache/quorvex/WebKit            when XDG_CACHE_HOME is not set,
//   <appLibrary>/Caches/WebKit             when neither is.
// A variable set to the empty text counts as not set, as for the app home. Pure: nothing is made; the
// caller makes the folders. Any thread.
WebKitFolders webKitFolders(const std::filesystem::path& appLibrary, const EnvironmentLookup& environment);

}  // namespace qv::desktop
