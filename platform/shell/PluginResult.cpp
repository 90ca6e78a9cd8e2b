/*
 * Gives each command status its display text. It also builds the {"error": reason} answer and
 * writes a result in the JSON form the host sends on.
 */
#include "platform/shell/PluginResult.h"

namespace qv {

const char* commandStatusText(CommandStatus status) {
  switch (status) {
    case CommandStatus::NoResult: return "No result";
    case CommandStatus::OK: return "OK";
    case CommandStatus::ClassNotFoundException: return "Class not found";
    case CommandStatus::IllegalAccessException: return "Illegal access";
    case CommandStatus::InstantiationException: return "Instantiation error";
    case CommandStatus::MalformedURLException: return "Malformed url";
    case CommandStatus::IOException: return "IO error";
    case CommandStatus::InvalidAction: return "Invalid action";
    case CommandStatus::JSONException: return "JSON error";
    case CommandStatus::Error: return "Error";
  }
  // This line is reached only by a value cast from an int outside the enumerators, such as
  // static_cast<CommandStatus>(12).
  return "Unknown";
}

PluginResult PluginResult::errorDictionary(CommandStatus status, const std::string& reason) {
  Value message = Value::object();
  // For example, errorDictionary(CommandStatus::IOException, "disk full") gives status 6 with the
  // message {"error": "disk full"}.
  message["error"] = reason;
  return PluginResult(status, std::move(message));
}

Value PluginResult::toJSON() const {
  Value json = Value::object();
  json["status"] = statusCode();
  // A result without a message writes "message": null. So ok("hi") writes {"status": 1, "message":
  // "hi", "keepCallback": false}.
  json["message"] = message_;
  json["keepCallback"] = keepCallback_;
  return json;
}

}  // namespace qv
