// Mail addresses as recipients are typed: every valid form is read into its parts, anything else is
// refused, and the local part is written back so that a reader gets the same value.

#include "platform/device/mail/MailAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::test {
namespace {

Mailbox box(std::string name, std::string local, std::string domain) {
  return {std::move(name), std::move(local), std::move(domain)};
}

// A single mailbox is not a group and carries an empty group name. The comparison loop checks both
// of these fields, so they must match what the parser returns for a plain address.
MailAddress single(Mailbox mailbox) { return {false, "", {std::move(mailbox)}}; }

// The member list may be empty, as for "undisclosed-recipients:;". A group is still marked with
// isGroup set to true even when it has no members.
MailAddress group(std::string name, std::vector<Mailbox> members) {
  return {true, std::move(name), std::move(members)};
}

// Each case pairs an input text with the parts it must be read into. The loop compares field by
// field rather than whole objects, so a failing case names the part that differs.
TEST(MailAddressTest, ValidAddressesAreReadIntoTheirParts) {
  struct Case {
    const char* name;
    std::string text;
    MailAddress address;
  };
  // Two cases sit right on a limit. kMaxCommentDepth opening brackets followed by as many closing
  // ones form a single comment nested exactly that deep. The 'a' run of kMaxAddressLength - 12
  // bytes plus the 12 bytes of "@example.com" makes a text of exactly kMaxAddressLength bytes; the
  // refusal test adds one byte to each limit.
  const std::vector<Case> cases = {
      {"plain", "a@example.com", single(box("", "a", "example.com"))},
      {"dots and specials in the local part", "first.last+tag!#$%&'*/=?^_`{|}~-@mail.example.com",
       single(box("", "first.last+tag!#$%&'*/=?^_`{|}~-", "mail.example.com"))},
      {"a domain without dots", "root@localhost", single(box("", "root", "localhost"))},
      {"display name", "Jane Doe <jane@example.com>", single(box("Jane Doe", "jane", "example.com"))},
      {"quoted display name", "\"Smith, Ann\" <ann@example.com>", single(box("Smith, Ann", "ann", "example.com"))},
      {"escapes in a quoted display name", R"("Ann \"the\" Lee \\ co" <ann@example.com>)",
       single(box(R"(Ann "the" Lee \ co)", "ann", "example.com"))},
      {"dots between the words of a display name", "John Q. Public <jqp@example.com>",
       single(box("John Q. Public", "jqp", "example.com"))},
      {"angle address alone", "<a@example.com>", single(box("", "a", "example.com"))},
      {"quoted local part", "\"john doe\"@example.com", single(box("", "john doe", "example.com"))},
      {"quoted local part with escapes", R"("a\"b\\c"@example.com)", single(box("", R"(a"b\c)", "example.com"))},
      {"empty quoted local part", "\"\"@example.com", single(box("", "", "example.com"))},
      {"words joined by dots in the local part", "\"john\".doe@example.com",
       single(box("", "john.doe", "example.com"))},
      {"domain literal", "ann@[192.0.2.1]", single(box("", "ann", "[192.0.2.1]"))},
      {"IPv6 domain literal", "ann@[IPv6:2001:db8::1]", single(box("", "ann", "[IPv6:2001:db8::1]"))},
      {"blanks around", "  \ta@example.com \t ", single(box("", "a", "example.com"))},
      {"blanks inside the angle brackets", "Ann < ann@example.com >", single(box("Ann", "ann", "example.com"))},
      {"comments", "(work) Ann (Lee) <ann@example.com> (main)", single(box("Ann", "ann", "example.com"))},
      {"nested comments with escapes", "a@example.com (x (y \\) (z)) w)", single(box("", "a", "example.com"))},
      {"a folded line", "Ann\r\n Lee <ann@example.com>", single(box("Ann Lee", "ann", "example.com"))},
      {"UTF-8 local part and domain", "j\xc3\xb6rg@ex\xc3\xa4mple.de",
       single(box("", "j\xc3\xb6rg", "ex\xc3\xa4mple.de"))},
      {"UTF-8 display name", "J\xc3\xbcrgen M\xc3\xbcller <j@example.com>",
       single(box("J\xc3\xbcrgen M\xc3\xbcller", "j", "example.com"))},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80@example.com", single(box("", "\xf0\x9f\x98\x80", "example.com"))},
      // The neighbours of the line and paragraph separators are ordinary characters.
      {"U+2027 and U+202A", "a\u2027\u202a@example.com", single(box("", "a\u2027\u202a", "example.com"))},
      {"group", "Team: a@example.com, Bo <bo@example.com>;",
       group("Team", {box("", "a", "example.com"), box("Bo", "bo", "example.com")})},
      {"empty group", "undisclosed-recipients:;", group("undisclosed-recipients", {})},
      {"group with a blank list and a comment after it", "\"Sales Team\" : (none) ; (end)", group("Sales Team", {})},
      {"group of internationalised members", "Gruppe: j\xc3\xb6rg@ex\xc3\xa4mple.de;",
       group("Gruppe", {box("", "j\xc3\xb6rg", "ex\xc3\xa4mple.de")})},
      {"comments nested as deep as allowed",
       "a@example.com " + std::string(kMaxCommentDepth, '(') + std::string(kMaxCommentDepth, ')'),
       single(box("", "a", "example.com"))},
      {"as long as allowed", std::string(kMaxAddressLength - 12, 'a') + "@example.com",
       single(box("", std::string(kMaxAddressLength - 12, 'a'), "example.com"))},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE attaches the case name to any failure reported inside this iteration.
    SCOPED_TRACE(c.name);
    const std::optional<MailAddress> parsed = parseMailAddress(c.text);
    // ASSERT leaves the whole test, not just this case, so later cases go unchecked once one
    // fails. Stopping here is still needed because the next lines dereference the optional.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->isGroup, c.address.isGroup);
    EXPECT_EQ(parsed->groupName, c.address.groupName);
    // Sizes must match before the index loop, or indexing the shorter vector would run past its
    // end.
    ASSERT_EQ(parsed->mailboxes.size(), c.address.mailboxes.size());
    for (std::size_t i = 0; i < parsed->mailboxes.size(); ++i) {
      EXPECT_EQ(parsed->mailboxes[i].displayName, c.address.mailboxes[i].displayName);
      EXPECT_EQ(parsed->mailboxes[i].localPart, c.address.mailboxes[i].localPart);
      EXPECT_EQ(parsed->mailboxes[i].domain, c.address.mailboxes[i].domain);
    }
  }
}

