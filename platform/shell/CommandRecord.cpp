/*
 * Builds and reads call records. fromJSON checks the JSON object the web content sends and passes
 * its fields to the constructor. The constructor keeps the arguments behind a shared pointer to a
 * const array. The default constructor and any non-array input share one static empty array, so
 * arguments_ is never null and readers need no check. argumentAtIndex has a throwing form and a
 * form with a fallback.
 */
#include "platform/shell/CommandRecord.h"

#include "platform/foundation/Error.h"

#include <memory>
#include <utility>

namespace qv {

namespace {

// A function-local static is built once and thread-safely. Every record without arguments shares
// it, so an empty record allocates nothing.
const std::shared_ptr<const Value>& noArguments() {
  static const auto none = std::make_shared<const Value>(Value::array());
  return none;
}

}  // namespace

CommandRecord::CommandRecord() : arguments_(noArguments()) {}

CommandRecord::CommandRecord(std::string callbackId, std::string className, std::string methodName,
                             Value arguments)
    : callbackId_(std::move(callbackId)),
      className_(std::move(className)),
      methodName_(std::move(methodName)),
      arguments_(arguments.is_array() ? std::make_shared<const Value>(std::move(arguments)) : noArguments()) {}

CommandRecord CommandRecord::fromJSON(const Value& json) {
  if (!json.is_object()) throw InvalidArgumentException("a call must be a JSON object");
  // Checks each key when it is read. Because callbackId, service and action are read in that
  // order, the exception names the first field that is missing or not text.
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
  // A missing key and an explicit null both mean no arguments. For example, {"arguments": 5}
  // throws, while {"arguments": null} gives an empty array.
  if (auto it = json.find("arguments"); it != json.end() && !it->is_null()) {
    if (!it->is_array()) throw InvalidArgumentException("\"arguments\" of a call must be an array");
    arguments = *it;
  }
  return CommandRecord(std::move(callbackId), std::move(service), std::move(action), std::move(arguments));
}

const Value& CommandRecord::argumentAtIndex(std::size_t index) const {
  const Value& arguments = *arguments_;
  if (index >= arguments.size()) {
    // An empty array gets its own message because size() - 1 would wrap around for an unsigned
    // size. With 3 arguments, index 5 reads "index 5 beyond bounds [0 .. 2]".
    if (arguments.empty()) {
      throw RangeException("index " + std::to_string(index) + " beyond bounds for empty array");
    }
    throw RangeException("index " + std::to_string(index) + " beyond bounds [0 .. " +
                         std::to_string(arguments.size() - 1) + "]");
  }
  return arguments[index];
}

Value CommandRecord::argumentAtIndex(std::size_t index, const Value& fallback) const {
  // Answers by value, so the fallback can be a temporary.
  return index < arguments_->size() ? (*arguments_)[index] : fallback;
}

}  // namespace qv
