#pragma once
// Dictionaries, arrays and scalars travel as one JSON-like value type that keeps integers, doubles
// and booleans apart and remembers insertion order.
//
// Depth: a scalar has depth 0, an array or dictionary one more than its deepest element ([] and {}
// have depth 1, [[1]] depth 2). Outside input is never allowed to nest deeper than kMaxValueDepth:
// the parser refuses such text, and every walk over a Value in this file and in common/ either
// checks the depth first without recursing or stops at the limit. A Value built in code may be
// deeper; nlohmann's own copy constructor, comparison and dump() recurse once per level, so code
// that hands such a value to them must ask isWithinDepthLimit() first. Destroying a Value of any
// depth is safe (the library tears trees down with a heap stack, not recursion).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace qv {

using Value = nlohmann::ordered_json;

// The deepest nesting of arrays and dictionaries that parsing accepts and that the walks below
// handle. Deep enough for any document the app exchanges; shallow enough that a recursive walk of
// this many levels fits comfortably on any thread's stack.
inline constexpr std::size_t kMaxValueDepth = 512;

// True when `value` nests no deeper than `limit` (see "Depth" above). Walks the tree with a heap
// stack, never recursion, and stops at the first container beyond the limit, so any Value can be
// asked. Other layers (the store, the hosts) call this before handing a Value built elsewhere to
// code that recurses. Any thread; never throws (beyond std::bad_alloc).
bool isWithinDepthLimit(const Value& value, std::size_t limit = kMaxValueDepth);

// The "%@" description text of a value, as plug-ins print values into logs and texts:
//   integral number -> "1", "-7"; double -> shortestText() ("0.1", "2", "1e-07");
//   boolean -> "1" / "0"; null -> "<null>"; text -> the text itself;
//   array -> "(\n    a,\n    b\n)"; dictionary -> "{\n    key = value;\n}" (old-style property list
//   text, nested containers indented by four spaces, texts quoted when they hold anything but
//   letters, digits, '_', '.', '$', '/' or ':').
// A container nested deeper than kMaxValueDepth is described as "<nested too deeply>" in place of
// its contents, so the text stays bounded (its indentation grows with the depth).
// Any thread; never throws (beyond std::bad_alloc).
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
// NaN or infinite number, or containers nested deeper than kMaxValueDepth ("Value nested too
// deeply in JSON write"; checked before anything is written). Any thread.
std::string jsonText(const Value& value, bool pretty = false);

// Parses JSON text. Returns true and stores the value in *out on success. Returns false and leaves
// *out untouched when the text is malformed or nests arrays and dictionaries deeper than
// kMaxValueDepth; the parse stops at the first container beyond the limit, so a hostile text costs
// no more than the limit's worth of tree. When `error` is not null it receives why on failure:
// "JSON text is nested too deeply (more than 512 levels)" or "JSON text is malformed at byte N"
// (never any of the text itself, which may hold secrets). Any thread.
bool parseJSON(const std::string& text, Value* out, std::string* error);
bool parseJSON(const std::string& text, Value* out);

// True for a number of any kind (integer, unsigned or double); booleans are not numbers here.
inline bool isNumber(const Value& v) { return v.is_number(); }

}  // namespace qv
