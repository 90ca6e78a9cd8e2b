#include "platform/shell/CommandRecord.h"

#include "platform/foundation/Error.h"

namespace qv {

CommandRecord::CommandRecord(std::string callbackId, std::string className, std::string methodName,
                             Value arguments)
    : callbackId_(std::move(callbackId)),
      className_(std::move(className)),
      methodName_(std::move(methodName)),
      arguments_(arguments.is_array() ? std::move(arguments) : Value::array()) {}

CommandRecord CommandRecord::fromJSON(const Value& json) {
  if (!json.is_object()) throw InvalidArgumentException("a call must be a JSON object");
  auto text = [&](const char* key) -> std::string {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
      throw InvalidArgumentException(std::string("a call needs \"") + key + "\" as a text");
    }
    return it->get<std::string>();
  };
  std::string callbackId = text("callbackId");
  std::string service = text("service");
  std::string action = text("action");
  Value arguments = Value::array();
  if (auto it = json.find("arguments"); it != json.end() && !it->is_null()) {
    if (!it->is_array()) throw InvalidArgumentException("\"arguments\" of a call must be an array");
    arguments = *it;
  }
  return CommandRecord(std::move(callbackId), std::move(service), std::move(action), std::move(arguments));
}

const Value& CommandRecord::argumentAtIndex(std::size_t index) const {
  if (index >= arguments_.size()) {
    if (arguments_.empty()) {
      throw RangeException("index " + std::to_string(index) + " beyond bounds for empty array");
    }
    throw RangeException("index " + std::to_string(index) + " beyond bounds [0 .. " +
                         std::to_string(arguments_.size() - 1) + "]");
  }
  return arguments_[index];
}

Value CommandRecord::argumentAtIndex(std::size_t index, const Value& fallback) const {
  return index < arguments_.size() ? arguments_[index] : fallback;
}

}  // namespace qv
