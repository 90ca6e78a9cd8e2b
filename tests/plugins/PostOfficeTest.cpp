// The mail builder: drafts from the web content become .eml files that a mail client reads back
// exactly (parsed with Python's email package), attachments come only from where they may, and
// nothing in a draft can add a header.

#include "common/DataHelpers.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "plugins/PostOffice.h"
#include "tests/plugins/ParsedDraft.h"
#include "tests/support/ExpectRaises.h"
#include "tests/support/FileText.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, so a fixture can name a nested path in one call, and
// writes in binary so the content's bytes, such as the "\n" in the CSV, land unchanged; the stream
// is a temporary, so the file is closed and complete before the next statement reads it.
void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Each test gets three separate temporary folders: home stands for the app home, bundle for the
// app bundle, and outside for a place neither of them contains, so a path into outside really lies
// beyond both.
class PostOfficeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(home / "Documents" / "report.txt", "report in Documents");
    writeFile(home / "Documents" / "sub" / "table.csv", "a,b\n1,2\n");
    writeFile(bundle / "logo.png", "PNG bytes");
    writeFile(bundle / "www" / "docs" / "form.pdf", "%PDF form");
    writeFile(bundle / "Info.json", "{}");
    writeFile(outside / "secret.txt", "the user's private file");
    fs::create_symlink(outside / "secret.txt", home / "Documents" / "link.txt");
  }

  // Passing std::nullopt as the account stands for a device with no mail account. The drafts
  // folder lies inside the temporary home, so nothing is written beyond it. mimeTypes points at
  // the fixture's member, so these Options must not outlive the fixture.
  PostOffice::Options options(std::optional<std::string> account = "rep@example.com") {
    PostOffice::Options o;
    o.bundle = bundle.path();
    o.home = home.path();
    o.mimeTypes = &mimeTypes;
    o.composer.account = std::move(account);
    o.composer.draftsFolder = home / "Library" / "Mail" / "Drafts";
    return o;
  }

  // Builds and shows the draft; answers the parsed .eml.
  Value send(const Value& draft) {
    // A fresh PostOffice for each call, so nothing carries over between the cases of a loop.
    PostOffice postOffice(options());
    auto composer = postOffice.startEmail(draft);
    if (!composer) {
      ADD_FAILURE() << "no composer";
      return Value();
    }
    auto path = composer->present();
    // Checked before the path, so a composer left on screen is reported even when no draft was
    // written.
    EXPECT_FALSE(composer->isPresented()) << "the builder dismisses its composer when it finishes";
    if (!path) {
      ADD_FAILURE() << "no draft written";
      return Value();
    }
    // Every test that goes through send gets these checks on each case: no parser defects, no bare
    // CR or LF, and no line over 78 characters, the line length RFC 5322 recommends.
    Value parsed = parseDraft(*path);
    EXPECT_EQ(parsed["defects"], Value::array()) << parsed.dump();
    EXPECT_FALSE(parsed["bareLineBreaks"].get<bool>());
    EXPECT_LE(parsed["longestLine"].get<int>(), 78);
    return parsed;
  }

  TemporaryFolder home, bundle, outside;
  MimeTypes mimeTypes{"/nonexistent/mime.types"};  // the built-in types: the same on every machine
};

// The shape parse_eml.py reports for one address; "" as the name means the address has no display
// name.
Value mailbox(const std::string& name, const std::string& address) { return {{"name", name}, {"address", address}}; }

// One address of a header as a reader groups them: a lone mailbox, or a named group and its members.
Value lone(const std::string& name, const std::string& address) {
  // A null group marks an address that stands outside any group, as the "groups" report lists it.
  return {{"group", nullptr}, {"members", {mailbox(name, address)}}};
}
Value group(const std::string& name, Value members) { return {{"group", name}, {"members", std::move(members)}}; }

// Collects the device log's lines while it lives.
class LogLines {
 public:
  // Swaps in a sink that appends to this object's lines and keeps the sink it replaced; the
  // destructor puts that one back, so a LogLines declared inside a loop iteration collects only
  // that iteration's lines.
  LogLines() : previous_(DeviceLog::setSink([this](const std::string& line) { lines.push_back(line); })) {}
  ~LogLines() { DeviceLog::setSink(previous_); }
  std::vector<std::string> lines;

 private:
  DeviceLog::Sink previous_;
};

