#pragma once
// Runs calls from the web content: finds the plug-in for the call's service, checks the action and runs
// it, so that every call that cannot run is still answered exactly once.
//
//   unknown service (or a class that is not registered): status 2 {"error": text}
//   plug-in creation failed:                              status 4 {"error": reason}
//   unknown action:                                       status 7 {"error": text}
//   exception escaping the action:                        logged, status 9 {"error": reason}
//
// The last keeps one faulty action from ending the process; if the action had already answered, the
// extra answer is dropped by the command delegate like any other late answer.

#include "platform/shell/CommandRecord.h"

namespace qv {

class WebViewController;

class CommandQueue {
 public:
  explicit CommandQueue(WebViewController& controller);
  virtual ~CommandQueue() = default;
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Runs one call. Returns true when the action ran and returned normally, false when the call was
  // answered with one of the failures above. Main thread.
  virtual bool execute(const CommandRecord& command);

 protected:
  WebViewController& controller_;
};

}  // namespace qv
