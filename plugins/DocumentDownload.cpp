/*
 * Supports fetching a document for the document plug-ins. It checks file-name arguments, issues
 * the GET through the resource client, and reads the length and the suggested name from the
 * finished response. startDocumentDownload resolves the URL, performs the request, and wraps the
 * URL, the response and the error into a DocumentDownload handed to the caller's completion. The
 * helpers in the unnamed namespace parse header values.
 */
#include "plugins/DocumentDownload.h"

#include "platform/device/documents/DocumentFile.h"
#include "platform/foundation/Codec.h"
#include "platform/foundation/URL.h"

#include <algorithm>
#include <charconv>
#include <cctype>

namespace qv {

namespace {

// Compares names exactly, so a header is found only when its name is stored in the lower-case form
// passed in.
std::optional<std::string> headerValue(const HttpResponse& response, const std::string& lowerCaseName) {
  for (const auto& [name, value] : response.headers) {
    if (name == lowerCaseName) return value;
  }
  return std::nullopt;
}

std::string trimmed(std::string_view text) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  auto begin = std::find_if(text.begin(), text.end(), notSpace);
  // Searching backwards stops at begin, so all-space text gives an empty string instead of
  // crossing iterators. Example: "  42 " gives "42".
  auto end = std::find_if(text.rbegin(), std::string_view::reverse_iterator(begin), notSpace).base();
  return std::string(begin, end);
}

// The "filename" parameter of a Content-Disposition value, quoted or not; nullopt when absent.
std::optional<std::string> dispositionFileName(const std::string& disposition) {
  // Example: attachment; filename="a.pdf" splits into "attachment", skipped because it has no '=',
  // and filename="a.pdf", whose name matches case-insensitively and whose quotes are stripped,
  // giving a.pdf. The first filename parameter wins.
  std::size_t start = 0;
  while (start < disposition.size()) {
    std::size_t end = disposition.find(';', start);
    if (end == std::string::npos) end = disposition.size();
    std::string parameter = trimmed(std::string_view(disposition).substr(start, end - start));
    start = end + 1;
    std::size_t equals = parameter.find('=');
    if (equals == std::string::npos) continue;
    std::string name = trimmed(std::string_view(parameter).substr(0, equals));
    if (asciiLowercase(name) != "filename") continue;
    std::string value = trimmed(std::string_view(parameter).substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> fileNameArgument(const CommandRecord& command, std::size_t index) {
  Value argument = command.argumentAtIndex(index, Value());
  if (!argument.is_string()) return std::nullopt;
  std::string name = argument.get<std::string>();
  if (!isSingleFileName(name)) return std::nullopt;
  return name;
}

std::optional<std::uint64_t> DocumentDownload::contentLength() const {
  auto text = headerValue(response, "content-length");
  if (!text) return std::nullopt;
  std::string digits = trimmed(*text);
  std::uint64_t length = 0;
  // For an unsigned target, from_chars accepts only digits, with no sign. Trailing text, an empty
  // string or a value above the uint64 range all give nullopt. Example: " 1024" gives 1024 after
  // trimming, and "12kb" gives nullopt.
  auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (failure != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return length;
}

std::string DocumentDownload::suggestedFileName() const {
  if (auto disposition = headerValue(response, "content-disposition")) {
    // An empty filename is ignored, so the URL is tried next.
    if (auto name = dispositionFileName(*disposition); name && !name->empty()) return *name;
  }
  if (auto parsed = URL::parse(url)) {
    const std::string& path = parsed->percentEncodedPath();
    // Takes the text after the last '/', or the whole path when there is none. Example:
    // /docs/a%20b.pdf gives a%20b.pdf, decoded to "a b.pdf". A path ending in '/' gives an empty
    // segment and so "Unknown".
    std::string last = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (auto decoded = percentDecode(last); decoded && !decoded->empty()) return *decoded;
  }
  return "Unknown";
}

bool startDocumentDownload(const ResourceClient& client, const std::string& urlText,
                           std::function<void(DocumentDownload)> done) {
  std::string why;
  auto url = client.resolve(urlText, &why);
  // A URL the client will not resolve returns before any request is made, so done is never called
  // in that case.
  if (!url) return false;
  HttpRequest request;
  request.method = "GET";
  request.url = *url;
  client.perform(std::move(request),
                 [url = *url, done = std::move(done)](HttpResponse response, std::optional<Error> error) {
                   done(DocumentDownload{url, std::move(response), std::move(error)});
                 });
  return true;
}

}  // namespace qv
