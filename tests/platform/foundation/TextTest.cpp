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

TEST(Text, AsciiCaseFoldsOnlyAsciiLetters) {
  // "É" (C3 89) and the Turkish dotted capital (C4 B0) are not ASCII letters: their bytes stay.
  EXPECT_EQ(asciiLowercase("HTTPS://Ex.COM/\xC3\x89\xC4\xB0"), "https://ex.com/\xC3\x89\xC4\xB0");
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    bool prefix;  // b starts a
  };
  const Case cases[] = {
      {"Authorization", "authorization", true, true},
      {"AUTHORIZATION", "authorization", true, true},
      {"Authorizatio", "authorization", false, false},
      {"HTTPS://host", "https://", false, true},
      {"http:/", "http://", false, false},
      {"\xC3\x89", "\xC3\xA9", false, false},  // É and é differ beyond ASCII
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal);
    EXPECT_EQ(startsWithIgnoringAsciiCase(c.a, c.b), c.prefix);
  }
}

}  // namespace
}  // namespace qv::test
