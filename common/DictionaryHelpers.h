#pragma once
// Case-tolerant lookup and typed getters on dictionaries.
//
// A dictionary is a Value holding an object. Every lookup goes through get(): the key is tried
// first with its first character upper-cased, then with it lower-cased, so a key written in either
// camel case ("productID", "ProductID") finds its entry. When both spellings are stored, the
// upper-case one wins.
//
// Common failure rules for every function in this header that takes a key:
//   - the receiver must be a dictionary; any other kind (null included) throws
//     InvalidArgumentException naming the function as the message not understood
//     ("-[NSArray getInteger:]: unrecognized selector sent to instance"),
//   - the key must not be empty; an empty key throws RangeException.
// Pointers returned point into the receiver: they stay valid while the receiver lives and is not
// modified. All functions are pure; any thread may call them, provided no other thread modifies the
// receiver meanwhile.

#include "common/ContainerHelpers.h"  // isEmpty and JSON text, shared by both kinds
#include "platform/foundation/Value.h"

#include <cstdint>
#include <string_view>

namespace qv {

// The object stored under `key`, looked up case-tolerantly: first the key with its first character
// upper-cased (full Unicode case mapping of that one character, the rest unchanged), then with it
// lower-cased. Returns nullptr when neither spelling is present.
const Value* get(const Value& dictionary, std::string_view key);

// The stored object under `key` (as get()), NOT type-checked: a number or a dictionary stored under
// the key is returned as it is. nullptr when absent. The twins behave identically.
const Value* getString(const Value& dictionary, std::string_view key);
const Value* stringForKey(const Value& dictionary, std::string_view key);
const Value* getArray(const Value& dictionary, std::string_view key);
const Value* arrayForKey(const Value& dictionary, std::string_view key);
const Value* dictionaryForKey(const Value& dictionary, std::string_view key);

// Typed getters: 0 / 0.0 / false when the key is absent; otherwise the value converted by the rules
// of common/ValueConversions.h (numbers by value, texts by their leading characters). A stored
// null, array or dictionary throws InvalidArgumentException with an unrecognised-selector reason.
// Each twin (xxxForKey) behaves exactly like its getXxx.
std::int64_t getInteger(const Value& dictionary, std::string_view key);
std::int64_t integerForKey(const Value& dictionary, std::string_view key);
float getFloat(const Value& dictionary, std::string_view key);
float floatForKey(const Value& dictionary, std::string_view key);
double getDouble(const Value& dictionary, std::string_view key);
double doubleForKey(const Value& dictionary, std::string_view key);
bool getBOOL(const Value& dictionary, std::string_view key);
bool boolForKey(const Value& dictionary, std::string_view key);

// True when one of the dictionary's keys is a number whose integer value equals `number`.
// Keys of a Value dictionary are always texts, never numbers, so this answers false for every
// dictionary; it is kept so that callers written against the dictionary API read naturally.
// Throws InvalidArgumentException when the receiver is not a dictionary.
bool containsKeyInteger(const Value& dictionary, std::int64_t number);

}  // namespace qv
