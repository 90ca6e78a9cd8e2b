// Deep links: custom-scheme links with host "notification" and universal links, each turned into a
// named action for the web content.

#include "app/AppDelegate.h"

#include "platform/foundation/Codec.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Text.h"
#include "plugins/Zelmora.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstring>
#include <exception>
#include <memory>

namespace qv {

namespace {

// Gives null on any compile error, and the parse-error detail is dropped. Callers then treat an
// invalid pattern as a refusal or as empty text.
std::unique_ptr<icu::RegexPattern> compile(const std::string& regex, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(regex), flags, parseError, status));
  if (U_FAILURE(status)) return nullptr;
  return pattern;
}

// A URL component percent-decoded to text; nullopt when an escape is malformed or the bytes it
// decodes to are not UTF-8 text (such a component has no decoded form, and its bytes could not travel
// to the web content).
std::optional<std::string> decodedText(const std::string& component) {
  std::optional<std::string> decoded = percentDecode(component);
  if (!decoded || !isValidUTF8(*decoded)) return std::nullopt;
  return decoded;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

bool AppDelegate::validateStr(const std::string& text, const std::string& regex) {
  // Flags 0 make this match case-sensitive, unlike findMatchForRegExInString.
  auto pattern = compile(regex, 0);
  if (!pattern) {
    DeviceLog::write("AppDelegate: invalid regular expression " + regex);
    return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status)) return false;
  // matches() requires the pattern to cover the whole input. With kTypePattern, "a b" fails on the
  // space, while an empty text passes because the class may repeat zero times.
  bool whole = matcher->matches(status);
  return U_SUCCESS(status) && whole;
}

std::optional<std::string> AppDelegate::valueForKey(const std::string& name, const std::vector<QueryItem>& queryItems) {
  for (const QueryItem& item : queryItems) {
    // The first item with this name decides, even when it has no value; a later item with a value
    // is never looked at.
    if (item.name == name) return item.value;
  }
  return std::nullopt;
}

std::string AppDelegate::findMatchForRegExInString(const std::string& regex, const std::string& text) {
  auto pattern = compile(regex, UREGEX_CASE_INSENSITIVE);
  if (!pattern) return "";
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  // No match yields empty text, and status is checked again after find().
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return "";
  // A pattern with no capture group yields empty text instead of calling group(1).
  if (matcher->groupCount() < 1) return "";
  icu::UnicodeString group = matcher->group(1, status);
  return U_FAILURE(status) ? std::string() : utf8(group);
}

// With kToStatePattern, "/home?toState=cart&x=1" yields "cart".
std::string AppDelegate::getToStateFrom(const std::string& text) { return findMatchForRegExInString(kToStatePattern, text); }

std::string AppDelegate::getToEntryPointFrom(const std::string& text) {
  // Example: "app/link/offer42?x=1" yields "offer42"; without a "?" after the name there is no
  // match and the result is empty.
  return findMatchForRegExInString(kEntryPointPattern, text);
}

std::string AppDelegate::getEncodedQueryParamsFrom(const std::string& text) {
  // The captured text is percent-encoded as a whole, so any '&' and '=' in it become %26 and %3D.
  return encodeParameterValue(findMatchForRegExInString(kEncodedQueryPattern, text));
}

