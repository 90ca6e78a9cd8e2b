/*
 * Parses a URL reference into scheme, fragment, query, authority (userinfo, host, port) and path,
 * validating each part's characters and escapes, and offers percent decoding and encoding. parse()
 * peels the parts off in a fixed order: the scheme from the front, then the fragment and query
 * from the end, then the authority, and whatever is left is the path. The path and query are
 * stored still encoded; path() and queryItems() decode them when asked.
 */
#include "platform/foundation/URL.h"

#include "platform/foundation/Codec.h"

#include <cctype>

namespace qv {

namespace {

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(unsigned char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
         c == ',' || c == ';' || c == '=';
}

// True when `s` holds only characters a URL component may carry literally (plus `extra`) and every
// "%" starts a valid escape.
bool validComponent(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // A "%" needs two more characters: for "%4" (size 2, i = 0), i + 2 >= 2 rejects it.
      if (i + 2 >= s.size()) return false;
      if (!isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (isUnreserved(c) || isSubDelim(c) || extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexDigitValue(text[i + 1]);
    int lo = hexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two hex digits make one byte, e.g. "%2F" gives 2 * 16 + 15 = 47, which is "/".
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up are always escaped, even when listed in `keep`, so the locale's isalnum
    // cannot let a non-ASCII byte through.
    if (c < 0x80 && (isUnreserved(c) || keep.find(ch) != std::string_view::npos)) {
      out += ch;
    } else {
      out += '%';
      appendHexByte(out, c, HexCase::Upper);
    }
  }
  return out;
}

std::optional<URL> URL::parse(std::string_view text) {
  URL url;
  url.text_ = std::string(text);
  std::string_view rest = text;

  // scheme ":"
  std::size_t colon = rest.find(':');
  std::size_t firstDelim = rest.find_first_of("/?#");
  // A scheme counts only when its ":" comes before any "/", "?" or "#" and the text starts with a
  // letter; "a/b:c" has none. When a scheme character is invalid, the ":" stays in `rest` and
  // becomes part of the path.
  if (colon != std::string_view::npos && (firstDelim == std::string_view::npos || colon < firstDelim) && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(rest[0]))) {
    std::string scheme;
    bool ok = true;
    for (char c : rest.substr(0, colon)) {
      auto u = static_cast<unsigned char>(c);
      if (!(std::isalnum(u) || c == '+' || c == '-' || c == '.')) ok = false;
      scheme += asciiLower(c);
    }
    if (ok) {
      url.scheme_ = scheme;
      rest.remove_prefix(colon + 1);
    }
  }

  // "#" fragment, then "?" query
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    std::string_view fragment = rest.substr(hash + 1);
    // The fragment is cut off first because it may contain "?", which would otherwise be taken as
    // the start of the query.
    if (!validComponent(fragment, ":@/?")) return std::nullopt;
    url.fragment_ = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    if (!validComponent(query, ":@/?")) return std::nullopt;
    url.query_ = std::string(query);
    rest = rest.substr(0, q);
  }

  // "//" authority
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last "@" ends the userinfo, which is only validated (":" allowed) and then dropped.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      if (!validComponent(authority.substr(0, at), ":")) return std::nullopt;
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    // A bracketed literal keeps its brackets in the host, and its inside is not checked; after "]"
    // only ":port" may follow.
    if (!host.empty() && host[0] == '[') {
      auto close = host.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view after = host.substr(close + 1);
      host = host.substr(0, close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        authority = after;
      } else {
        authority = {};
      }
    } else if (auto pc = host.rfind(':'); pc != std::string_view::npos) {
      // From here `authority` holds only the ":port" text, e.g. "h:80" gives host "h" and ":80".
      authority = host.substr(pc);
      host = host.substr(0, pc);
    } else {
      authority = {};
    }
    if (!authority.empty()) {  // ":port"
      std::string_view digits = authority.substr(1);
      // At most five digits keeps `port` within 99999, so the sum cannot overflow. "h:" leaves
      // port_ unset.
      if (digits.size() > 5) return std::nullopt;
      int port = 0;
      for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        port = port * 10 + (c - '0');
      }
      if (!digits.empty()) url.port_ = port;
    }
    // A lone "[" (size 1) is checked as a plain host and fails, since "[" is not allowed.
    if (!(host.size() > 1 && host[0] == '[') && !validComponent(host, "")) return std::nullopt;
    auto decoded = percentDecode(host);
    if (!decoded) return std::nullopt;
    url.host_ = *decoded;
  }

  // The path may be empty and may hold ":", "@" and "/".
  if (!validComponent(rest, ":@/")) return std::nullopt;
  url.path_ = std::string(rest);
  return url;
}

std::string URL::path() const {
  auto decoded = percentDecode(path_);
  // parse() has already checked the escapes; the raw text is only a fallback.
  return decoded ? *decoded : path_;
}

std::vector<QueryItem> URL::queryItems() const {
  std::vector<QueryItem> items;
  if (!query_ || query_->empty()) return items;
  std::string_view q = *query_;
  for (;;) {
    std::size_t amp = q.find('&');
    // With no "&" left, substr(0, npos) takes the rest; "a=1&b" gives {a, "1"} then {b, no value},
    // and a trailing "&" adds an empty item.
    std::string_view piece = q.substr(0, amp);
    QueryItem item;
    // Only the first "=" splits, so "k=a=b" has the value "a=b".
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    auto decodedName = percentDecode(name);
    item.name = decodedName ? *decodedName : std::string(name);
    if (eq != std::string_view::npos) {
      std::string_view value = piece.substr(eq + 1);
      auto decodedValue = percentDecode(value);
      item.value = decodedValue ? *decodedValue : std::string(value);
    }
    items.push_back(std::move(item));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return items;
}

}  // namespace qv
