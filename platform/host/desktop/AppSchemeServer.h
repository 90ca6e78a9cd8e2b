#pragma once
// The app's origin in the desktop web view: the "quorvex-app" scheme served in a WebKit web context from
// the bundle's www folder. The scheme is registered as secure (its pages are secure contexts) and as
// CORS-enabled; every request gets what serveAppResource (AppScheme.h) answers for it: its status, its
// content type and its headers (the content security policy among them), with the file or the reason as
// the body.
//
// Threads: main (GTK) thread.

#include <filesystem>
#include <optional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace qv::desktop {

class AppSchemeServer {
 public:
  // Serves the files of `www`.
  explicit AppSchemeServer(std::filesystem::path www);
  AppSchemeServer(const AppSchemeServer&) = delete;
  AppSchemeServer& operator=(const AppSchemeServer&) = delete;

  // Serves the scheme in `context` from now on. Once per context, before a view of it loads anything. The
  // server must outlive `context`: WebKit keeps no reference to it.
  void serveIn(WebKitWebContext* context);

  // The address in the scheme of a page the shell loads (a file: URL inside www: appURLForPage), or
  // nullopt when the page is not one of the files served.
  std::optional<std::string> addressOf(const std::string& pageURL) const;

 private:
  std::filesystem::path www_;
};

}  // namespace qv::desktop
