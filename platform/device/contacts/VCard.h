#pragma once
// Reading one vCard (versions 3.0 and 4.0) from the text of a .vcf file.
//
// What is read: content lines are unfolded (a line that starts with a space or a tab continues the one
// before it, that one character dropped), both CRLF and LF line ends are accepted, a leading UTF-8
// byte-order mark is skipped. Each line is split into group, name, parameters and value; parameter
// values may be quoted, may list several values separated by commas, and in 4.0 carry the caret
// escapes (^n, ^^, ^'). A bare parameter without "=" (as in TEL;WORK:...) is read as a TYPE value.
// Values are kept as written; unescapeVCardText() and splitVCardValue() read the text escapes (\\, \,,
// \; and \n or \N) of text and structured values.
//
// The text must be UTF-8: a CHARSET parameter other than UTF-8 is refused, as is any byte sequence
// that is not well-formed UTF-8 once lines are unfolded (a fold inside a multi-byte character is
// mended). Limits guard the reader against hostile files: the text's size and the number of
// properties are bounded (VCardLimits).
//
// All functions are pure; any thread.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// A file that is not one readable vCard: the reason names what is wrong (never the file's contents).
class VCardFormatError : public std::runtime_error {
 public:
  explicit VCardFormatError(const std::string& reason) : std::runtime_error(reason) {}
};

struct VCardLimits {
  // Larger texts are refused before reading (a card with a photo stays well below this).
  std::size_t maxBytes = 4u * 1024u * 1024u;
  std::size_t maxProperties = 5000;
};

struct VCardProperty {
  std::string group;  // "item1" of "item1.TEL:...", else empty
  std::string name;   // upper-case ASCII
  // In the order written; names upper-case ASCII, values unquoted and caret-decoded (4.0).
  std::vector<std::pair<std::string, std::vector<std::string>>> parameters;
  std::string value;  // as written: escapes are kept

  // The values of the first parameter named `name` (upper-case); nullptr when there is none.
  const std::vector<std::string>* parameter(std::string_view name) const;
  // Every TYPE value, lower-case ASCII, comma lists split ("work,voice" gives two).
  std::vector<std::string> types() const;
};

struct VCard {
  std::string version;                    // "3.0" or "4.0"
  std::vector<VCardProperty> properties;  // BEGIN, END and VERSION left out

  // The first property named `name` (upper-case); nullptr when there is none.
  const VCardProperty* first(std::string_view name) const;
};

// Reads the one vCard that `text` holds. Throws VCardFormatError when the text is too large, is not
// UTF-8, is not exactly one BEGIN:VCARD ... END:VCARD block, lacks a VERSION of 3.0 or 4.0, has a line
// without a ":" or a continuation line with nothing to continue, names a CHARSET other than UTF-8, or
// holds more properties than allowed.
VCard parseVCard(std::string_view text, const VCardLimits& limits = {});

// The text with its escapes read: "\\" -> "\", "\," -> ",", "\;" -> ";", "\n" and "\N" -> a line
// break; a backslash before any other character is dropped and the character kept.
std::string unescapeVCardText(std::string_view raw);

// Splits a value at every `separator` that is not escaped; the pieces keep their escapes and view
// `raw`. An empty value gives one empty piece.
std::vector<std::string_view> splitVCardRaw(std::string_view raw, char separator);

// splitVCardRaw(), then each piece's escapes read.
std::vector<std::string> splitVCardValue(std::string_view raw, char separator);

}  // namespace qv
