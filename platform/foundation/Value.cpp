#include "platform/foundation/Value.h"

#include "platform/foundation/Error.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace qv {

namespace {

// Texts inside an old-style property-list description go unquoted only when they are plain words.
bool needsQuotes(const std::string& s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':')) return true;
  }
  return false;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

void describeInto(const Value& v, int depth, bool nested, std::string& out) {
  const std::string pad(static_cast<std::size_t>(depth) * 4, ' ');
  const std::string inner(static_cast<std::size_t>(depth + 1) * 4, ' ');
  if (v.is_array()) {
    out += "(\n";
    for (std::size_t i = 0; i < v.size(); ++i) {
      out += inner;
      describeInto(v[i], depth + 1, true, out);
      out += i + 1 < v.size() ? ",\n" : "\n";
    }
    out += pad + ")";
  } else if (v.is_object()) {
    out += "{\n";
    for (auto it = v.begin(); it != v.end(); ++it) {
      out += inner + (needsQuotes(it.key()) ? quoted(it.key()) : it.key()) + " = ";
      describeInto(it.value(), depth + 1, true, out);
      out += ";\n";
    }
    out += pad + "}";
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    out += nested && needsQuotes(s) ? quoted(s) : s;
  } else {
    out += describe(v);
  }
}

void checkWritable(const Value& v) {
  if (v.is_number_float() && !std::isfinite(v.get<double>())) {
    throw InvalidArgumentException("Invalid number value (NaN or infinity) in JSON write");
  }
  if (v.is_structured()) {
    for (const auto& e : v) checkWritable(e);
  }
}

}  // namespace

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
  checkWritable(value);
  try {
    return value.dump(pretty ? 2 : -1, ' ', false, Value::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    throw InvalidArgumentException(std::string("Invalid value in JSON write: ") + e.what());
  }
}

bool parseJSON(const std::string& text, Value* out) {
  Value parsed = Value::parse(text, nullptr, false);
  if (parsed.is_discarded()) return false;
  *out = std::move(parsed);
  return true;
}

}  // namespace qv
