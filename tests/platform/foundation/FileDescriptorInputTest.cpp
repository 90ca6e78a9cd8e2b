// Reading a descriptor as a stream, in blocks: a reader gets what has arrived without waiting for a
// whole block (the answer to a prompt comes while the writer stays open), and lines cut across writes
// and blocks come back whole.

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileDescriptorInput.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <istream>
#include <string>

namespace qv::test {
namespace {

TEST(FileDescriptorInputTest, HandsOverWhatHasArrivedAndReadsOnToTheEnd) {
  for (const std::size_t block : {std::size_t{1}, std::size_t{3}, FileDescriptorInput::kDefaultBlockBytes}) {
    SCOPED_TRACE(block);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FileDescriptorInput buffer(fds[0], block);
    std::istream in(&buffer);
    ASSERT_TRUE(writeAll(fds[1], "first\nsec", 9));
    auto first = std::async(std::launch::async, [&in] {
      std::string line;
      std::getline(in, line);
      return line;
    });
    // A buffer that waited for a whole block would wait for good: the writer stays open.
    const bool arrived = first.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!arrived) ::close(fds[1]);
    ASSERT_TRUE(arrived) << "the line that had arrived was not handed over";
    EXPECT_EQ(first.get(), "first");

    ASSERT_TRUE(writeAll(fds[1], "ond\nlast", 8));
    ::close(fds[1]);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "second");
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(std::getline(in, line));
    ::close(fds[0]);
  }
}

TEST(FileDescriptorInputTest, AReadErrorEndsTheStream) {
  FileDescriptorInput buffer(-1);
  std::istream in(&buffer);
  std::string line;
  EXPECT_FALSE(std::getline(in, line));
  EXPECT_TRUE(in.eof());
}

}  // namespace
}  // namespace qv::test
