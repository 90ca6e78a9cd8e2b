/*
 * Parses the text of one vCard into a VCard and reads the escapes in its values. parseVCard()
 * unfolds the text into logical lines, checks each for UTF-8, splits each line into a property
 * with parseLine(), and enforces a single BEGIN:VCARD ... END:VCARD block. Only after the whole
 * card is read, when the version is 4.0, does it caret-decode parameter values.
 * unescapeVCardText(), splitVCardRaw() and splitVCardValue() work on a property's value
 * afterwards.
 */
#include "platform/device/contacts/VCard.h"

#include "platform/foundation/Text.h"

#include <algorithm>

namespace qv {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Texts taken from the file into a reason are cut short: a reason names the fault, it does not
// carry the file along.
std::string clipped(std::string_view text) {
  // For example, a 30-character version text appears in a reason as its first 24 characters
  // followed by "...".
  constexpr std::size_t kMax = 24;
  return text.size() <= kMax ? std::string(text) : std::string(text.substr(0, kMax)) + "...";
}

struct LogicalLine {
  std::string text;
  std::size_t number;  // the physical line it starts on, from 1
};

// Example: "NOTE:ab\r\n cd" gives the one logical line "NOTE:abcd", numbered 1. Blank lines still
// count in the numbering, so error messages point at physical lines of the file.
std::vector<LogicalLine> unfold(std::string_view text) {
  std::vector<LogicalLine> lines;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    // When the last line has no newline, end is the text's size and the loop ends. A final "\n"
    // adds no empty line, because start then equals the size.
    start = end + 1;
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (lines.empty()) throw VCardFormatError("line " + std::to_string(number) + " continues nothing");
      lines.back().text.append(line.substr(1));
      continue;
    }
    lines.push_back({std::string(line), number});
  }
  // Blank lines are dropped only after folding, so a blank line never counts as a property line.
  std::erase_if(lines, [](const LogicalLine& l) { return l.text.empty(); });
  return lines;
}

// RFC 6868: ^n is a line break, ^^ a caret, ^' a double quote; any other caret stays as it is.
std::string caretDecoded(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '^' && i + 1 < value.size()) {
      const char next = value[i + 1];
      if (next == 'n' || next == 'N') {
        out.push_back('\n');
        ++i;
        continue;
      }
      if (next == '^') {
        out.push_back('^');
        ++i;
        continue;
      }
      if (next == '\'') {
        out.push_back('"');
        ++i;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return out;
}

// Example: "item1.TEL;TYPE=work,voice;PREF:555" gives group "item1", name "TEL", parameters TYPE
// [work, voice] and TYPE [PREF], and value "555".
VCardProperty parseLine(const LogicalLine& line) {
  const std::string& text = line.text;
  const auto fail = [&](const std::string& what) -> VCardFormatError {
    return VCardFormatError("line " + std::to_string(line.number) + " " + what);
  };
  VCardProperty property;
  std::size_t pos = text.find_first_of(";:");
  if (pos == std::string::npos) throw fail("has no value");
  std::string_view name(text.data(), pos);
  // The group is everything before the last dot of the name.
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    property.group = std::string(name.substr(0, dot));
    name.remove_prefix(dot + 1);
  }
  if (name.empty()) throw fail("has no property name");
  property.name = asciiUppercase(name);

  // At the top of each pass pos is on a ';'. The loop stops once pos reaches the ':' that starts
  // the value.
  while (text[pos] == ';') {
    ++pos;
    const std::size_t nameEnd = text.find_first_of("=;:", pos);
    if (nameEnd == std::string::npos) throw fail("has no value");
    std::string parameterName = asciiUppercase(std::string_view(text).substr(pos, nameEnd - pos));
    pos = nameEnd;
    std::vector<std::string> values;
    if (text[pos] != '=') {
      // A bare parameter (TEL;WORK:...) names a type.
      values.push_back(std::move(parameterName));
      parameterName = "TYPE";
    } else {
      do {
        ++pos;  // past '=' or ','
        // A quoted value may hold ';', ':' and ',', which end an unquoted one.
        if (pos < text.size() && text[pos] == '"') {
          const std::size_t close = text.find('"', pos + 1);
          if (close == std::string::npos) throw fail("has an unterminated quoted parameter");
          values.push_back(text.substr(pos + 1, close - pos - 1));
          pos = close + 1;
        } else {
          const std::size_t end = text.find_first_of(",;:", pos);
          if (end == std::string::npos) throw fail("has no value");
          values.push_back(text.substr(pos, end - pos));
          pos = end;
        }
        if (pos >= text.size()) throw fail("has no value");
      } while (text[pos] == ',');
    }
    // After a quoted value only ',', ';' or ':' may follow. In X;A="b"c:v the 'c' makes the line
    // malformed.
    if (text[pos] != ';' && text[pos] != ':') throw fail("has a malformed parameter");
    property.parameters.emplace_back(std::move(parameterName), std::move(values));
  }
  // The value is everything after the first ':' outside the name and parameters, so further
  // colons, as in a URL, stay in it.
  property.value = text.substr(pos + 1);
  return property;
}

}  // namespace

