#include "platform/foundation/URL.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

TEST(URL, ParsesComponents) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;     // nullptr: none
    const char* fragment;  // nullptr: none
  };
  const Case cases[] = {
      {"quorvex://notification?destination=home&goto=x", "quorvex", "notification", "", "destination=home&goto=x", nullptr},
      {"https://app.example.com:8443/a%20b/c?x=1#toState=main&p=2", "https", "app.example.com", "/a b/c", "x=1", "toState=main&p=2"},
      {"HTTP://h/", "http", "h", "/", nullptr, nullptr},
      {"mailto:rep@example.com", "mailto", nullptr, "rep@example.com", nullptr, nullptr},
      {"/relative/path?q", nullptr, nullptr, "/relative/path", "q", nullptr},
      {"https://h?", "https", "h", "", "", nullptr},
  };
  for (const auto& c : cases) {
    auto url = URL::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->scheme().value_or("<none>"), c.scheme ? c.scheme : "<none>") << c.text;
    EXPECT_EQ(url->host().value_or("<none>"), c.host ? c.host : "<none>") << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->query().value_or("<none>"), c.query ? c.query : "<none>") << c.text;
    EXPECT_EQ(url->fragment().value_or("<none>"), c.fragment ? c.fragment : "<none>") << c.text;
  }
  EXPECT_EQ(URL::parse("https://h:8443/")->port(), 8443);
}

TEST(URL, RefusesTextThatIsNotAURL) {
  for (const char* bad : {"https://h/a b", "https://h/%zz", "https://h/%4", "x://h?q=\"", "https://h:80a/", "https://[::1/"}) {
    EXPECT_FALSE(URL::parse(bad)) << bad;
  }
}

TEST(URL, QueryItemsAreSplitAndDecoded) {
  auto url = URL::parse("x://notification?destination=a%20b&goto&uri=&plus=1+2&&dup=1&dup=2");
  ASSERT_TRUE(url);
  std::vector<QueryItem> expected = {
      {"destination", "a b"}, {"goto", std::nullopt}, {"uri", ""}, {"plus", "1+2"},
      {"", std::nullopt},     {"dup", "1"},          {"dup", "2"}};
  // Order and duplicates are kept: "goto" without "=" has no value, "uri=" has an empty one, the
  // gap between "&&" gives an empty name with no value, and "+" stays as is rather than becoming a
  // space.
  EXPECT_EQ(url->queryItems(), expected);
}

TEST(URL, PercentCoding) {
  EXPECT_EQ(percentDecode("a%2Fb%25"), "a/b%");
  EXPECT_FALSE(percentDecode("100%"));
  EXPECT_FALSE(percentDecode("%G1"));
  EXPECT_EQ(percentEncode("a b/ü~"), "a%20b%2F%C3%BC~");
  EXPECT_EQ(percentEncode("a b/", "/"), "a%20b/");
}

}  // namespace
}  // namespace qv::test
