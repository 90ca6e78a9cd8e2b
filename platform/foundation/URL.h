#pragma once
// URLs as the deep-link and adapter code reads them (RFC 3986 parsing, percent coding).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct QueryItem {
  std::string name;                  // percent-decoded
  std::optional<std::string> value;  // percent-decoded; nullopt when the item has no "="
  bool operator==(const QueryItem&) const = default;
};

class URL {
 public:
  // Parses an absolute or relative URL reference. Returns nullopt for text that is not a URL
  // reference (spaces or other characters that must be percent-encoded, a bad percent escape in a
  // component, a malformed authority).
  static std::optional<URL> parse(std::string_view text);

  const std::string& absoluteString() const { return text_; }
  std::optional<std::string> scheme() const { return scheme_; }  // lower-cased
  std::optional<std::string> host() const { return host_; }      // percent-decoded
  std::optional<int> port() const { return port_; }
  std::string path() const;                                      // percent-decoded
  const std::string& percentEncodedPath() const { return path_; }
  std::optional<std::string> query() const { return query_; }    // as written (still encoded)
  std::optional<std::string> fragment() const { return fragment_; }  // as written (still encoded)

  // The query split at "&" into items, each split at its first "=", both halves percent-decoded
  // ("+" stays "+"). An empty piece (between "&&") is an item with an empty name and no value.
  // Empty when there is no query or it is empty. An item whose escapes are invalid keeps its raw text.
  std::vector<QueryItem> queryItems() const;

 private:
  std::string text_;
  std::optional<std::string> scheme_, host_, query_, fragment_;
  std::optional<int> port_;
  std::string path_;
};

// Replaces each "%XY" escape by its byte. Returns nullopt for a "%" not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);
// Escapes every byte outside the unreserved set (letters, digits, "-", ".", "_", "~") and outside
// `keep`, as "%XY" with upper-case hex digits.
std::string percentEncode(std::string_view text, std::string_view keep = "");

}  // namespace qv