// Refusal is reported as an empty optional, not as an exception, so every case expects
// std::nullopt.
TEST(MailAddressTest, OtherTextsAreRefused) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The "NUL" case uses the (pointer, length) constructor so that the zero byte is kept: 13
  // characters plus the NUL make 14. Built from the literal alone, the string would stop at the
  // zero and leave a valid address. "too long" is kMaxAddressLength - 11 plus 12, one byte over
  // the limit.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"blanks only", "   "},
      {"no at sign", "not an address"},
      {"no local part", "@example.com"},
      {"no domain", "a@"},
      {"two at signs", "a@b@example.com"},
      {"a blank in an unquoted local part", "john doe@example.com"},
      {"leading dot", ".a@example.com"},
      {"two dots in a row", "a..b@example.com"},
      {"trailing dot in the domain", "a@example.com."},
      {"several addresses in one text", "a@example.com, b@example.com"},
      {"text after the address", "a@example.com and more"},
      {"a header smuggled in after a line break", "a@example.com\r\nBcc: evil@example.com"},
      {"a line break inside a display name", "Eve\r\nX-Evil: 1 <eve@example.com>"},
      {"a bare line feed", "Ann\n <ann@example.com>"},
      {"a line break at the end", "a@example.com\r\n"},
      {"a control character", "a\x01@example.com"},
      {"a control character in a quoted string", "\"a\x7f\"@example.com"},
      {"NUL", std::string("a@example.com\0", 14)},
      {"C1 control character", "a\xc2\x85@example.com"},
      // Some readers break a header line at the line and paragraph separators.
      {"line separator in the local part", "a\u2028b@example.com"},
      {"paragraph separator in the domain", "a@exa\u2029mple.com"},
      {"line separator in a display name", "Ann\u2028Lee <ann@example.com>"},
      {"paragraph separator in a quoted string", "\"a\u2029\"@example.com"},
      {"line separator in a comment", "a@example.com (x\u2028y)"},
      {"line separator in a domain literal", "a@[192.0.2.1\u2028]"},
      {"paragraph separator in a group name", "Te\u2029am: a@example.com;"},
      {"unclosed angle bracket", "Ann <ann@example.com"},
      {"angle brackets without an address", "Ann <>"},
      {"route in the angle brackets", "<@relay.example.com:a@example.com>"},
      {"unclosed quoted string", "\"john@example.com"},
      {"escape at the end of a quoted string", "\"john\\"},
      {"unclosed comment", "a@example.com (note"},
      {"unopened comment", "a@example.com note)"},
      {"unclosed domain literal", "a@[192.0.2.1"},
      {"bracket inside a domain literal", "a@[192.0.[2].1]"},
      {"display name starting with a dot", ".Ann <ann@example.com>"},
      {"group without a name", ": a@example.com;"},
      {"group without its semicolon", "Team: a@example.com"},
      {"nested group", "Team: Inner: a@example.com;;"},
      {"empty member of a group", "Team: a@example.com,, b@example.com;"},
      {"invalid UTF-8", "j\xc3@example.com"},
      {"overlong UTF-8", "\xc0\xaf@example.com"},
      {"UTF-16 surrogate in UTF-8", "\xed\xa0\x80@example.com"},
      {"comments nested too deep",
       "a@example.com " + std::string(kMaxCommentDepth + 1, '(') + std::string(kMaxCommentDepth + 1, ')')},
      {"too long", std::string(kMaxAddressLength - 11, 'a') + "@example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case fails only if parseMailAddress returns a value for text that should be refused.
    EXPECT_EQ(parseMailAddress(c.text), std::nullopt);
  }
}

