/*
 * Turns Values into text and back. The property-list description recurses through containers but
 * stops at kMaxValueDepth. JSON writing runs an iterative depth check before the recursive
 * finiteness check and the library's dump. Parsing goes through a SAX builder, so a failed parse
 * leaves the caller's value untouched. Floats become doubles by way of their shortest decimal
 * text.
 */
#include "platform/foundation/Value.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/JsonTreeBuilder.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace qv {

namespace {

// Texts inside an old-style property-list description go unquoted only when they are plain words.
bool needsQuotes(const std::string& s) {
  // An empty text would vanish from the description if left unquoted, so it is always quoted.
  if (s.empty()) return true;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':')) return true;
  }
  return false;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Quotes and backslashes get a backslash before them, and a newline becomes the two characters
    // \n; every other byte passes through unchanged.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

void describeInto(const Value& v, std::size_t depth, bool nested, std::string& out) {
  // depth counts the levels already open above v, so a container sitting at the limit is replaced
  // by a marker and the recursion never goes deeper than kMaxValueDepth.
  if (v.is_structured() && depth + 1 > kMaxValueDepth) {
    out += "<nested too deeply>";
    return;
  }
  if (v.is_array()) {
    out += "(\n";
    for (std::size_t i = 0; i < v.size(); ++i) {
      out.append((depth + 1) * 4, ' ');
      describeInto(v[i], depth + 1, true, out);
      out += i + 1 < v.size() ? ",\n" : "\n";
    }
    out.append(depth * 4, ' ');
    out += ")";
  } else if (v.is_object()) {
    out += "{\n";
    for (auto it = v.begin(); it != v.end(); ++it) {
      out.append((depth + 1) * 4, ' ');
      out += needsQuotes(it.key()) ? quoted(it.key()) : it.key();
      out += " = ";
      describeInto(it.value(), depth + 1, true, out);
      out += ";\n";
    }
    out.append(depth * 4, ' ');
    out += "}";
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // A text at the top level is printed bare; only texts inside containers are quoted, and only
    // when they hold characters other than the plain-word ones.
    out += nested && needsQuotes(s) ? quoted(s) : s;
  } else {
    out += describe(v);
  }
}

// Only ever called on a value within the depth limit, so the recursion is bounded.
void checkWritable(const Value& v) {
  if (v.is_number_float() && !std::isfinite(v.get<double>())) {
    throw InvalidArgumentException("Invalid number value (NaN or infinity) in JSON write");
  }
  if (v.is_structured()) {
    for (const auto& e : v) checkWritable(e);
  }
}

}  // namespace

bool isWithinDepthLimit(const Value& value, std::size_t limit) {
  if (!value.is_structured()) return true;
  if (limit == 0) return false;
  // Each entry pairs a container with its own depth, the root being 1; a structured child found
  // under a container already at the limit would be one level too deep. Example: with limit 1,
  // [[1]] pushes the root at depth 1, finds an array child while depth == limit, and returns
  // false.
  std::vector<std::pair<const Value*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    for (const Value& child : *node) {
      if (!child.is_structured()) continue;
      if (depth == limit) return false;
      pending.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

std::string shortestText(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

double floatAsDouble(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[64];
  // The float's shortest text, read back as a double, turns 10.65f into 10.65 rather than its
  // exact binary widening; non-finite values are widened directly.
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return d;
}

Value floatValue(float f) { return Value(floatAsDouble(f)); }

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "<null>";
    case Value::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    case Value::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Value::value_t::number_float:
      return shortestText(value.get<double>());
    case Value::value_t::string:
      return value.get<std::string>();
    case Value::value_t::array:
    case Value::value_t::object: {
      std::string out;
      describeInto(value, 0, false, out);
      return out;
    }
    default:
      return value.dump();
  }
}

std::string jsonText(const Value& value, bool pretty) {
  // The iterative depth check must come first, because checkWritable and dump both recurse once
  // per level.
  if (!isWithinDepthLimit(value)) throw InvalidArgumentException("Value nested too deeply in JSON write");
  checkWritable(value);
  try {
    return value.dump(pretty ? 2 : -1, ' ', false, Value::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    // With the strict handler, bad UTF-8 is the one refusal left; the library's message would
    // quote a byte of the text, and texts may be secrets.
    throw InvalidArgumentException("Invalid UTF-8 text in JSON write");
  }
}

bool parseJSON(const std::string& text, Value* out, std::string* error) {
  Value parsed;
  JsonTreeBuilder builder(parsed);
  // The builder fills a local value, so *out is replaced only when the whole parse succeeds.
  if (!Value::sax_parse(text, &builder)) {
    if (error != nullptr) *error = builder.error();
    return false;
  }
  *out = std::move(parsed);
  return true;
}

bool parseJSON(const std::string& text, Value* out) { return parseJSON(text, out, nullptr); }

}  // namespace qv
