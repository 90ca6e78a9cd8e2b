#include "common/ContainerHelpers.h"

#include "common/NativeUtils.h"
#include "common/UnrecognisedMessage.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Text.h"

#include <cmath>
#include <exception>

namespace qv {

namespace {

// What the system serializer refuses, checked up front so that every refusal has a defined reason
// and nothing is ever silently altered on the way out (NaN written as null, bad text replaced).
// Called only once the depth is known to be within the limit, so the recursion is bounded.
void checkSerializable(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::boolean:
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return;
    case Value::value_t::number_float: {
      const double d = v.get<double>();
      if (std::isnan(d)) throw InvalidArgumentException("Invalid number value (NaN) in JSON write");
      if (std::isinf(d)) throw InvalidArgumentException("Invalid number value (infinite) in JSON write");
      return;
    }
    case Value::value_t::string:
      if (!isValidUTF8(v.get_ref<const std::string&>())) {
        throw InvalidArgumentException("Invalid UTF-8 text in JSON write");
      }
      return;
    case Value::value_t::array:
      for (const auto& element : v) checkSerializable(element);
      return;
    case Value::value_t::object:
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!isValidUTF8(it.key())) throw InvalidArgumentException("Invalid UTF-8 text in JSON write");
        checkSerializable(it.value());
      }
      return;
    default:
      throw InvalidArgumentException(std::string("Invalid type in JSON write (") + className(v) + ")");
  }
}

std::string serialized(const Value& container, bool pretty) {
  if (!container.is_structured()) throw InvalidArgumentException("Invalid top-level type in JSON write");
  if (!isWithinDepthLimit(container)) throw InvalidArgumentException("Value nested too deeply in JSON write");
  checkSerializable(container);
  return jsonText(container, pretty);
}

}  // namespace

bool isEmpty(const Value& container) {
  if (!container.is_structured()) throwUnrecognised(container, "isEmpty");
  return container.empty();
}

std::string jsonStringWithPrettyPrint(const Value& container, bool prettyPrint) {
  try {
    return serialized(container, prettyPrint);
  } catch (const std::exception&) {
    NativeUtils().logKeys(container);
    return container.is_array() ? "[]" : "{}";
  }
}

std::string JSONString(const Value& container) { return serialized(container, true); }

}  // namespace qv