TEST_F(PostOfficeTest, DraftPartsReachTheMessage) {
  struct Case {
    const char* name;
    Value draft;
    Value to;
    const char* subject;
    const char* body;
    const char* bodyType;
  };
  // 120 characters cannot fit the 78-character limit that send checks, so the writer must fold the
  // subject, and the reader must join it back to exactly this text.
  const std::string longSubject(120, 'x');
  // Notable cases: a non-boolean isHtml ("yes") still gives text/html, while false gives
  // text/plain; a subject written in encoded-word syntax must come back as literal text, not
  // decoded; a quoted display name holding a comma stays one address.
  const std::vector<Case> cases = {
      {"only to and subject",
       {{"to", {"a@example.com"}}, {"subject", "Quote"}},
       {mailbox("", "a@example.com")},
       "Quote",
       "",
       "text/plain"},
      {"html body",
       {{"isHtml", true}, {"body", "<p>Hi</p>"}, {"subject", "S"}},
       Value::array(),
       "S",
       "<p>Hi</p>",
       "text/html"},
      {"isHtml as a text", {{"isHtml", "yes"}, {"body", "<b>x</b>"}}, Value::array(), "", "<b>x</b>", "text/html"},
      {"isHtml false",
       {{"isHtml", false}, {"body", "plain\nlines\n"}},
       Value::array(),
       "",
       "plain\nlines\n",
       "text/plain"},
      {"encoded subject",
       {{"subject", "Angebot f\xc3\xbcr Familie M\xc3\xbcller \xe2\x80\x94 2026"}},
       Value::array(),
       "Angebot f\xc3\xbcr Familie M\xc3\xbcller \xe2\x80\x94 2026",
       "",
       "text/plain"},
      {"long subject is folded", {{"subject", longSubject}}, Value::array(), longSubject.c_str(), "", "text/plain"},
      {"subject that looks encoded",
       {{"subject", "=?utf-8?B?SGk=?="}},
       Value::array(),
       "=?utf-8?B?SGk=?=",
       "",
       "text/plain"},
      {"display names",
       {{"to", {"Jane Doe <jane@example.com>", "J\xc3\xbcrgen <j@example.com>", "\"Smith, Ann\" <ann@example.com>"}}},
       {mailbox("Jane Doe", "jane@example.com"), mailbox("J\xc3\xbcrgen", "j@example.com"),
        mailbox("Smith, Ann", "ann@example.com")},
       "",
       "",
       "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value parsed = send(c.draft);
    EXPECT_EQ(parsed["to"], c.to);
    EXPECT_EQ(parsed["subject"], c.subject);
    EXPECT_EQ(parsed["body"], c.body);
    EXPECT_EQ(parsed["bodyType"], c.bodyType);
    // The From address always comes from the account in options, whatever the draft holds.
    EXPECT_EQ(parsed["from"], Value::array({mailbox("", "rep@example.com")}));
    // None of these drafts has an attachments key, so each must come back with an empty list.
    EXPECT_EQ(parsed["attachments"], Value::array());
  }
}

TEST_F(PostOfficeTest, CcAndBccAreKeptInTheDraft) {
  // Read back from the written file, so Bcc must stay a header of the draft as well as Cc.
  Value parsed =
      send({{"to", {"a@example.com"}}, {"cc", {"b@example.com", "c@example.com"}}, {"bcc", {"d@example.com"}}});
  EXPECT_EQ(parsed["cc"], Value::array({mailbox("", "b@example.com"), mailbox("", "c@example.com")}));
  EXPECT_EQ(parsed["bcc"], Value::array({mailbox("", "d@example.com")}));
}

TEST_F(PostOfficeTest, RecipientsAreKeptInEveryValidForm) {
  struct Case {
    const char* name;
    std::string text;
    Value to;          // as a reader groups the To header
    bool utf8Headers;  // an internationalised address: written as UTF-8, which a reader notes
  };
  // Builds a group of eight addresses of 33 characters each: 18 + 8 × 33 + 7 × 2 + 1 = 297
  // characters, far over 78, so the writer must fold the To header between addresses without
  // breaking the group.
  Value team = Value::array();
  std::string teamText = "Field Sales Team:";
  for (int i = 1; i <= 8; ++i) {
    const std::string address = "representative" + std::to_string(i) + "@sales.example.com";
    // The first address follows the colon with one space; each later one follows a ", ".
    teamText += (i > 1 ? ", " : " ") + address;
    team.push_back(mailbox("", address));
  }
  teamText += ";";
  // Some forms must come back normalised rather than as typed: quotes that a dot-atom does not
  // need are dropped, comments are dropped, and blanks around an address are trimmed.
  const std::vector<Case> cases = {
      {"quoted local part", "\"john doe\"@example.com", {lone("", "\"john doe\"@example.com")}, false},
      {"quoted local part that a dot-atom says as well",
       "\"john.doe\"@example.com",
       {lone("", "john.doe@example.com")},
       false},
      {"domain literal", "ann@[192.0.2.1]", {lone("", "ann@[192.0.2.1]")}, false},
      {"padded with blanks", "  a@example.com\t ", {lone("", "a@example.com")}, false},
      {"comments", "Ann (Sales) <ann@example.com> (work)", {lone("Ann", "ann@example.com")}, false},
      {"dots in a display name",
       "John Q. Public <jqp@example.com>",
       {lone("John Q. Public", "jqp@example.com")},
       false},
      {"group",
       "Team: a@example.com, \"Lee, Bo\" <bo@example.com>;",
       {group("Team", {mailbox("", "a@example.com"), mailbox("Lee, Bo", "bo@example.com")})},
       false},
      {"empty group", "undisclosed-recipients:;", {group("undisclosed-recipients", Value::array())}, false},
      {"group folded over lines", teamText, {group("Field Sales Team", team)}, false},
      {"group with an encoded name",
       "Vertrieb S\xc3\xbc"
       "d: a@example.com;",
       {group("Vertrieb S\xc3\xbc"
              "d",
              {mailbox("", "a@example.com")})},
       false},
      {"internationalised address", "j\xc3\xb6rg@ex\xc3\xa4mple.de", {lone("", "j\xc3\xb6rg@ex\xc3\xa4mple.de")}, true},
      {"internationalised address with a name",
       "J\xc3\xb6rg M\xc3\xbcller <j\xc3\xb6rg@ex\xc3\xa4mple.de>",
       {lone("J\xc3\xb6rg M\xc3\xbcller", "j\xc3\xb6rg@ex\xc3\xa4mple.de")},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's text is followed by a second address, so the test also proves that a quoted
    // part, bracket, comment or group end does not swallow what follows it.
    Value parsed = send({{"to", {c.text, "last@example.com"}}});
    Value to = c.to;
    to.push_back(lone("", "last@example.com"));
    // "groups" keeps group membership, which the flat "to" list loses, so both the group cases and
    // lone addresses compare here.
    EXPECT_EQ(parsed["groups"]["to"], to);
    EXPECT_EQ(parsed["refused"], Value::array());
    // Any defect in an ASCII case fails; the internationalised ones may show only these two kinds,
    // which a reader notes for UTF-8 in a header.
    for (const Value& defect : parsed["addressDefects"]) {
      EXPECT_TRUE(c.utf8Headers) << defect;
      EXPECT_TRUE(defect == "NonASCIILocalPartDefect" || defect == "UndecodableBytesDefect") << defect;
    }
  }
}

TEST_F(PostOfficeTest, RefusedRecipientsStayVisibleInTheDraft) {
  LogLines log;
  // A local part of 1000 characters: refused, yet listed in full among the refused entries.
  const std::string tooLong = std::string(1000, 'x') + "@example.com";
  // Cc holds two addresses in one entry, which is refused as a whole rather than split, and Bcc's
  // first entry is empty, which is refused too and shows as "Bcc 1:" with nothing after it.
  Value parsed = send({{"to", {"ok@example.com", "not an address", "Eve\r\nX-Evil: 1 <eve@example.com>"}},
                       {"cc", {"two@example.com, three@example.com"}},
                       {"bcc", {"", tooLong, "J\xc3\xb6rg <j\xc3\xb6rg@>"}}});
  EXPECT_EQ(parsed["to"], Value::array({mailbox("", "ok@example.com")}));
  EXPECT_EQ(parsed["cc"], Value::array());
  EXPECT_EQ(parsed["bcc"], Value::array());
  // Each refused entry is named by its header and its 1-based place in that header's own list,
  // valid entries counted: "not an address" is the second To entry, so it is "To 2".
  EXPECT_EQ(parsed["refused"], Value::array({
                                   "To 2: not an address",
                                   // Control characters are shown as their pictures.
                                   "To 3: Eve\xe2\x90\x8d\xe2\x90\x8aX-Evil: 1 <eve@example.com>",
                                   "Cc 1: two@example.com, three@example.com",
                                   "Bcc 1:",
                                   "Bcc 2: " + tooLong,
                                   "Bcc 3: J\xc3\xb6rg <j\xc3\xb6rg@>",
                               }));
  // The CR LF inside the refused To 3 text must not start a header of its own.
  for (const Value& header : parsed["headers"]) EXPECT_NE(header, "X-Evil");
  const std::vector<std::string> where = {"To 2", "To 3", "Cc 1", "Bcc 1", "Bcc 2", "Bcc 3"};
  // Exactly one log line for each refused entry, in the order To, Cc, Bcc, then place.
  ASSERT_EQ(log.lines.size(), where.size());
  for (std::size_t i = 0; i < where.size(); ++i) {
    SCOPED_TRACE(log.lines[i]);
    // rfind with a start of 0 can only match at position 0, so this is a prefix test.
    EXPECT_EQ(log.lines[i].rfind("mail: recipient " + where[i] + " is not a mail address; ", 0), 0u);
    // Each line names the header under which the draft keeps refused entries, so the entry can be
    // found from the log, while the address itself stays out of the log.
    EXPECT_NE(log.lines[i].find("X-Refused-Recipient"), std::string::npos);
    EXPECT_EQ(log.lines[i].find("example.com"), std::string::npos) << "the log names no address";
  }
}

TEST_F(PostOfficeTest, NothingInADraftAddsAHeader) {
  // Every text field of a draft carries a CR LF followed by header text: the subject, To entries
  // valid and not, a Cc entry, and an inline attachment's name.
  Value parsed = send({{"subject", "Hi\r\nBcc: evil@example.com"},
                       {"to", {"a@example.com\r\nX-Evil: 1", "Eve\r\nX-Evil: 1 <eve@example.com>", "ok@example.com"}},
                       {"cc", {"two@example.com, three@example.com", "not an address"}},
                       {"attachments", {"base64:evil\r\nX-Evil: 1.txt//aGk="}}});
  for (const Value& header : parsed["headers"]) {
    SCOPED_TRACE(header.get<std::string>());
    EXPECT_NE(header, "X-Evil");
    EXPECT_NE(header, "Bcc");
  }
  // Each of the two control characters in the subject comes back as one blank, and the text after
  // them stays in the subject.
  EXPECT_EQ(parsed["subject"], "Hi  Bcc: evil@example.com");
  EXPECT_EQ(parsed["to"], Value::array({mailbox("", "ok@example.com")}));
  EXPECT_EQ(parsed["cc"], Value::array());
  ASSERT_EQ(parsed["attachments"].size(), 1u);
  // The attachment name comes back exactly, CR LF included, while no X-Evil header appeared above,
  // so the name must have been written encoded rather than raw.
  EXPECT_EQ(parsed["attachments"][0]["filename"], "evil\r\nX-Evil: 1.txt");
}

// Some readers break a header line at the line and paragraph separators (U+2028, U+2029): an address
// that holds one is refused like one with a control character, and its text reaches the draft only
// as an encoded word.
TEST_F(PostOfficeTest, LineAndParagraphSeparatorsNeverReachAHeaderRaw) {
  const std::string lineSeparator = "\xe2\x80\xa8", paragraphSeparator = "\xe2\x80\xa9";
  const Value draft{{"to", {"ok@example.com", "a" + lineSeparator + "b@example.com"}},
                    {"cc", {"Ann" + paragraphSeparator + "Lee <ann@example.com>"}},
                    {"bcc", {"b@exa" + paragraphSeparator + "mple.com"}}};
  // Not sent through send, since the raw bytes are searched as well as the parsed result.
  PostOffice postOffice(options());
  auto composer = postOffice.startEmail(draft);
  ASSERT_TRUE(composer);
  const auto path = composer->present();
  ASSERT_TRUE(path);
  // The raw file is searched because a parsed result would show text a reader decoded from an
  // encoded word; finding neither separator here proves they appear only encoded.
  const std::string raw = fileText(*path);
  EXPECT_EQ(raw.find(lineSeparator), std::string::npos);
  EXPECT_EQ(raw.find(paragraphSeparator), std::string::npos);

  Value parsed = parseDraft(*path);
  // Only the defect check of send is repeated here; the line checks do not run in this test.
  EXPECT_EQ(parsed["defects"], Value::array()) << parsed.dump();
  EXPECT_EQ(parsed["to"], Value::array({mailbox("", "ok@example.com")}));
  EXPECT_EQ(parsed["cc"], Value::array());
  EXPECT_EQ(parsed["bcc"], Value::array());
  EXPECT_EQ(parsed["refused"], Value::array({
                                   "To 2: a" + lineSeparator + "b@example.com",
                                   "Cc 1: Ann" + paragraphSeparator + "Lee <ann@example.com>",
                                   "Bcc 1: b@exa" + paragraphSeparator + "mple.com",
                               }));
}

TEST_F(PostOfficeTest, AttachmentsComeOnlyFromTheirOwnPlaces) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> filename;  // nullopt: left out of the draft (no bytes)
    const char* type;
    std::string bytes;
  };
  const std::string docs = (home / "Documents").string();
  const std::vector<Case> cases = {
      {"file:// in Documents", "file://report.txt", "report.txt", "text/plain", "report in Documents"},
      {"file:/// inside the app home", "file://" + docs + "/sub/table.csv", "table.csv", "text/csv", "a,b\n1,2\n"},
      {"plain path inside the app home", docs + "/report.txt", "report.txt", "text/plain", "report in Documents"},
      {"res:", "res://logo.png", "logo.png", "image/png", "PNG bytes"},
      {"www:", "www://docs/form.pdf", "form.pdf", "application/pdf", "%PDF form"},
      {"base64: with a PDF", "base64:report.pdf//" + base64EncodedString(Bytes::fromString("%PDF-1.4 inline")),
       "report.pdf", "application/pdf", "%PDF-1.4 inline"},
      {"base64: data is everything after the first //", "base64:dir/a.txt//aGk=", "a.txt", "text/plain", "hi"},
      {"unknown extension", "base64:data.qqq//aGk=", "data.qqq", "application/octet-stream", "hi"},
      {"non-ASCII name", "base64:Pr\xc3\xa4mie \"2026\".pdf//aGk=", "Pr\xc3\xa4mie \"2026\".pdf", "application/pdf",
       "hi"},
      // Split into RFC 2231 sections; a client joins them back.
      {"long name", "base64:" + std::string(90, 'n') + ".txt//aGk=", std::string(90, 'n') + ".txt", "text/plain", "hi"},
      {"file:/// outside the app home", "file:///etc/hostname", std::nullopt, "", ""},
      {"plain path outside the app home", (outside / "secret.txt").string(), std::nullopt, "", ""},
      {"symbolic link out of the app home", "file://link.txt", std::nullopt, "", ""},
      {"file:// climbing out of Documents", "file://../../" + outside.path().filename().string(), std::nullopt, "", ""},
      {"www: climbing out of www", "www://../Info.json", std::nullopt, "", ""},
      {"res: names only a file of the bundle", "res://..", std::nullopt, "", ""},
      {"missing file", "file://missing.txt", std::nullopt, "", ""},
      {"file: without //", "file:report.txt", std::nullopt, "", ""},
      {"prefixes are case-sensitive", "Base64:x.txt//aGk=", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value parsed = send({{"attachments", {c.path}}});
    // A refused path drops only that attachment; the draft is still written and parsed without
    // defects.
    if (!c.filename) {
      EXPECT_EQ(parsed["attachments"], Value::array());
      continue;
    }
    ASSERT_EQ(parsed["attachments"].size(), 1u);
    EXPECT_EQ(parsed["attachments"][0]["filename"], *c.filename);
    EXPECT_EQ(parsed["attachments"][0]["type"], c.type);
    // Data is compared as Base64, as parse_eml.py reports it, so each expected content is encoded
    // the same way.
    EXPECT_EQ(parsed["attachments"][0]["data"], base64EncodedString(Bytes::fromString(c.bytes)));
  }
}

// The keychain and the client configuration (with the back-end token) are files of the app home too,
// but never attachments: however a path reaches them, the draft carries none of their bytes and names
// the path in an X-Refused-Attachment header, as it names a refused recipient.
TEST_F(PostOfficeTest, TheKeychainAndTheClientConfigurationAreNeverAttached) {
  const fs::path library = home / "Library";
  const std::vector<std::string> secrets = {"keychain database bytes", "keychain key bytes",
                                            R"({"authorization": "Bearer token"})"};
  writeFile(library / "Keychains" / "keychain.db", secrets[0]);
  writeFile(library / "Keychains" / "keychain.key", secrets[1]);
  writeFile(library / "ClientConfiguration.json", secrets[2]);
  fs::create_symlink(library / "Keychains", home / "Documents" / "kc");
  fs::create_symlink(library / "ClientConfiguration.json", home / "Documents" / "settings.json");
  fs::create_symlink(library, home / "Documents" / "lib");
  // Look-alikes that are ordinary files of the app home.
  writeFile(home / "Documents" / "Keychains" / "keychain.key", "my notes on keychains");
  // Names that share a prefix with the protected ones must still attach: the match covers whole
  // path components, so "ClientConfiguration.json.old" and "KeychainsBackup" are ordinary files.
  writeFile(library / "ClientConfiguration.json.old", "an old copy the user keeps");
  writeFile(library / "KeychainsBackup" / "list.txt", "a list");

  struct Case {
    const char* name;
    std::string path;
    std::string bytes;  // "" when refused
  };
  const std::string lib = library.string();
  // The refused forms include a file that does not exist inside Keychains, which is refused as a
  // keychain path rather than as a missing file, and dot segments and doubled slashes, which must
  // be normalised before the path is compared.
  const std::vector<Case> cases = {
      {"keychain database, file:///", "file://" + lib + "/Keychains/keychain.db", ""},
      {"keychain key file, plain path", lib + "/Keychains/keychain.key", ""},
      {"the keychain folder itself", "file://" + lib + "/Keychains", ""},
      {"a file the keychain has not made yet", "file://" + lib + "/Keychains/keychain.db-journal", ""},
      {"client configuration, file:///", "file://" + lib + "/ClientConfiguration.json", ""},
      {"client configuration, plain path", lib + "/ClientConfiguration.json", ""},
      {"a link to the keychain folder", "file://kc/keychain.key", ""},
      {"a link to the client configuration", "file://settings.json", ""},
      {"a link to Library", "file://lib/Keychains/keychain.db", ""},
      {"climbing out of Documents to the keychain", "file://../Library/Keychains/keychain.key", ""},
      {"climbing out of Documents to the configuration", "file://../Library/ClientConfiguration.json", ""},
      {"dot segments", lib + "/Mail/../Keychains/./keychain.key", ""},
      {"doubled slashes", "file://" + lib + "//Keychains//keychain.key", ""},
      // Every other form keeps working.
      {"file:// in Documents", "file://report.txt", "report in Documents"},
      {"file:/// inside the app home", "file://" + (home / "Documents" / "sub" / "table.csv").string(), "a,b\n1,2\n"},
      {"plain path inside the app home", (home / "Documents" / "report.txt").string(), "report in Documents"},
      {"res:", "res://logo.png", "PNG bytes"},
      {"www:", "www://docs/form.pdf", "%PDF form"},
      {"base64:", "base64:keychain.key//aGk=", "hi"},
      {"a Keychains folder in Documents", "file://Keychains/keychain.key", "my notes on keychains"},
      {"a file named like the configuration", "file://" + lib + "/ClientConfiguration.json.old",
       "an old copy the user keeps"},
      {"a folder named like the keychain's", "file://lib/KeychainsBackup/list.txt", "a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    PostOffice postOffice(options());
    // Every draft starts with logo.png, so the path under test is always attachment 2 and a
    // refusal leaves exactly one attachment.
    auto composer = postOffice.startEmail({{"attachments", {"res://logo.png", c.path}}});
    ASSERT_TRUE(composer);
    const auto path = composer->present();
    ASSERT_TRUE(path);
    // Searching the raw file for each secret's Base64 shows that no secret's bytes appear under
    // any name or header.
    const std::string raw = fileText(*path);
    const Value parsed = parseDraft(*path);
    EXPECT_EQ(parsed["defects"], Value::array()) << parsed.dump();
    if (!c.bytes.empty()) {
      ASSERT_EQ(parsed["attachments"].size(), 2u);
      EXPECT_EQ(parsed["attachments"][1]["data"], base64EncodedString(Bytes::fromString(c.bytes)));
      EXPECT_EQ(parsed["refusedAttachments"], Value::array());
      // An attachment that is allowed logs nothing.
      EXPECT_TRUE(log.lines.empty()) << testing::PrintToString(log.lines);
      continue;
    }
    ASSERT_EQ(parsed["attachments"].size(), 1u);
    EXPECT_EQ(parsed["attachments"][0]["filename"], "logo.png");
    // A refused attachment is named by its place and the path exactly as the draft gave it.
    EXPECT_EQ(parsed["refusedAttachments"], Value::array({"2: " + c.path}));
    for (const std::string& secret : secrets) {
      EXPECT_EQ(raw.find(base64EncodedString(Bytes::fromString(secret))), std::string::npos) << secret;
    }
    ASSERT_EQ(log.lines.size(), 1u) << testing::PrintToString(log.lines);
    EXPECT_EQ(log.lines[0],
              "mail: attachment 2 names the app's keychain or client configuration; the draft leaves it out and "
              "names it in an X-Refused-Attachment header");
  }
}

TEST_F(PostOfficeTest, LeftOutAttachmentsAreLoggedWithTheReason) {
  writeFile(home / "Documents" / "huge.bin", "");
  // One byte over kMaxAttachmentSize; only the size is set, so the file takes almost no disk
  // space.
  fs::resize_file(home / "Documents" / "huge.bin", PostOffice::kMaxAttachmentSize + 1);  // sparse
  struct Case {
    const char* name;
    std::string path;
    const char* why;
  };
  // "missing, and outside" names a path that is both; it is reported as outside, so the place
  // check comes before the existence check.
  const std::vector<Case> cases = {
      {"outside the app home", "file:///etc/hostname", "lies outside the folders an attachment may come from"},
      {"a link out of the app home", "file://link.txt", "lies outside the folders an attachment may come from"},
      {"out of the web content", "www://../Info.json", "lies outside the folders an attachment may come from"},
      {"missing, and outside", "file:///nonexistent/x.pdf", "lies outside the folders an attachment may come from"},
      {"missing", "file://missing.txt", "has no bytes"},
      {"too large", "file://huge.bin", "is larger than an attachment may be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    Value parsed = send({{"attachments", {"res://logo.png", c.path}}});
    EXPECT_EQ(parsed["attachments"].size(), 1u);
    // Exactly one line each time, and the other attachment, logo.png, still arrives.
    EXPECT_EQ(log.lines,
              std::vector<std::string>({"mail: attachment 2 " + std::string(c.why) + " and is left out of the draft"}));
  }
}

TEST_F(PostOfficeTest, AttachmentsKeepTheirOrder) {
  // The missing file in the middle is dropped without changing the order of the other two.
  Value parsed = send({{"attachments", {"res://logo.png", "file://missing.txt", "base64:b.txt//Yg=="}}});
  ASSERT_EQ(parsed["attachments"].size(), 2u);
  EXPECT_EQ(parsed["attachments"][0]["filename"], "logo.png");
  EXPECT_EQ(parsed["attachments"][1]["filename"], "b.txt");
}

TEST_F(PostOfficeTest, DraftsAreWholeOwnerOnlyFlaggedFilesInAMaildir) {
  PostOffice postOffice(options());
  auto composer = postOffice.startEmail({{"subject", "S"}});
  ASSERT_TRUE(composer);
  auto path = composer->present();
  ASSERT_TRUE(path);
  const fs::path drafts = home / "Library" / "Mail" / "Drafts";
  // Written straight into cur/, not into new/.
  EXPECT_EQ(path->parent_path(), drafts / "cur");
  const std::string name = path->filename().string();
  ASSERT_GT(name.size(), 4u);
  // ":2," starts the Maildir info part, and the flag D marks the message as a draft.
  EXPECT_EQ(name.substr(name.size() - 4), ":2,D");
  // The suffix's colon is the only one in the name: a colon inside the unique part would be read
  // as the start of the info part.
  EXPECT_EQ(name.find(':'), name.size() - 4) << "the unique part holds no colon";
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // Owner read and write only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // tmp, new and cur all exist as folders open to the owner alone.
  for (const char* folder : {"tmp", "new", "cur"}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(::stat((drafts / folder).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // tmp is empty after writing, so no partly written file is left behind.
  EXPECT_TRUE(fs::is_empty(drafts / "tmp"));
  EXPECT_TRUE(fs::is_empty(drafts / "new"));
}

TEST_F(PostOfficeTest, TheDraftsFolderOpensAsAMaildir) {
  // A draft of an earlier version: no flags, in cur/ by the name it had then.
  const fs::path drafts = home / "Library" / "Mail" / "Drafts";
  // A file with no info suffix, as drafts were once named; the reader must still list it, with
  // empty flags.
  writeFile(drafts / "cur" / "1765000000.0b5a3c1e-1f2d-4e5a-9b7c-123456789abc.eml",
            "From: rep@example.com\r\nSubject: Earlier\r\n\r\nHello\r\n");
  // tmp is made beforehand, so the writer must cope with a Maildir that already partly exists.
  fs::create_directories(drafts / "tmp");
  // Two separate PostOffice objects write in turn; their files must get distinct names or one
  // draft would replace the other.
  for (const char* subject : {"Now", "Then"}) {
    PostOffice postOffice(options());
    auto composer = postOffice.startEmail({{"subject", subject}});
    ASSERT_TRUE(composer);
    ASSERT_TRUE(composer->present());
  }
  // read_maildir.py sorts by subject, so the expected order does not depend on file names.
  EXPECT_EQ(readMaildir(drafts), Value::array({
                                     {{"subdir", "cur"}, {"flags", ""}, {"subject", "Earlier"}},
                                     {{"subdir", "cur"}, {"flags", "D"}, {"subject", "Now"}},
                                     {{"subdir", "cur"}, {"flags", "D"}, {"subject", "Then"}},
                                 }));
}

TEST_F(PostOfficeTest, WithoutAMailAccountNothingIsBuilt) {
  PostOffice postOffice(options(std::nullopt));
  // The base64 entry with no "//" raises in MalformedDraftsRaise, yet here nothing is raised: with
  // no account, startEmail answers nullptr before it reads the attachments.
  EXPECT_EQ(postOffice.startEmail({{"to", {"a@example.com"}}, {"attachments", {"base64:no-separator"}}}), nullptr);
  // Not even the Mail folder is created.
  EXPECT_FALSE(fs::exists(home / "Library" / "Mail"));
}

TEST_F(PostOfficeTest, MalformedDraftsRaise) {
  PostOffice postOffice(options());
  // Each malformed shape raises the named exception with the given reason rather than being
  // skipped: an inline attachment with no "//", To as a single text instead of a list, a number as
  // the subject, and an array as the whole draft.
  expectRaises(
      [&] {
        postOffice.startEmail({{"attachments", {"base64:report.pdf"}}});
      },
      "NSRangeException", "The inline attachment has no \"//\" between its name and its data");
  expectRaises(
      [&] {
        postOffice.startEmail({{"to", "a@example.com"}});
      },
      "NSInvalidArgumentException",
      "-[NSString countByEnumeratingWithState:objects:count:]: unrecognized selector sent to instance");
  expectRaises(
      [&] {
        postOffice.startEmail({{"subject", 5}});
      },
      "NSInvalidArgumentException", "-[NSNumber length]: unrecognized selector sent to instance");
  expectRaises([&] { postOffice.startEmail(Value::array()); }, "NSInvalidArgumentException",
               "-[NSArray objectForKey:]: unrecognized selector sent to instance");
}

TEST(PostOfficePathTest, NamesAndExtensions) {
  struct Case {
    const char* path;
    const char* last;
    const char* extension;
  };
  // A trailing slash is dropped from the last component, but "/" on its own stays "/"; a name
  // starting with a dot has no extension; only the part after the last dot counts, so "a.tar.gz"
  // gives "gz".
  const std::vector<Case> cases = {
      {"www://docs/form.pdf", "form.pdf", "pdf"},
      {"res://logo.png", "logo.png", "png"},
      {"report", "report", ""},
      {"dir/", "dir", ""},
      {"/", "/", ""},
      {"", "", ""},
      {".profile", ".profile", ""},
      {"a.tar.gz", "a.tar.gz", "gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lastPathComponent(c.path), c.last);
    EXPECT_EQ(pathExtension(c.path), c.extension);
  }
}

}  // namespace
}  // namespace qv::test
