// The share plug-in: downloads against a loopback server, the names it writes under, what stays in the
// Documents folder after the menu, and that every call is answered once.

#include "plugins/DocumentDownload.h"
#include "plugins/DocumentShare.h"
#include "tests/plugins/DocumentServer.h"
#include "tests/plugins/DocumentTestSupport.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/RecordingOpenInMenu.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

class DocumentShareTest : public ::testing::Test {
 protected:
  // Each test gets a Documents folder under a fresh home and a plug-in that offers files through
  // the recording menu.
  void SetUp() override {
    std::filesystem::create_directory(documents());
    DocumentShare::Options options;
    options.documentsFolder = documents();
    options.menu = menu;
    options.client = documentClient();
    shell.addPlugin("DocumentShare",
                    [options] { return std::static_pointer_cast<Plugin>(std::make_shared<DocumentShare>(options)); });
  }

  std::filesystem::path documents() const { return home / "Documents"; }
  // openWith takes a null first argument, then the URL, then the type identifier.
  std::vector<PluginResult> share(Value url, Value type = "com.adobe.pdf") {
    return shell.call("DocumentShare", "openWith", {Value(), std::move(url), std::move(type)});
  }

  TemporaryFolder home;
  std::shared_ptr<RecordingOpenInMenu> menu = std::make_shared<RecordingOpenInMenu>();
  PluginHarness shell;
  // The server is declared last, so it is destroyed first and stops answering before the harness
  // and folders go.
  DocumentServer server;
};

TEST_F(DocumentShareTest, AFileStaysAfterTheMenuOnlyForZipAndMp4OrWhenNoApplicationOffersItself) {
  struct Case {
    const char* path;
    MenuOutcome outcome;
    bool stays;
    AfterUse offeredAs;  // what the menu is told up front, before any outcome
  };
  // Extensions are matched regardless of case: ".ZIP" and ".Mp4" are offered as Keep and stay
  // whatever the outcome. A pdf is offered as Discard and is removed after a dismissal or a send,
  // but kept when no application offers itself.
  const Case cases[] = {
      {"/report.pdf", MenuOutcome::Dismissed, false, AfterUse::Discard},
      {"/report.pdf", MenuOutcome::SentToApplication, false, AfterUse::Discard},
      {"/archive.ZIP", MenuOutcome::SentToApplication, true, AfterUse::Keep},
      {"/clip.Mp4", MenuOutcome::Dismissed, true, AfterUse::Keep},
      {"/report.pdf", MenuOutcome::NoApplication, true, AfterUse::Discard},
  };
  // Offers accumulate across cases, so index marks this case's offer.
  std::size_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " outcome " + std::to_string(static_cast<int>(c.outcome)));
    server.serve(c.path, {"document bytes"});
    expectOneAnswer(share(server.url(c.path), "public.data"), CommandStatus::OK, "Ok");
    std::filesystem::path file = documents() / std::string(c.path).substr(1);
    ASSERT_EQ(menu->offers().size(), index + 1);
    EXPECT_EQ(menu->offers()[index].file, file);
    // The type given in the call reaches the menu unchanged.
    EXPECT_EQ(menu->offers()[index].typeIdentifier, "public.data");
    EXPECT_EQ(menu->offers()[index].afterUse, c.offeredAs);
    EXPECT_EQ(fileText(file), "document bytes");
    menu->end(index++, c.outcome);
    EXPECT_EQ(std::filesystem::exists(file), c.stays);
    // Removed so the next case, which may use the same name, starts with no file.
    std::filesystem::remove(file);
  }
}

