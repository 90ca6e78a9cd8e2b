// Reading vCard text: line unfolding, parameters, escapes, and the files that must be refused.

#include "platform/device/contacts/VCard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::test {
namespace {

// BEGIN, VERSION and END are each closed with eol, but body is inserted as is, so each body line
// must end itself.
std::string card(const std::string& version, const std::string& body, const char* eol = "\r\n") {
  return std::string("BEGIN:VCARD") + eol + "VERSION:" + version + eol + body + "END:VCARD" + eol;
}

// Unfolding removes the line break and the single space or tab after it. For example, "one \r\n
// two" becomes "one two" because the space before the break stays. In the LF case, "one\n\t two"
// loses the tab and keeps the space. Names are upper-cased while parameter values keep their case.
// A bare parameter becomes its own TYPE entry. In 4.0, ^n, ^' and ^^ become a newline, a quote and
// a caret, while 3.0 keeps them. A fold inside a multi-byte character rejoins its bytes.
TEST(VCardTest, ContentLinesAreUnfoldedAndSplit) {
  struct Case {
    const char* name;
    std::string text;
    std::string group, property, value;
    std::vector<std::pair<std::string, std::vector<std::string>>> parameters;
  } const cases[] = {
      {"CRLF fold with a space", card("3.0", "NOTE:one \r\n two\r\n"), "", "NOTE", "one two", {}},
      {"LF fold with a tab", card("4.0", "NOTE:one\n\t two\n", "\n"), "", "NOTE", "one two", {}},
      {"group prefix", card("3.0", "item1.TEL:+1 555\r\n"), "item1", "TEL", "+1 555", {}},
      {"lower-case name and parameter", card("3.0", "tel;type=cell:1\r\n"), "", "TEL", "1", {{"TYPE", {"cell"}}}},
      {"comma list of parameter values",
       card("3.0", "TEL;TYPE=WORK,VOICE:1\r\n"),
       "",
       "TEL",
       "1",
       {{"TYPE", {"WORK", "VOICE"}}}},
      {"quoted value keeps ; : and ,",
       card("4.0", "ADR;LABEL=\"a;b:c,d\":;;x;;;;\r\n"),
       "",
       "ADR",
       ";;x;;;;",
       {{"LABEL", {"a;b:c,d"}}}},
      {"bare parameter is a type",
       card("3.0", "TEL;WORK;FAX:1\r\n"),
       "",
       "TEL",
       "1",
       {{"TYPE", {"WORK"}}, {"TYPE", {"FAX"}}}},
      {"value keeps later colons", card("4.0", "TEL;VALUE=uri:tel:+1\r\n"), "", "TEL", "tel:+1", {{"VALUE", {"uri"}}}},
      {"4.0 caret escapes",
       card("4.0", "ADR;LABEL=\"a^nb ^'q^' ^^\":;;;;;;\r\n"),
       "",
       "ADR",
       ";;;;;;",
       {{"LABEL", {"a\nb \"q\" ^"}}}},
      {"3.0 keeps carets", card("3.0", "ADR;LABEL=\"a^nb\":;;;;;;\r\n"), "", "ADR", ";;;;;;", {{"LABEL", {"a^nb"}}}},
      {"byte-order mark", "\xEF\xBB\xBF" + card("3.0", "NOTE:x\r\n"), "", "NOTE", "x", {}},
      {"UTF-8 charset named", card("3.0", "NOTE;CHARSET=utf-8:Zoë\r\n"), "", "NOTE", "Zoë", {{"CHARSET", {"utf-8"}}}},
      {"folded inside a multi-byte character", card("4.0", "NOTE:Zo\xC3\r\n \xAB\r\n"), "", "NOTE", "Zoë", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VCard parsed = parseVCard(c.text);
    // BEGIN, VERSION and END are not counted, so each card yields exactly its one body line.
    ASSERT_EQ(parsed.properties.size(), 1u);
    const VCardProperty& property = parsed.properties.front();
    EXPECT_EQ(property.group, c.group);
    EXPECT_EQ(property.name, c.property);
    EXPECT_EQ(property.value, c.value);
    EXPECT_EQ(property.parameters, c.parameters);
  }
}

// types() takes every TYPE value, splits a quoted comma list and lower-cases each value. It counts
// the bare CELL as a type but leaves out PREF.
TEST(VCardTest, TypesAreLowerCaseAndSplit) {
  const VCard parsed = parseVCard(card("4.0", "TEL;TYPE=\"Work,Voice\";PREF=1;CELL:1\r\n"));
  EXPECT_EQ(parsed.properties.front().types(), (std::vector<std::string>{"work", "voice", "cell"}));
}

TEST(VCardTest, TextEscapesAndStructuredValues) {
  EXPECT_EQ(unescapeVCardText("a\\, b\\; c\\\\ d\\n e\\N f"), "a, b; c\\ d\n e\n f");
  EXPECT_EQ(unescapeVCardText("trailing\\"), "trailing\\");
  // The text is split only at separators no backslash escapes, and each field is then unescaped.
  // The trailing ";;" gives two empty fields, four in all. Empty input yields one empty field, not
  // none.
  EXPECT_EQ(splitVCardValue("Lee;Ann\\;Marie;;", ';'), (std::vector<std::string>{"Lee", "Ann;Marie", "", ""}));
  EXPECT_EQ(splitVCardValue("", ';'), (std::vector<std::string>{""}));
  // An escaped backslash does not escape the separator after it.
  EXPECT_EQ(splitVCardValue("a\\\\;b", ';'), (std::vector<std::string>{"a\\", "b"}));
  // splitVCardRaw splits the same way but returns views with their escapes still in place.
  EXPECT_EQ(splitVCardRaw("a\\,b,c", ','), (std::vector<std::string_view>{"a\\,b", "c"}));
}

TEST(VCardTest, FilesThatAreNotOneReadableCardAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  } const cases[] = {
      {"empty", "", "is empty"},
      {"no BEGIN", "VERSION:3.0\r\nEND:VCARD\r\n", "does not start with BEGIN:VCARD"},
      {"no END", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:a;b;;;\r\n", "ends before END:VCARD"},
      {"two cards", card("3.0", "") + card("3.0", ""), "holds more than one vCard (line 4)"},
      {"nested card", card("3.0", "BEGIN:VCARD\r\n"), "nests a vCard inside another (line 3)"},
      {"version 2.1", card("2.1", ""), "has the unsupported version \"2.1\""},
      {"no version", "BEGIN:VCARD\r\nN:a;;;;\r\nEND:VCARD\r\n", "states no VERSION"},
      {"line without a colon", card("3.0", "NOTE\r\n"), "line 3 has no value"},
      {"unterminated quote", card("4.0", "TEL;TYPE=\"cell:1\r\n"), "line 3 has an unterminated quoted parameter"},
      {"continuation first", " BEGIN:VCARD\r\n", "line 1 continues nothing"},
      {"other charset", card("3.0", "NOTE;CHARSET=ISO-8859-1:x\r\n"), "line 3 names a character set other than UTF-8"},
      {"not UTF-8", card("3.0", "NOTE:Zo\xEB\r\n"), "is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parseVCard(c.text);
      // ADD_FAILURE records the failure and lets the loop continue with the next case.
      ADD_FAILURE() << "read without complaint";
    } catch (const VCardFormatError& e) {
      EXPECT_EQ(std::string(e.what()), c.reason);
    }
  }
}

// The first limit bounds the text in bytes and the second bounds the number of properties. The
// text passes at its exact size but fails one byte under. Three NOTE lines fail under a limit of 2
// and pass under 3.
TEST(VCardTest, LimitsBoundWhatIsRead) {
  const std::string text = card("3.0", "NOTE:a\r\nNOTE:b\r\nNOTE:c\r\n");
  EXPECT_THROW(parseVCard(text, VCardLimits{text.size() - 1, 100}), VCardFormatError);
  EXPECT_THROW(parseVCard(text, VCardLimits{text.size(), 2}), VCardFormatError);
  EXPECT_EQ(parseVCard(text, VCardLimits{text.size(), 3}).properties.size(), 3u);
}

}  // namespace
}  // namespace qv::test
