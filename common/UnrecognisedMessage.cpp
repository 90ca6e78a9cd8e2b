/*
 * Words the failure raised when a value is asked for something its kind cannot answer. className
 * maps each stored kind to a system class name. throwUnrecognised builds the reason from that name
 * and the selector.
 */
#include "common/UnrecognisedMessage.h"

#include "platform/foundation/Error.h"

namespace qv {

const char* className(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "NSNull";
    case Value::value_t::boolean:
    // Booleans and all three number kinds report as NSNumber.
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "NSNumber";
    case Value::value_t::string:
      return "NSString";
    case Value::value_t::array:
      return "NSArray";
    case Value::value_t::object:
      return "NSDictionary";
    case Value::value_t::binary:
      return "NSData";
    // Any kind not listed above reports as NSObject.
    default:
      return "NSObject";
  }
}

void throwUnrecognised(const Value& receiver, const std::string& selector) {
  // No instance address: reasons reach the web content and logs, and a pointer there helps nobody.
  throw InvalidArgumentException(std::string("-[") + className(receiver) + " " + selector +
                                 "]: unrecognized selector sent to instance");
}

}  // namespace qv
