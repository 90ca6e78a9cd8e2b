/*
 * Draws 2000 random identifiers and checks that each has the 8-4-4-4-12 upper-case hex form,
 * version nibble 4 and variant bits 10, that none repeat, and that across the draws every free
 * position takes all 16 digits.
 */
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <set>
#include <string>

namespace qv::test {
namespace {

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

TEST(Uuid, RandomIdentifiersHaveTheCanonicalFormAndDiffer) {
  constexpr int kCount = 2000;
  std::set<std::string> seen;
  // Which values each of the 36 places took: a random place takes many, a fixed one exactly one.
  std::array<std::bitset<256>, 36> valuesAt{};
  for (int i = 0; i < kCount; ++i) {
    const Uuid uuid = Uuid::random();
    const std::string text = uuid.text();
    SCOPED_TRACE(text);
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        ASSERT_EQ(text[at], '-');
      } else {
        ASSERT_TRUE(isUpperHex(text[at])) << at;
      }
      valuesAt[at].set(static_cast<unsigned char>(text[at]));
    }
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCount));
  for (std::size_t at = 0; at < 36; ++at) {
    SCOPED_TRACE(at);
    const bool fixed = at == 8 || at == 13 || at == 14 || at == 18 || at == 23;
    if (fixed) {
      EXPECT_EQ(valuesAt[at].count(), 1u);
    } else if (at == 19) {
      // Position 19 holds the two fixed variant bits, so only its low two bits vary, giving 8, 9,
      // A or B.
      EXPECT_EQ(valuesAt[at].count(), 4u);
    } else {
      EXPECT_EQ(valuesAt[at].count(), 16u);  // 2000 draws miss a digit with odds of about 1e-55
    }
  }
}

}  // namespace
}  // namespace qv::test
