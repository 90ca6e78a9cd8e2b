/*
 * Answers requests for the app's own origin from the www folder and decides where the page may
 * navigate. serveAppResource passes a URI through appPath (origin check, query and fragment cut
 * off), percentDecode, and resolveBelow (lexical "." and ".." handling that may not climb above
 * the root). It then canonicalizes the root and the file and uses isInside to make sure symbolic
 * links did not lead out, before reading the file whole. Every outcome, found or refused, gets the
 * same three headers. appURLForPage maps a file: URL back into the origin, classifyNavigation
 * sorts targets, and oneLine trims page text to one log line.
 */
#include "platform/host/desktop/AppScheme.h"

#include "platform/foundation/URL.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace qv::desktop {

namespace fs = std::filesystem;

namespace {

// Maps the file's extension, compared without regard to ASCII case, to a content type:
// "INDEX.HTML" lowers to ".html" and gives text/html. A missing or unknown extension gives
// application/octet-stream.
const char* contentTypeFor(const fs::path& file) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},  {".htm", "text/html"},
      {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},    {".json", "application/json"},
      {".svg", "image/svg+xml"},              {".png", "image/png"},
      {".jpg", "image/jpeg"},                 {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                  {".webp", "image/webp"},
      {".ico", "image/x-icon"},               {".woff2", "font/woff2"},
      {".woff", "font/woff"},                 {".ttf", "font/ttf"},
      {".txt", "text/plain"},  {".pdf", "application/pdf"},
  };
  std::string extension = file.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [suffix, type] : kTypes) {
    if (extension == suffix) return type;
  }
  return "application/octet-stream";
}

// A refusal is a plain-text body holding the reason. The security headers are added later by
// serveAppResource, for refusals and files alike.
AppResponse refusal(int status, std::string reason) {
  AppResponse response;
  response.status = status;
  response.contentType = "text/plain";
  response.body = std::move(reason);
  return response;
}

// The path of an app URI below the origin ("" for the origin itself), still percent-encoded, without
// query and fragment; nullopt when the URI is not of the app's origin.
std::optional<std::string_view> appPath(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  if (uri.substr(0, origin.size()) != origin) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return rest.substr(0, rest.find_first_of("?#"));
}

// `relative` (decoded, "/"-separated) resolved lexically below the root; nullopt when it climbs out.
std::optional<fs::path> resolveBelow(const fs::path& root, std::string_view relative, bool* folderAsked) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The <= makes the loop also visit the segment after the last '/', which may be empty. Empty and
  // "." segments are skipped, so "/a//./b" gives the parts a and b.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    // A ".." with nothing left to pop climbs above the root. For "/a/../../x", the first ".." pops
    // a, the second finds parts empty, and nullopt comes back; the caller turns that into 403.
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  *folderAsked = relative.empty() || relative.back() == '/';
  fs::path path = root;
  for (const std::string& part : parts) path /= part;
  return path;
}

// Tests the prefix component by component: each component of root must equal the matching one of
// path. Comparing whole components keeps "/www2/x" from passing as inside "/www". A path equal to
// root counts as inside.
bool isInside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

