#pragma once
// The answer to one call: a status, an optional message of any JSON kind, and whether the callback
// stays open for further answers.

#include "platform/foundation/Value.h"

#include <string>

namespace qv {

// The statuses the web content understands. The numbers are part of the bridge and never change.
enum class CommandStatus : int {
  NoResult = 0,
  OK = 1,
  ClassNotFoundException = 2,
  IllegalAccessException = 3,
  InstantiationException = 4,
  MalformedURLException = 5,
  IOException = 6,
  InvalidAction = 7,
  JSONException = 8,
  Error = 9,
};

// "No result", "OK", "Class not found", ... "Error"; "Unknown" for a number outside 0...9.
const char* commandStatusText(CommandStatus status);

class PluginResult {
 public:
  // Status 0 without a message: what the shell delivers when an action built a result without a status
  // of its own.
  PluginResult() = default;
  explicit PluginResult(CommandStatus status) : status_(status) {}
  // A message of any JSON kind (text, number, boolean, array, dictionary). A null message is the same
  // as none: the web content receives null.
  PluginResult(CommandStatus status, Value message) : status_(status), message_(std::move(message)) {}

  static PluginResult ok() { return PluginResult(CommandStatus::OK); }
  static PluginResult ok(Value message) { return PluginResult(CommandStatus::OK, std::move(message)); }
  // Status `status` with {"error": reason}.
  static PluginResult errorDictionary(CommandStatus status, const std::string& reason);

  CommandStatus status() const { return status_; }
  int statusCode() const { return static_cast<int>(status_); }
  const Value& message() const { return message_; }
  bool keepCallback() const { return keepCallback_; }
  // With keep-callback set the callback stays open after this answer; without it (the default) this
  // answer is the callback's last.
  void setKeepCallback(bool keep) { keepCallback_ = keep; }
  PluginResult& keepingCallback(bool keep = true) {
    keepCallback_ = keep;
    return *this;
  }

  // {"status": n, "message": m, "keepCallback": b}: the form the host writes.
  Value toJSON() const;

 private:
  CommandStatus status_ = CommandStatus::NoResult;
  Value message_;  // null when none
  bool keepCallback_ = false;
};

}  // namespace qv