// Names are compared exactly. The stored names are upper-case, so a lower-case `wanted` never
// matches.
const std::vector<std::string>* VCardProperty::parameter(std::string_view wanted) const {
  for (const auto& [name, values] : parameters) {
    if (name == wanted) return &values;
  }
  return nullptr;
}

// Example: TYPE="work,voice" arrives as the one value "work,voice" and gives "work" and "voice".
// Empty pieces, as in "a,,b", are skipped.
std::vector<std::string> VCardProperty::types() const {
  std::vector<std::string> out;
  for (const auto& [name, values] : parameters) {
    if (name != "TYPE") continue;
    for (const std::string& value : values) {
      std::size_t start = 0;
      while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        if (end > start) out.push_back(asciiLowercase(std::string_view(value).substr(start, end - start)));
        start = end + 1;
      }
    }
  }
  return out;
}

const VCardProperty* VCard::first(std::string_view name) const {
  for (const VCardProperty& property : properties) {
    if (property.name == name) return &property;
  }
  return nullptr;
}

VCard parseVCard(std::string_view text, const VCardLimits& limits) {
  // The size is checked before anything else, byte-order mark included.
  if (text.size() > limits.maxBytes) {
    throw VCardFormatError("is larger than " + std::to_string(limits.maxBytes) + " bytes");
  }
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  // Checked after unfolding: a writer may fold a line inside a multi-byte character.
  const std::vector<LogicalLine> lines = unfold(text);
  if (lines.empty()) throw VCardFormatError("is empty");
  for (const LogicalLine& line : lines) {
    if (!isValidUTF8(line.text)) throw VCardFormatError("is not UTF-8 text");
  }

  VCard card;
  bool begun = false;
  bool ended = false;
  for (const LogicalLine& line : lines) {
    // Any property line after END:VCARD is refused. Trailing blank lines are already gone.
    if (ended) throw VCardFormatError("holds more than one vCard (line " + std::to_string(line.number) + ")");
    VCardProperty property = parseLine(line);
    const bool isBegin = property.name == "BEGIN";
    const bool isEnd = property.name == "END";
    if (!begun) {
      if (!isBegin || !equalsIgnoringAsciiCase(property.value, "VCARD")) {
        throw VCardFormatError("does not start with BEGIN:VCARD");
      }
      begun = true;
      continue;
    }
    if (isBegin) throw VCardFormatError("nests a vCard inside another (line " + std::to_string(line.number) + ")");
    if (isEnd) {
      if (!equalsIgnoringAsciiCase(property.value, "VCARD")) {
        throw VCardFormatError("line " + std::to_string(line.number) + " ends something other than the vCard");
      }
      ended = true;
      continue;
    }
    if (const auto* charset = property.parameter("CHARSET")) {
      if (charset->size() != 1 || !equalsIgnoringAsciiCase(charset->front(), "UTF-8")) {
        throw VCardFormatError("line " + std::to_string(line.number) + " names a character set other than UTF-8");
      }
    }
    if (property.name == "VERSION") {
      // VERSION is kept apart from the properties and must be exactly "3.0" or "4.0".
      if (!card.version.empty()) throw VCardFormatError("states its version twice");
      card.version = property.value;
      if (card.version != "3.0" && card.version != "4.0") {
        throw VCardFormatError("has the unsupported version \"" + clipped(card.version) + "\"");
      }
      continue;
    }
    // Checked before the push: with the default limit of 5000, the 5001st property throws.
    if (card.properties.size() == limits.maxProperties) {
      throw VCardFormatError("holds more than " + std::to_string(limits.maxProperties) + " properties");
    }
    card.properties.push_back(std::move(property));
  }
  if (!ended) throw VCardFormatError("ends before END:VCARD");
  if (card.version.empty()) throw VCardFormatError("states no VERSION");
  // Decoding waits until the card is read, because VERSION may come after properties. In 3.0
  // carets stay as written.
  if (card.version == "4.0") {
    for (VCardProperty& property : card.properties) {
      for (auto& parameter : property.parameters) {
        for (std::string& value : parameter.second) value = caretDecoded(value);
      }
    }
  }
  return card;
}

// Example: "a\,b\nc" gives "a,b", a line break, then "c". A backslash at the very end is kept.
std::string unescapeVCardText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out.push_back(raw[i]);
      continue;
    }
    const char next = raw[++i];
    out.push_back(next == 'n' || next == 'N' ? '\n' : next);
  }
  return out;
}

std::vector<std::string_view> splitVCardRaw(std::string_view raw, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\') {
      // Skipping the character after a backslash means "a\;b;c" split at ';' gives "a\;b" and "c".
      ++i;  // the escaped character never separates
    } else if (raw[i] == separator) {
      pieces.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is always added, so "a;" gives "a" and an empty piece.
  pieces.push_back(raw.substr(std::min(start, raw.size())));
  return pieces;
}

std::vector<std::string> splitVCardValue(std::string_view raw, char separator) {
  std::vector<std::string> pieces;
  for (std::string_view piece : splitVCardRaw(raw, separator)) pieces.push_back(unescapeVCardText(piece));
  return pieces;
}

}  // namespace qv
