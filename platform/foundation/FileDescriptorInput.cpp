/*
 * Refills a std::streambuf get area from one read(2) per underflow into a fixed block.
 */
#include "platform/foundation/FileDescriptorInput.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace qv {

FileDescriptorInput::FileDescriptorInput(int fd, std::size_t blockBytes)
    : fd_(fd), block_(std::max<std::size_t>(blockBytes, 1)) {}

FileDescriptorInput::int_type FileDescriptorInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  ssize_t n;
  do n = ::read(fd_, block_.data(), block_.size());
  while (n < 0 && errno == EINTR);
  // End of input and a failed read both answer eof; errno tells them apart.
  if (n <= 0) return traits_type::eof();
  setg(block_.data(), block_.data(), block_.data() + n);
  return traits_type::to_int_type(*gptr());
}

}  // namespace qv