std::string AppDelegate::encodeParameterValue(const std::string& value) {
  static constexpr const char* kEncoded = "!*'();:@&=+$,/?%#[] \"";
  std::string out;
  out.reserve(value.size());
  // Works byte by byte, so each byte of a multi-byte UTF-8 character is escaped on its own: 'é'
  // (C3 A9) becomes %C3%A9.
  for (unsigned char c : value) {
    // strchr also finds the terminator, so NUL is excluded explicitly (it is ASCII and stays).
    bool encode = c >= 0x80 || (c != 0 && std::strchr(kEncoded, c) != nullptr);
    if (encode) {
      out.push_back('%');
      appendHexByte(out, c, HexCase::Upper);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Value AppDelegate::getQueryParamsFromPath(const std::string& text) {
  Value params = Value::object();
  std::size_t question = text.find('?');
  // Without a '?' there are no parameters, and the result is an empty dictionary.
  if (question == std::string::npos) return params;
  std::string rest = text.substr(question + 1);
  // Splits at every separator and keeps empty parts: "a=&=b" gives "a=" and "=b", and "a" gives
  // the single part "a".
  auto split = [](const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
      std::size_t at = s.find(sep, start);
      parts.push_back(s.substr(start, at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    return parts;
  };
  for (const std::string& piece : split(rest, '&')) {
    std::vector<std::string> pair = split(piece, '=');
    // A piece is kept only if it holds exactly one '=': "k=v" is kept, "k" and "k=v=w" are
    // skipped, "k=" stores an empty value, and "=v" stores under the empty key.
    if (pair.size() != 2) continue;
    // Assigning by key lets a later duplicate replace an earlier one. Only the value is encoded;
    // the key is stored as it is.
    params[pair[0]] = encodeParameterValue(pair[1]);
  }
  return params;
}

void AppDelegate::sendMessageToJs(const std::string& action, const Value& data) {
  runtime_.actionChannel().sendAction(action, data);
}

bool AppDelegate::isAcceptableDestination(const std::optional<std::string>& destination, std::string* why) const {
  // *why is written on every refusal without a null check, so callers must pass a valid pointer.
  if (!destination || destination->empty()) {
    *why = "the link names no destination";
    return false;
  }
  // The length is counted in bytes. Only ASCII passes the loop below, so for any accepted name
  // bytes and characters agree.
  if (destination->size() > kMaxDestinationLength) {
    *why = "the destination is longer than " + std::to_string(kMaxDestinationLength) + " characters";
    return false;
  }
  for (unsigned char c : *destination) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '.' || c == '-';
    if (!allowed) {
      *why = "the destination holds characters outside letters, digits, '_', '.', '-'";
      return false;
    }
  }
  // The comparison with destroyCollection is exact, letter for letter.
  if (*destination == Zelmora::kDestroyCollectionAction || runtime_.actionChannel().isReservedName(*destination)) {
    *why = "the destination " + *destination + " is an action that only the app itself sends";
    return false;
  }
  return true;
}

bool AppDelegate::openCustomSchemeURL(const URL& url) {
  // A std::exception from reading the URL or sending the action is logged and answered NO instead
  // of leaving the handler.
  try {
    DeviceLog::write("AppDelegate: openURL " + url.absoluteString());
    auto host = url.host();
    if (!host || *host != "notification") return false;
    auto query = url.query();
    // A query that does not decode to valid UTF-8 refuses the whole link before any item is read.
    if (!query || !decodedText(*query)) return false;

    std::vector<QueryItem> items = url.queryItems();
    std::optional<std::string> destination = valueForKey("destination", items);
    // A missing goto or uri becomes empty text, and an empty goto still passes kTypePattern.
    std::string type = valueForKey("goto", items).value_or("");
    std::string uri = valueForKey("uri", items).value_or("");
    if (!validateStr(type, kTypePattern)) return false;

    // The destination becomes an action name inside the web content: only plain names, and never one
    // of the app's own actions.
    std::string why;
    if (!isAcceptableDestination(destination, &why)) {
      DeviceLog::write("AppDelegate: deep link refused: " + why);
      return false;
    }

    Value response = Value::object();
    response["type"] = type;
    response["uri"] = uri;
    DeviceLog::write("AppDelegate: response " + describe(response));
    sendMessageToJs(*destination, response);
    return true;
  } catch (const std::exception& e) {
    DeviceLog::write(std::string("AppDelegate: Exception: ") + e.what());
    return false;
  }
}

bool AppDelegate::applicationOpenURLOptions(Application&, const URL& url, const Value&) {
  // Both URL entries share openCustomSchemeURL, so they give the same answer for the same URL.
  return openCustomSchemeURL(url);
}

bool AppDelegate::thisApplicationOptions(Application&, const URL& url, const std::string&, const Value&) {
  return openCustomSchemeURL(url);
}

bool AppDelegate::applicationContinueUserActivityRestorationHandler(Application&, const UserActivity& activity,
                                                                    const RestorationHandler&) {
  // Only a web-browsing activity with a page URL is handled; anything else answers NO.
  if (activity.activityType != UserActivity::kTypeBrowsingWeb || !activity.webpageURL) return false;
  std::string fragment;
  // A missing or undecodable fragment becomes empty text. The action is still sent then, with an
  // empty toState and an empty params dictionary.
  if (auto raw = activity.webpageURL->fragment()) fragment = decodedText(*raw).value_or("");
  Value data = Value::object();
  data["type"] = kLinkAction;
  data["uri"] = "";
  // toState and params are both read from the decoded fragment, and params percent-encodes each
  // value again.
  data["toState"] = getToStateFrom(fragment);
  data["params"] = getQueryParamsFromPath(fragment);
  sendMessageToJs(kLinkAction, data);
  return true;
}

}  // namespace qv