// addrSpecText writes local@domain and quotes the local part only when it cannot stand bare. The
// quoted cases are a blank, an embedded quote or backslash (both escaped), an empty local part,
// two dots in a row, and a trailing dot. A dotted local part, a UTF-8 local part and a bracketed
// domain are written as they are.
TEST(MailAddressTest, LocalPartsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    Mailbox mailbox;
    const char* written;
  };
  const std::vector<Case> cases = {
      {box("", "john.doe", "example.com"), "john.doe@example.com"},
      {box("", "j\xc3\xb6rg", "ex\xc3\xa4mple.de"), "j\xc3\xb6rg@ex\xc3\xa4mple.de"},
      {box("", "john doe", "example.com"), "\"john doe\"@example.com"},
      {box("", R"(a"b\c)", "example.com"), R"("a\"b\\c"@example.com)"},
      {box("", "", "example.com"), "\"\"@example.com"},
      {box("", "a..b", "example.com"), "\"a..b\"@example.com"},
      {box("", "a.", "example.com"), "\"a.\"@example.com"},
      {box("", "ann", "[192.0.2.1]"), "ann@[192.0.2.1]"},
  };
  for (const Case& c : cases) {
    // The expected text doubles as the trace label, since these cases carry no name.
    SCOPED_TRACE(c.written);
    EXPECT_EQ(addrSpecText(c.mailbox), c.written);
    // What is written reads back as the same mailbox.
    EXPECT_EQ(parseMailAddress(c.written), single(c.mailbox));
  }
}

}  // namespace
}  // namespace qv::test
