#pragma once
// Dictionaries, arrays and scalars travel as one JSON-like value type that keeps integers, doubles
// and booleans apart and remembers insertion order.

#include <nlohmann/json.hpp>

#include <string>

namespace qv {

using Value = nlohmann::ordered_json;

// The "%@" description text of a value, as plug-ins print values into logs and texts:
//   integral number -> "1", "-7"; double -> shortestText() ("0.1", "2", "1e-07");
//   boolean -> "1" / "0"; null -> "<null>"; text -> the text itself;
//   array -> "(\n    a,\n    b\n)"; dictionary -> "{\n    key = value;\n}" (old-style property list
//   text, nested containers indented by four spaces, texts quoted when they hold anything but
//   letters, digits, '_', '.', '$', '/' or ':').
// Any thread; never throws.
std::string describe(const Value& value);

// The shortest decimal text that reads back as exactly `d` ("0.1", "10.65", "3", "-0", "1e-07").
// Non-finite values give "nan", "inf" or "-inf".
std::string shortestText(double d);

// A single-precision result stored as a Value: the double parsed from the shortest text of the
// float, so float(10.65f) reads 10.65 rather than 10.649999618530273.
Value floatValue(float f);
double floatAsDouble(float f);

// JSON text of a value: compact ({"a":1}, no blanks) or pretty (two-space indent, a line per member).
// Throws InvalidArgumentException for a value JSON cannot carry: a text that is not valid UTF-8, a
// NaN or infinite number. Any thread.
std::string jsonText(const Value& value, bool pretty = false);

// Parses JSON text. Returns false and leaves *out untouched on malformed input.
bool parseJSON(const std::string& text, Value* out);

// True for a number of any kind (integer, unsigned or double); booleans are not numbers here.
inline bool isNumber(const Value& v) { return v.is_number(); }

}  // namespace qv
