#pragma once
// One call from the web content: which service and action it addresses, the callback id its answers
// go to, and its positional arguments.
//
// The arguments never change once the record is made, and copies of a record share them: a plug-in
// that keeps the record for its background work (a store call's documents may be megabytes) copies no
// document. Copies may be read on different threads at once.

#include "platform/foundation/Value.h"

#include <cstddef>
#include <memory>
#include <string>

namespace qv {

class CommandRecord {
 public:
  CommandRecord();
  // `arguments` must be an array; anything else (null included) is taken as no arguments. Pass them with
  // std::move to keep them from being copied.
  CommandRecord(std::string callbackId, std::string className, std::string methodName, Value arguments);

  // Builds a record from the JSON form the web content sends:
  //   {"callbackId": text, "service": text, "action": text, "arguments": array (optional)}.
  // Throws InvalidArgumentException naming the first missing or mistyped field.
  static CommandRecord fromJSON(const Value& json);

  // A copy shares the arguments. There are no moves (a move copies), so no record is ever left without
  // its arguments.
  CommandRecord(const CommandRecord&) = default;
  CommandRecord& operator=(const CommandRecord&) = default;

  const std::string& callbackId() const { return callbackId_; }
  // The service name the web content addressed (mapped to a plug-in class by the configuration).
  const std::string& className() const { return className_; }
  // The action name.
  const std::string& methodName() const { return methodName_; }
  // Always an array.
  const Value& arguments() const { return *arguments_; }
  std::size_t argumentCount() const { return arguments_->size(); }

  // The argument at `index`. Throws RangeException when the record holds fewer arguments, so an action
  // that needs an argument fails through its exception path instead of reading garbage.
  const Value& argumentAtIndex(std::size_t index) const;
  // The argument at `index`, or `fallback` when the record holds fewer arguments. A present JSON null is
  // answered as it is (null), not replaced.
  Value argumentAtIndex(std::size_t index, const Value& fallback) const;

 private:
  std::string callbackId_;
  std::string className_;
  std::string methodName_;
  std::shared_ptr<const Value> arguments_;  // never null
};

}  // namespace qv
