// Secrets keep their bytes through growth and moves, compare by content, and stay zero-terminated.

#include "platform/foundation/Secret.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qv::test {
namespace {

TEST(Secret, GrowsMovesAndClearsWithoutLosingOrKeepingText) {
  SecretString s;
  EXPECT_STREQ(s.c_str(), "");
  s.reserve(4);
  s.append("PRAGMA key = \"x'");
  for (int i = 0; i < 64; ++i) s.append('a');  // outgrows the reserved buffer several times
  s.append("'\";");
  EXPECT_EQ(s.size(), 16u + 64u + 3u);
  EXPECT_EQ(s.view().substr(0, 16), "PRAGMA key = \"x'");
  EXPECT_EQ(std::string(s.c_str()).size(), s.size());  // terminated right after the text

  SecretString moved = std::move(s);
  EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret is empty
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(moved.size(), 83u);

  SecretString copy = moved.duplicate();
  EXPECT_TRUE(copy.equals(moved.view()));
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_FALSE(copy.equals(moved.view()));
}

TEST(Secret, BytesResizeWithZerosAndCompareByContent) {
  const std::uint8_t raw[] = {1, 2, 3};
  SecretBytes b(raw);
  b.resize(5);
  const std::uint8_t grown[] = {1, 2, 3, 0, 0};
  EXPECT_TRUE(b.equals(grown));
  EXPECT_FALSE(b.equals(raw));
  b.resize(2);
  const std::uint8_t shrunk[] = {1, 2};
  EXPECT_TRUE(b.equals(shrunk));
  SecretBytes zeros(32);
  EXPECT_EQ(zeros.size(), 32u);
  EXPECT_EQ(zeros.data()[31], 0);
}

}  // namespace
}  // namespace qv::test
