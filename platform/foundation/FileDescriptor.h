#pragma once
// Whole writes to an open file descriptor.

#include <cstddef>

namespace qv {

// Writes all `size` bytes at `data` to `fd`, going on after short writes and writes interrupted by a
// signal. Answers true when every byte was written; false, with errno telling why, when a write fails
// (what was written before stays written). Any thread.
bool writeAll(int fd, const void* data, std::size_t size);

}  // namespace qv
