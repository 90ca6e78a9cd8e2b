// The mail builder: drafts from the web content become .eml files that a mail client reads back
// exactly (parsed with Python's email package), attachments come only from where they may, and
// nothing in a draft can add a header.

#include "common/DataHelpers.h"
#include "platform/foundation/Error.h"
#include "plugins/PostOffice.h"
#include "tests/plugins/ParsedDraft.h"
#include "tests/support/ExpectRaises.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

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
    PostOffice postOffice(options());
    auto composer = postOffice.startEmail(draft);
    if (!composer) {
      ADD_FAILURE() << "no composer";
      return Value();
    }
    auto path = composer->present();
    EXPECT_FALSE(composer->isPresented()) << "the builder dismisses its composer when it finishes";
    if (!path) {
      ADD_FAILURE() << "no draft written";
      return Value();
    }
    Value parsed = parseDraft(*path);
    EXPECT_EQ(parsed["defects"], Value::array()) << parsed.dump();
    EXPECT_FALSE(parsed["bareLineBreaks"].get<bool>());
    EXPECT_LE(parsed["longestLine"].get<int>(), 78);
    return parsed;
  }

  TemporaryFolder home, bundle, outside;
  MimeTypes mimeTypes{"/nonexistent/mime.types"};  // the built-in types: the same on every machine
};

Value mailbox(const std::string& name, const std::string& address) { return {{"name", name}, {"address", address}}; }

TEST_F(PostOfficeTest, DraftPartsReachTheMessage) {
  struct Case {
    const char* name;
    Value draft;
    Value to;
    const char* subject;
    const char* body;
    const char* bodyType;
  };
  const std::string longSubject(120, 'x');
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
    EXPECT_EQ(parsed["from"], Value::array({mailbox("", "rep@example.com")}));
    EXPECT_EQ(parsed["attachments"], Value::array());
  }
}

TEST_F(PostOfficeTest, CcAndBccAreKeptInTheDraft) {
  Value parsed =
      send({{"to", {"a@example.com"}}, {"cc", {"b@example.com", "c@example.com"}}, {"bcc", {"d@example.com"}}});
  EXPECT_EQ(parsed["cc"], Value::array({mailbox("", "b@example.com"), mailbox("", "c@example.com")}));
  EXPECT_EQ(parsed["bcc"], Value::array({mailbox("", "d@example.com")}));
}

TEST_F(PostOfficeTest, NothingInADraftAddsAHeader) {
  Value parsed = send({{"subject", "Hi\r\nBcc: evil@example.com"},
                       {"to", {"a@example.com\r\nX-Evil: 1", "Eve\r\nX-Evil: 1 <eve@example.com>", "ok@example.com"}},
                       {"cc", {"two@example.com, three@example.com", "not an address"}},
                       {"attachments", {"base64:evil\r\nX-Evil: 1.txt//aGk="}}});
  for (const Value& header : parsed["headers"]) {
    SCOPED_TRACE(header.get<std::string>());
    EXPECT_NE(header, "X-Evil");
    EXPECT_NE(header, "Bcc");
  }
  EXPECT_EQ(parsed["subject"], "Hi  Bcc: evil@example.com");
  EXPECT_EQ(parsed["to"], Value::array({mailbox("", "ok@example.com")}));
  EXPECT_EQ(parsed["cc"], Value::array());
  ASSERT_EQ(parsed["attachments"].size(), 1u);
  EXPECT_EQ(parsed["attachments"][0]["filename"], "evil\r\nX-Evil: 1.txt");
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
    if (!c.filename) {
      EXPECT_EQ(parsed["attachments"], Value::array());
      continue;
    }
    ASSERT_EQ(parsed["attachments"].size(), 1u);
    EXPECT_EQ(parsed["attachments"][0]["filename"], *c.filename);
    EXPECT_EQ(parsed["attachments"][0]["type"], c.type);
    EXPECT_EQ(parsed["attachments"][0]["data"], base64EncodedString(Bytes::fromString(c.bytes)));
  }
}

TEST_F(PostOfficeTest, AttachmentsKeepTheirOrder) {
  Value parsed = send({{"attachments", {"res://logo.png", "file://missing.txt", "base64:b.txt//Yg=="}}});
  ASSERT_EQ(parsed["attachments"].size(), 2u);
  EXPECT_EQ(parsed["attachments"][0]["filename"], "logo.png");
  EXPECT_EQ(parsed["attachments"][1]["filename"], "b.txt");
}

TEST_F(PostOfficeTest, DraftsAreWholeOwnerOnlyFilesInCur) {
  PostOffice postOffice(options());
  auto composer = postOffice.startEmail({{"subject", "S"}});
  ASSERT_TRUE(composer);
  auto path = composer->present();
  ASSERT_TRUE(path);
  const fs::path drafts = home / "Library" / "Mail" / "Drafts";
  EXPECT_EQ(path->parent_path(), drafts / "cur");
  EXPECT_EQ(path->extension(), ".eml");
  EXPECT_TRUE(fs::is_empty(drafts / "tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PostOfficeTest, WithoutAMailAccountNothingIsBuilt) {
  PostOffice postOffice(options(std::nullopt));
  EXPECT_EQ(postOffice.startEmail({{"to", {"a@example.com"}}, {"attachments", {"base64:no-separator"}}}), nullptr);
  EXPECT_FALSE(fs::exists(home / "Library" / "Mail"));
}

TEST_F(PostOfficeTest, MalformedDraftsRaise) {
  PostOffice postOffice(options());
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
