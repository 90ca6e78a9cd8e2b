/*
 * Maps file extensions to MIME types using a table in the mime.types format. The constructor
 * parses the file line by line into a map from lowercase extension to lowercase type. When the
 * file cannot be opened, it fills the map with a fixed set of common types and sets builtIn_
 * instead. Lookups lowercase the query and search that map. The map never changes after
 * construction, so system() can hand one shared instance built from /etc/mime.types to every
 * caller.
 */
#include "platform/device/mail/MimeTypes.h"

#include "platform/foundation/Text.h"

#include <fstream>
#include <sstream>

namespace qv {

namespace {

// The table is a system file, but it is still read with care: a line or a file far beyond any real
// table's size ends the reading.
constexpr std::size_t kMaxLines = 100000;
constexpr std::size_t kMaxLineLength = 4096;

// True only for a non-empty run of printable ASCII containing none of the listed separators;
// space, control bytes, DEL and any byte of 0x80 or above all fail.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Splits at the first slash, so "text/plain" passes, while "text/" (empty subtype) and "a/b/c" (a
// slash inside the subtype) fail.
bool isMimeType(std::string_view text) {
  auto slash = text.find('/');
  return slash != std::string_view::npos && isToken(text.substr(0, slash)) && isToken(text.substr(slash + 1));
}

}  // namespace

const MimeTypes& MimeTypes::system() {
  // A function-local static is built on the first call, and the language makes concurrent first
  // calls wait for that one construction.
  static const MimeTypes table("/etc/mime.types");
  return table;
}

MimeTypes::MimeTypes(const std::filesystem::path& table) {
  std::ifstream in(table);
  if (!in) {
    // A file that cannot be opened is not an error: the fixed table below is used instead, and
    // usesBuiltInTypes() reports that it was.
    builtIn_ = true;
    types_ = {{"pdf", "application/pdf"},
              {"txt", "text/plain"},
              {"html", "text/html"},
              {"htm", "text/html"},
              {"csv", "text/csv"},
              {"json", "application/json"},
              {"xml", "application/xml"},
              {"png", "image/png"},
              {"jpg", "image/jpeg"},
              {"jpeg", "image/jpeg"},
              {"gif", "image/gif"},
              {"zip", "application/zip"},
              {"doc", "application/msword"},
              {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
              {"xls", "application/vnd.ms-excel"},
              {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
              {"ics", "text/calendar"},
              {"vcf", "text/vcard"}};
    return;
  }
  std::string line;
  // count includes skipped lines, so the bound limits lines read, not entries kept.
  for (std::size_t count = 0; count < kMaxLines && std::getline(in, line); ++count) {
    // An overlong line is dropped whole rather than parsed in part.
    if (line.size() > kMaxLineLength) continue;
    // "text/plain txt # note" becomes "text/plain txt "; a comment-only line becomes empty, so
    // reading the type below fails and the line is skipped.
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string type;
    if (!(fields >> type) || !isMimeType(type)) continue;
    // emplace leaves an existing key untouched, which is why the first line listing an extension
    // wins; lowercasing both sides is what lets lookups ignore case.
    std::string extension;
    while (fields >> extension) types_.emplace(asciiLowercase(extension), asciiLowercase(type));
  }
}

std::optional<std::string> MimeTypes::typeForExtension(std::string_view extension) const {
  // The query is lowercased to match the lowercased keys, so "PDF" finds the "pdf" entry.
  auto it = types_.find(asciiLowercase(extension));
  if (it == types_.end()) return std::nullopt;
  return it->second;
}

}  // namespace qv
