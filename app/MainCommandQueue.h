/*
 * Declares the app's command queue, whose one override defers to the shell's queue.
 */
#pragma once

#include "platform/shell/CommandQueue.h"

namespace qv {

// See MainCommandDelegate.h.
class MainCommandQueue : public CommandQueue {
 public:
  using CommandQueue::CommandQueue;
  bool execute(const CommandRecord& command) override;
};

}  // namespace qv
