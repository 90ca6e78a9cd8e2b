#include "platform/foundation/Text.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

TEST(Text, Utf8ValidityFollowsTheDecoder) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // é, €, an emoji
      {"\xC3", false},                                       // truncated
      {"\xC0\xAF", false},                                   // overlong "/"
      {"\xED\xA0\x80", false},                               // a surrogate
      {"\xF4\x90\x80\x80", false},                           // beyond U+10FFFF
      {"\x80", false},                                       // stray continuation byte
      {"\xFF", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUTF8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Text, HexTextIsLowerCaseInByteOrder) {
  EXPECT_EQ(hexText(Bytes()), "");
  EXPECT_EQ(hexText(Bytes({0x00, 0xAB, 0x0F, 0xF0})), "00ab0ff0");
}

}  // namespace
}  // namespace qv::test
