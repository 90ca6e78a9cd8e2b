/*
 * Runs each command exactly as the shell's queue does.
 */
#include "app/MainCommandQueue.h"

namespace qv {

bool MainCommandQueue::execute(const CommandRecord& command) { return CommandQueue::execute(command); }

}  // namespace qv
