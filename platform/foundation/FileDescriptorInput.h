#pragma once
// A stream buffer that reads a file descriptor in blocks with read(2): each refill takes what the
// descriptor has ready, up to the block size, and never waits for more. A reader of a pipe or terminal
// so gets a line as soon as it has arrived (a prompt's answer while the asking thread waits), and a long
// input costs one system call per block. For standard input where it is read as a stream: std::cin, while
// it is synchronised with C stdio, hands out one byte per locked call.
//
// Input only: no writing, no seeking, putback only within the current block. A read interrupted by a
// signal is retried; end of input and a read error both end the stream (errno then tells which). The
// descriptor is borrowed: it must stay open while the buffer is used, and the caller closes it.
// One thread at a time.

#include <cstddef>
#include <streambuf>
#include <vector>

namespace qv {

class FileDescriptorInput : public std::streambuf {
 public:
  static constexpr std::size_t kDefaultBlockBytes = std::size_t{64} << 10;

  // Reads `fd` in blocks of at most `blockBytes` (at least 1).
  explicit FileDescriptorInput(int fd, std::size_t blockBytes = kDefaultBlockBytes);

 protected:
  int_type underflow() override;

 private:
  int fd_;
  std::vector<char> block_;
};

}  // namespace qv
