/*
 * Looks up dictionary entries case-tolerantly and converts what it finds. Every getter goes
 * through lookup, which checks the receiver and then the key. It tries the key with its first
 * character upper-cased, then lower-cased. The typed getters pass the found value to the
 * ValueConversions functions and answer zero or false when nothing is found. Each getter passes
 * its own selector, so a failure names it.
 */
#include "common/DictionaryHelpers.h"

#include "common/UnrecognisedMessage.h"
#include "common/ValueConversions.h"
#include "platform/foundation/Codec.h"
#include "platform/foundation/Error.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <string>

namespace qv {

namespace {

// The key with its first character upper- or lower-cased and the rest unchanged. The mapping is the
// full, locale-independent one (so "ß" upper-cases to "SS"). A first byte that does not start valid
// UTF-8 has no case and stays as it is.
std::string withFirstCharacterCased(std::string_view key, bool upper) {
  // Reading key[0] depends on lookup having already refused an empty key.
  const unsigned char first = static_cast<unsigned char>(key[0]);
  // ASCII first bytes are cased directly, without ICU: "productID" becomes "ProductID" for the
  // upper-case try.
  if (first < 0x80) {
    std::string out(key);
    out[0] = upper ? asciiUpper(out[0]) : asciiLower(out[0]);
    return out;
  }

  // A UTF-8 character takes at most four bytes, so only the first four are needed to decode it.
  const auto headLength = static_cast<std::int32_t>(key.size() < 4 ? key.size() : 4);
  std::int32_t consumed = 0;
  UChar32 codePoint = 0;
  // U8_NEXT moves `consumed` past the first character and makes `codePoint` negative when the
  // bytes are not valid UTF-8.
  U8_NEXT(key.data(), consumed, headLength, codePoint);
  if (codePoint < 0) return std::string(key);

  UChar source[2];
  std::int32_t sourceLength = 0;
  // ICU case mapping works on UTF-16, so the code point becomes one or two UTF-16 units.
  U16_APPEND_UNSAFE(source, sourceLength, codePoint);
  UChar mapped[16];
  UErrorCode status = U_ZERO_ERROR;
  // One character may map to several, as "ß" to "SS", so the mapped result gets room for more than
  // one unit.
  const std::int32_t mappedLength =
      upper ? u_strToUpper(mapped, 16, source, sourceLength, "", &status)
            : u_strToLower(mapped, 16, source, sourceLength, "", &status);
  // On any failure of the mapping or the re-encoding, the key comes back unchanged, so lookup
  // tries it as given.
  if (U_FAILURE(status)) return std::string(key);
  char encoded[64];
  std::int32_t encodedLength = 0;
  u_strToUTF8(encoded, static_cast<std::int32_t>(sizeof encoded), &encodedLength, mapped, mappedLength,
              &status);
  if (U_FAILURE(status)) return std::string(key);
  std::string out(encoded, static_cast<std::size_t>(encodedLength));
  // `consumed` is the byte length of the original first character, which may differ from the byte
  // length of its mapping.
  out.append(key.substr(static_cast<std::size_t>(consumed)));
  return out;
}

// `selector` names the message in the failure reason, as the system names the method that a
// receiver of the wrong kind does not implement.
const Value* lookup(const Value& dictionary, std::string_view key, const char* selector) {
  // The receiver kind is checked before the key, so a non-dictionary with an empty key reports the
  // selector failure.
  if (!dictionary.is_object()) throwUnrecognised(dictionary, selector);
  if (key.empty()) {
    // An empty key has no first character to case, and withFirstCharacterCased indexes that
    // character without a check of its own.
    throw RangeException("-[NSString substringToIndex:]: Index 1 out of bounds; string length 0");
  }
  // The upper-case spelling wins: when both "ProductID" and "productID" are stored, the key
  // "productID" returns the entry under "ProductID".
  const auto upper = dictionary.find(withFirstCharacterCased(key, true));
  if (upper != dictionary.end()) return &*upper;
  const auto lower = dictionary.find(withFirstCharacterCased(key, false));
  if (lower != dictionary.end()) return &*lower;
  return nullptr;
}

}  // namespace

const Value* get(const Value& dictionary, std::string_view key) { return lookup(dictionary, key, "get:"); }

const Value* getString(const Value& dictionary, std::string_view key) {
  return lookup(dictionary, key, "getString:");
}
const Value* stringForKey(const Value& dictionary, std::string_view key) {
  return lookup(dictionary, key, "stringForKey:");
}
const Value* getArray(const Value& dictionary, std::string_view key) {
  return lookup(dictionary, key, "getArray:");
}
const Value* arrayForKey(const Value& dictionary, std::string_view key) {
  return lookup(dictionary, key, "arrayForKey:");
}
const Value* dictionaryForKey(const Value& dictionary, std::string_view key) {
  return lookup(dictionary, key, "dictionaryForKey:");
}

std::int64_t getInteger(const Value& dictionary, std::string_view key) {
  const Value* v = lookup(dictionary, key, "getInteger:");
  // Only an absent key gives 0; a stored null is found and still reaches integerValueOf, which
  // throws.
  return v != nullptr ? integerValueOf(*v) : 0;
}
std::int64_t integerForKey(const Value& dictionary, std::string_view key) {
  const Value* v = lookup(dictionary, key, "integerForKey:");
  return v != nullptr ? integerValueOf(*v) : 0;
}

float getFloat(const Value& dictionary, std::string_view key) {
  const Value* v = lookup(dictionary, key, "getFloat:");
  return v != nullptr ? floatValueOf(*v) : 0.0f;
}
float floatForKey(const Value& dictionary, std::string_view key) {
  const Value* v = lookup(dictionary, key, "floatForKey:");
  return v != nullptr ? floatValueOf(*v) : 0.0f;
}

double getDouble(const Value& dictionary, std::string_view key) {
  const Value* v = lookup(dictionary, key, "getDouble:");
  return v != nullptr ? doubleValueOf(*v) : 0.0;
}
double doubleForKey(const Value& dictionary, std::string_view key) {
  const Value* v = lookup(dictionary, key, "doubleForKey:");
  return v != nullptr ? doubleValueOf(*v) : 0.0;
}

bool getBOOL(const Value& dictionary, std::string_view key) {
  const Value* v = lookup(dictionary, key, "getBOOL:");
  // boolValueOf runs only when the key is found, so an absent key answers false without a
  // conversion.
  return v != nullptr && boolValueOf(*v);
}
bool boolForKey(const Value& dictionary, std::string_view key) {
  const Value* v = lookup(dictionary, key, "boolForKey:");
  return v != nullptr && boolValueOf(*v);
}

// The number is never read: after the receiver check the answer is false.
bool containsKeyInteger(const Value& dictionary, std::int64_t) {
  if (!dictionary.is_object()) throwUnrecognised(dictionary, "containsKeyInteger:");
  return false;
}

}  // namespace qv
