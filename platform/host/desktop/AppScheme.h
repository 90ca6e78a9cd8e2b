#pragma once
// The app's own origin in the desktop web view: the bundle's www folder served under
// "quorvex-app://app/", and the rules for where the page may go. No GTK here, so every rule is tested
// without a display.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop {

constexpr const char* kAppScheme = "quorvex-app";
constexpr const char* kAppOrigin = "quorvex-app://app";
// The scheme of deep links into the app.
constexpr const char* kDeepLinkScheme = "quorvex";

// The policy the view applies to every document, and that every response of the scheme carries as a
// header: only the app's own origin for scripts, styles, images, fonts and fetches; no plugins, frames,
// workers, forms, base changes or eval.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; media-src 'self'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The largest file the scheme serves; www holds pages and scripts, not archives.
constexpr std::size_t kMaxResourceBytes = std::size_t{32} << 20;

struct AppResponse {
  int status = 200;
  std::string contentType;  // with "" for text
  std::string body;         // the file, or a short plain-text reason for a refusal
  // Headers every answer carries (the policy, no sniffing, no caching).
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one request of the scheme. Only GET is taken (405 otherwise). The URI must be of the app's
// origin; its path is percent-decoded, a NUL or a bad escape is refused (400), "." and ".." segments are
// resolved and a path that climbs above www, or that resolves (through a symbolic link) to a file
// outside it, is refused (403). A folder, an empty path or one ending in "/" serves its index.html; a
// missing or unreadable file answers 404, one larger than kMaxResourceBytes 413. Query and fragment are
// ignored. Never throws for any input. Any thread.
AppResponse serveAppResource(const std::filesystem::path& www, const std::string& method, const std::string& uri);

// The app URL of a page the shell loads: a file: URL inside `www` becomes "quorvex-app://app/<path>";
// anything else (another folder, a web address) is nullopt.
std::optional<std::string> appURLForPage(const std::filesystem::path& www, const std::string& pageURL);

// Where a navigation of the page may go.
enum class Navigation {
  App,       // inside the app's origin: allowed
  DeepLink,  // a quorvex: link the user clicked: handed to the app's openURL path, the page stays
  External,  // an https link the user clicked: opened in the desktop's browser, the page stays
  Refused,   // anything else, and a quorvex: or https navigation that was not a link the user clicked
             // (a script's): deep links never come from the page itself
};
Navigation classifyNavigation(const std::string& uri, bool userFollowedLink);

// A text from the page made fit for one line of the device log or the self-test's report: control
// characters (line breaks included) become spaces, and a text longer than `max` bytes is cut at a
// character boundary and ends in "...".
std::string oneLine(std::string_view text, std::size_t max);

}  // namespace qv::desktop