AppResponse serveAppResource(const fs::path& www, const std::string& method, const std::string& uri) {
  // The checks run in a lambda so that every early refusal and the success share the header
  // assignment at the end.
  AppResponse response = [&]() -> AppResponse {
    if (method != "GET") return refusal(405, "only GET is served");
    std::optional<std::string_view> encoded = appPath(uri);
    if (!encoded) return refusal(404, "not an address of the app");
    std::optional<std::string> decoded = percentDecode(*encoded);
    // Decoding comes after the origin and query cuts, so an encoded %3F stays part of the file
    // name. A decoded NUL is refused because the C string passed to open() would end there.
    if (!decoded || decoded->find('\0') != std::string::npos) return refusal(400, "a malformed path");
    bool folderAsked = false;
    std::optional<fs::path> path = resolveBelow(www, *decoded, &folderAsked);
    if (!path) return refusal(403, "outside the app's files");
    std::error_code error;
    // Both the root and the file are canonicalized through the filesystem, so the containment
    // check compares real locations. A www folder that does not exist answers 404.
    const fs::path root = fs::canonical(www, error);
    if (error) return refusal(404, "the app's files are missing");
    // The error from is_directory needs no check here: a missing path makes canonical fail on the
    // next line.
    if (folderAsked || fs::is_directory(*path, error)) *path /= "index.html";
    const fs::path real = fs::canonical(*path, error);
    if (error) return refusal(404, "not found");
    // This check catches a symbolic link inside www that points outside it, which the lexical
    // resolveBelow cannot see.
    if (!isInside(root, real)) return refusal(403, "outside the app's files");
    const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return refusal(404, "not found");
    struct stat info {};
    AppResponse found;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      found = refusal(404, "not found");
    } else if (static_cast<std::uint64_t>(info.st_size) > kMaxResourceBytes) {
      found = refusal(413, "too large to serve");
    } else {
      found.contentType = contentTypeFor(real);
      found.body.resize(static_cast<std::size_t>(info.st_size));
      std::size_t done = 0;
      while (done < found.body.size()) {
        const ssize_t n = ::read(fd, found.body.data() + done, found.body.size() - done);
        // A read interrupted by a signal is retried. Any other error, or end of file, stops the
        // loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      // A file that shrank while it was read is served as far as it went, never padded.
      found.body.resize(done);
    }
    ::close(fd);
    return found;
  }();
  response.headers = {{"Content-Security-Policy", kContentSecurityPolicy},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Cache-Control", "no-store"}};
  return response;
}

std::optional<std::string> appURLForPage(const fs::path& www, const std::string& pageURL) {
  std::optional<URL> url = URL::parse(pageURL);
  if (!url || url->scheme() != "file") return std::nullopt;
  const fs::path file = fs::path(url->path()).lexically_normal();
  const fs::path root = www.lexically_normal();
  if (!isInside(root, file) || file == root) return std::nullopt;
  const fs::path relative = file.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  std::string address = std::string(kAppOrigin) + "/" + percentEncode(relative.generic_string(), "/");
  if (url->query()) address += "?" + *url->query();
  if (url->fragment()) address += "#" + *url->fragment();
  return address;
}

Navigation classifyNavigation(const std::string& uri, bool userFollowedLink) {
  // A URI of the app's own origin is allowed whether or not the user clicked it.
  if (appPath(uri)) return Navigation::App;
  std::optional<URL> url = URL::parse(uri);
  if (!url || !url->scheme()) return Navigation::Refused;
  // Leaving the page, into the app or out to the browser, takes a link the user clicked: a script's
  // navigation would let the page send itself deep links, or open sites, that nobody asked for.
  if (!userFollowedLink) return Navigation::Refused;
  if (*url->scheme() == kDeepLinkScheme) return Navigation::DeepLink;
  // Only https with a non-empty host goes out. Plain http, file and other schemes are refused even
  // when clicked.
  if (*url->scheme() == "https" && url->host() && !url->host()->empty()) return Navigation::External;
  return Navigation::Refused;
}

// Cuts at max bytes, then backs off over UTF-8 continuation bytes (10xxxxxx) so no character is
// split. Example: "aé" (61 C3 A9) with max 2 keeps "a", since text[2] is a continuation byte, and
// returns "a...".
std::string oneLine(std::string_view text, std::size_t max) {
  std::string line(text.substr(0, std::min(text.size(), max)));
  const bool cut = line.size() < text.size();
  if (cut) {
    // Back to the start of the character the cut fell in.
    std::size_t end = line.size();
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    line.resize(end);
  }
  for (char& c : line) {
    // Bytes below 0x20 and DEL become spaces. Bytes from 0x80 up are left alone, so UTF-8
    // characters survive.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return cut ? line + "..." : line;
}

}  // namespace qv::desktop