TEST_F(DocumentShareTest, FailedDownloadsAnswerOnceAndLeaveNoFile) {
  // Sent without a Content-Length; unlike the preview plug-in, sharing refuses it as a failed
  // download.
  server.serve("/unknown-length.pdf", {"cut short?", 200, "", true});
  server.serve("/error.pdf", {"an error page with a length", 500});
  server.serve("/gone.pdf", {"not here either", 404});
  struct Case {
    const char* what;
    Value url;
    const char* answer;
  };
  const Case cases[] = {
      {"unknown length", server.url("/unknown-length.pdf"), kDownloadFailedText},
      {"a server error with a body", server.url("/error.pdf"), kDownloadFailedText},
      {"a 404 with a body", server.url("/gone.pdf"), kDownloadFailedText},
      {"nothing served", server.url("/missing"), kDownloadFailedText},
      {"nobody listening", "http://127.0.0.1:1/report.pdf", kDownloadFailedText},
      {"a file URL", "file:///etc/hostname", kInvalidURLText},
      {"a relative URL without a server", "report.pdf", kInvalidURLText},
      {"a URL that is not a text", Value::object(), kInvalidURLText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectOneAnswer(share(c.url), CommandStatus::Error, c.answer);
    EXPECT_TRUE(folderNames(documents()).empty());
    EXPECT_TRUE(menu->offers().empty());
  }
  // A call with no arguments at all is answered as having no URL.
  expectOneAnswer(shell.call("DocumentShare", "openWith", Value::array()), CommandStatus::Error, kInvalidURLText);
}

TEST_F(DocumentShareTest, TheServersSuggestedNameMustBeOneFileName) {
  struct Case {
    const char* what;
    std::string path;
    std::string disposition;
    const char* savedAs;  // null: refused
  };
  // The name comes from the percent-decoded last path segment ("Quote%201.pdf" gives "Quote
  // 1.pdf") or from a quoted or bare Content-Disposition filename. Names that decode to a path, to
  // "..", or to text containing NUL are refused.
  const Case cases[] = {
      {"the last segment of the path", "/files/Quote%201.pdf", "", "Quote 1.pdf"},
      {"a quoted disposition name", "/download", "attachment; filename=\"Policy.pdf\"", "Policy.pdf"},
      {"a bare disposition name", "/download2", "attachment; filename=Plan.pdf", "Plan.pdf"},
      {"a disposition climbing out", "/evil1", "attachment; filename=\"../escape.pdf\"", nullptr},
      {"a disposition with a folder", "/evil2", "attachment; filename=\"/etc/escape.pdf\"", nullptr},
      {"the parent as disposition", "/evil3", "attachment; filename=\"..\"", nullptr},
      {"an encoded slash in the path", "/files/..%2Fescape.pdf", "", nullptr},
      {"an encoded NUL in the path", "/files/a%00.pdf", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.serve(c.path, {"bytes", 200, c.disposition});
    auto answers = share(server.url(c.path));
    if (c.savedAs) {
      expectOneAnswer(answers, CommandStatus::OK, "Ok");
      EXPECT_EQ(fileText(documents() / c.savedAs), "bytes");
      std::filesystem::remove(documents() / c.savedAs);
    } else {
      expectOneAnswer(answers, CommandStatus::Error, kInvalidFileNameText);
    }
    // Saved files are removed above, so in every case nothing remains in Documents and nothing was
    // written beside it.
    EXPECT_TRUE(folderNames(documents()).empty());
    EXPECT_EQ(folderNames(home.path()), std::set<std::string>{"Documents"});
  }
}

TEST_F(DocumentShareTest, AFolderOrLinkUnderTheSuggestedNameIsLeftAlone) {
  std::filesystem::create_directory(documents() / "report.pdf");
  std::filesystem::create_symlink(home / "target.pdf", documents() / "linked.pdf");
  for (const char* path : {"/report.pdf", "/linked.pdf"}) {
    SCOPED_TRACE(path);
    server.serve(path, {"bytes"});
    // Unlike the preview plug-in, sharing answers a folder or link in the way as an invalid file
    // name.
    expectOneAnswer(share(server.url(path)), CommandStatus::Error, kInvalidFileNameText);
  }
  EXPECT_TRUE(std::filesystem::is_directory(documents() / "report.pdf"));
  EXPECT_TRUE(std::filesystem::is_symlink(documents() / "linked.pdf"));
  EXPECT_FALSE(std::filesystem::exists(home / "target.pdf"));
}

TEST_F(DocumentShareTest, OverlappingDownloadsEachAnswerTheirOwnCall) {
  server.serve("/slow.pdf", {"slow"});
  server.serve("/fast.pdf", {"fast"});
  server.hold("/slow.pdf");
  std::string slow = shell.send("DocumentShare", "openWith", {Value(), server.url("/slow.pdf"), "com.adobe.pdf"});
  expectOneAnswer(share(server.url("/fast.pdf")), CommandStatus::OK, "Ok");
  EXPECT_TRUE(shell.webView().resultsFor(slow).empty());
  server.release("/slow.pdf");
  expectOneAnswer(shell.waitFor(slow), CommandStatus::OK, "Ok");

  // Offers follow the order in which downloads finish, so the fast file is offered first.
  ASSERT_EQ(menu->offers().size(), 2u);
  EXPECT_EQ(menu->offers()[0].file, documents() / "fast.pdf");
  EXPECT_EQ(menu->offers()[1].file, documents() / "slow.pdf");
  // Ending the slow offer (index 1) removes only slow.pdf.
  menu->end(1, MenuOutcome::Dismissed);
  EXPECT_FALSE(std::filesystem::exists(documents() / "slow.pdf"));
  EXPECT_EQ(fileText(documents() / "fast.pdf"), "fast");
}

}  // namespace
}  // namespace qv::test
