// The document preview plug-in: what is written, shown and removed for Base64 and URL documents, and
// which calls are refused without touching the Documents folder.

#include "common/DataHelpers.h"
#include "platform/device/documents/DesktopDocuments.h"
#include "platform/device/documents/DesktopOpener.h"
#include "platform/device/documents/PendingRemovals.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "plugins/DocumentDownload.h"
#include "plugins/DocumentPreview.h"
#include "tests/plugins/DocumentServer.h"
#include "tests/plugins/DocumentTestSupport.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/RecordingPreviewer.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// The document whose Base64 form is sent, and the text the written file must equal.
const std::string kPdfText = "%PDF-1.4 quote\n%%EOF\n";

class DocumentPreviewTest : public ::testing::Test {
 protected:
  // Each test gets a Documents folder under a fresh temporary home and a plug-in that presents
  // through the recording previewer, so the test can inspect what is shown and close it by index.
  void SetUp() override {
    std::filesystem::create_directory(documents());
    DocumentPreview::Options options;
    options.documentsFolder = documents();
    options.previewer = previewer;
    options.client = documentClient();
    // The factory captures options by value, so each plug-in the harness builds gets its own copy.
    shell.addPlugin("DocumentPreview",
                    [options] { return std::static_pointer_cast<Plugin>(std::make_shared<DocumentPreview>(options)); });
  }

  std::filesystem::path documents() const { return home / "Documents"; }
  std::vector<PluginResult> call(const std::string& action, Value arguments) {
    return shell.call("DocumentPreview", action, std::move(arguments));
  }

  // Members are destroyed in reverse order, so the harness goes first, then the previewer, then
  // the temporary home.
  TemporaryFolder home;
  std::shared_ptr<RecordingPreviewer> previewer = std::make_shared<RecordingPreviewer>();
  PluginHarness shell;
};

TEST_F(DocumentPreviewTest, ABase64DocumentIsWrittenShownAndRemovedOnceWhenClosed) {
  // The document is written under the name given and shown with AfterUse::Discard.
  expectOneAnswer(call("previewAsEncodedString", {"quote.pdf", base64EncodedString(Bytes::fromString(kPdfText))}),
                  CommandStatus::OK, "Ok");
  std::filesystem::path file = documents() / "quote.pdf";
  EXPECT_EQ(fileText(file), kPdfText);
  ASSERT_EQ(previewer->presentedFiles(), std::vector<std::filesystem::path>{file});
  EXPECT_EQ(previewer->afterUse(0), AfterUse::Discard);

  previewer->close(0);
  // Closing the preview removes the file it wrote.
  EXPECT_FALSE(std::filesystem::exists(file));
  // A file of that name written afterwards is not the closed preview's: a second close leaves it.
  writeText(file, "later");
  previewer->close(0);
  EXPECT_EQ(fileText(file), "later");
}

TEST_F(DocumentPreviewTest, RefusedCallsWriteAndShowNothing) {
  // The valid Base64 form of kPdfText; several cases below alter it.
  const std::string good = base64EncodedString(Bytes::fromString(kPdfText));
  struct Case {
    const char* what;
    Value arguments;
    const char* answer;
  };
  // The first eight cases fail on the document text and answer kNoDocumentText. The rest fail on
  // the name and answer kInvalidFileNameText. With neither argument present, the name error is the
  // one answered.
  const Case cases[] = {
      {"a line break in the Base64 text",
       {"quote.pdf", good.substr(0, 8) + "\n" + good.substr(8)},
       DocumentPreview::kNoDocumentText},
      {"a space in the Base64 text",
       {"quote.pdf", good.substr(0, 8) + " " + good.substr(8)},
       DocumentPreview::kNoDocumentText},
      {"a character outside the alphabet", {"quote.pdf", "JVBE*w=="}, DocumentPreview::kNoDocumentText},
      {"padding inside the text", {"quote.pdf", "JV==JVBE"}, DocumentPreview::kNoDocumentText},
      {"a length that is not a multiple of four", {"quote.pdf", "JVBER"}, DocumentPreview::kNoDocumentText},
      {"an empty document", {"quote.pdf", ""}, DocumentPreview::kNoDocumentText},
      {"Base64 that is not a text", {"quote.pdf", 7}, DocumentPreview::kNoDocumentText},
      {"no Base64 argument", {"quote.pdf"}, DocumentPreview::kNoDocumentText},
      {"a name climbing out", {"../escape.pdf", good}, kInvalidFileNameText},
      {"a name with a folder", {"sub/quote.pdf", good}, kInvalidFileNameText},
      {"an absolute name", {"/tmp/quote.pdf", good}, kInvalidFileNameText},
      {"the parent as name", {"..", good}, kInvalidFileNameText},
      {"the folder itself as name", {".", good}, kInvalidFileNameText},
      {"an empty name", {"", good}, kInvalidFileNameText},
      {"a name with NUL", {std::string("quote\0.pdf", 10), good}, kInvalidFileNameText},
      {"a name that is not a text", {12, good}, kInvalidFileNameText},
      {"no arguments", Value::array(), kInvalidFileNameText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectOneAnswer(call("previewAsEncodedString", c.arguments), CommandStatus::Error, c.answer);
    // After each refusal, Documents stays empty and home holds only Documents, so nothing was
    // written anywhere else either.
    EXPECT_TRUE(folderNames(documents()).empty());
    EXPECT_EQ(folderNames(home.path()), std::set<std::string>{"Documents"});
    EXPECT_TRUE(previewer->presentedFiles().empty());
  }
}

TEST_F(DocumentPreviewTest, AnOlderFileOfTheSameNameIsNeitherShownNorRemovedForADocumentWithoutBytes) {
  writeText(documents() / "quote.pdf", "older");
  // "not base64!" decodes to no bytes, so the refusal happens before any write or display.
  expectOneAnswer(call("previewAsEncodedString", {"quote.pdf", "not base64!"}), CommandStatus::Error,
                  DocumentPreview::kNoDocumentText);
  EXPECT_TRUE(previewer->presentedFiles().empty());
  EXPECT_EQ(fileText(documents() / "quote.pdf"), "older");
}

TEST_F(DocumentPreviewTest, ClosingAnEarlierPreviewLeavesTheFileOfALaterOneOfTheSameName) {
  // The second write replaces the content of the first preview's file under the same name.
  call("previewAsEncodedString", {"quote.pdf", base64EncodedString(Bytes::fromString("first"))});
  call("previewAsEncodedString", {"quote.pdf", base64EncodedString(Bytes::fromString("second"))});
  // The file now holds the later preview's content, so closing the earlier preview leaves it in
  // place.
  previewer->close(0);
  EXPECT_EQ(fileText(documents() / "quote.pdf"), "second");
  previewer->close(1);
  EXPECT_FALSE(std::filesystem::exists(documents() / "quote.pdf"));
  // Once both previews are closed, the plug-in counts none open.
  EXPECT_EQ(shell.plugin<DocumentPreview>("DocumentPreview")->openPreviewCount(), 0u);
}

TEST_F(DocumentPreviewTest, SomethingOtherThanAFileInTheWayIsNeitherReplacedNorRemoved) {
  std::filesystem::create_directory(documents() / "quote.pdf");
  // The link points at a file that does not exist; it must stay missing to show nothing was
  // written through the link.
  std::filesystem::create_symlink(home / "target.pdf", documents() / "linked.pdf");
  for (const char* name : {"quote.pdf", "linked.pdf"}) {
    SCOPED_TRACE(name);
    expectOneAnswer(call("previewAsEncodedString", {name, base64EncodedString(Bytes::fromString(kPdfText))}),
                    CommandStatus::Error, DocumentPreview::kNotSavedText);
  }
  EXPECT_TRUE(std::filesystem::is_directory(documents() / "quote.pdf"));
  EXPECT_TRUE(std::filesystem::is_symlink(documents() / "linked.pdf"));
  // Both the folder and the link answer kNotSavedText, and each is left as it was.
  EXPECT_FALSE(std::filesystem::exists(home / "target.pdf"));
  EXPECT_TRUE(previewer->presentedFiles().empty());
}

TEST_F(DocumentPreviewTest, URLDocumentsAnswerOnceWithWhatTheServerGave) {
  DocumentServer server;
  server.serve("/quote.pdf", {kPdfText});
  // Served in chunks, without a Content-Length; the preview still accepts it.
  server.serve("/unknown-length.pdf", {kPdfText, 200, "", true});
  server.serve("/error.pdf", {"server error page", 500});
  server.serve("/empty.pdf", {""});
  struct Case {
    const char* what;
    Value url;
    CommandStatus status;
    const char* answer;
    bool shown;
  };
  const Case cases[] = {
      {"a document", server.url("/quote.pdf"), CommandStatus::OK, "Ok", true},
      {"a document of unknown length", server.url("/unknown-length.pdf"), CommandStatus::OK, "Ok", true},
      {"not found", server.url("/missing"), CommandStatus::Error, kDownloadFailedText, false},
      {"a server error", server.url("/error.pdf"), CommandStatus::Error, kDownloadFailedText, false},
      {"an empty body", server.url("/empty.pdf"), CommandStatus::Error, DocumentPreview::kNoDocumentText, false},
      {"nobody listening", "http://127.0.0.1:1/quote.pdf", CommandStatus::Error, kDownloadFailedText, false},
      {"a relative URL without a server", "/quote.pdf", CommandStatus::Error, kInvalidURLText, false},
      {"a file URL", "file:///etc/passwd", CommandStatus::Error, kInvalidURLText, false},
      {"a URL that is not a text", 5, CommandStatus::Error, kInvalidURLText, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // presentedFiles accumulates across cases, so each case checks only what it added.
    std::size_t shownBefore = previewer->presentedFiles().size();
    // Clears any file left by an earlier shown case so the existence check below tests this case
    // alone.
    std::filesystem::remove(documents() / "quote.pdf");
    expectOneAnswer(call("previewAsURL", {"quote.pdf", c.url, "pageCallback"}), c.status, c.answer);
    EXPECT_EQ(previewer->presentedFiles().size(), shownBefore + (c.shown ? 1 : 0));
    EXPECT_EQ(std::filesystem::exists(documents() / "quote.pdf"), c.shown);
    if (c.shown) {
      EXPECT_EQ(fileText(documents() / "quote.pdf"), kPdfText);
    }
  }
}

TEST_F(DocumentPreviewTest, OverlappingURLPreviewsKeepTheirOwnDocuments) {
  DocumentServer server;
  server.serve("/slow.pdf", {"slow document"});
  server.serve("/fast.pdf", {"fast document"});
  // Requests for the slow path wait in the server until it is released.
  server.hold("/slow.pdf");
  // send returns the call's id without waiting for its answer, unlike call.
  std::string slow = shell.send("DocumentPreview", "previewAsURL", {"slow.pdf", server.url("/slow.pdf")});
  expectOneAnswer(shell.call("DocumentPreview", "previewAsURL", {"fast.pdf", server.url("/fast.pdf")}),
                  CommandStatus::OK, "Ok");
  // No answer for the slow call arrives until its download is released, even though the fast call
  // has finished.
  EXPECT_TRUE(shell.webView().resultsFor(slow).empty());
  server.release("/slow.pdf");
  expectOneAnswer(shell.waitFor(slow), CommandStatus::OK, "Ok");

  EXPECT_EQ(fileText(documents() / "slow.pdf"), "slow document");
  EXPECT_EQ(fileText(documents() / "fast.pdf"), "fast document");
  previewer->close(1);  // the slow one, shown second
  EXPECT_FALSE(std::filesystem::exists(documents() / "slow.pdf"));
  // Closing the slow preview removes only slow.pdf; fast.pdf, from the preview still open, stays.
  EXPECT_TRUE(std::filesystem::exists(documents() / "fast.pdf"));
}

// On a desktop without an application for the document's type (the opener exits 3) the preview is still
// answered "Ok", as the page expects, and the device log says plainly why nothing opened; the document is
// not left behind.
TEST_F(DocumentPreviewTest, APreviewNothingOpensIsAnsweredOkAndTheLogSaysWhy) {
  const std::filesystem::path opener = home / "opener.sh";
  writeText(opener, "#!/bin/sh\nexit 3\n");
  // owner_all includes execute permission, so the script can run as the opener.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  auto desktop =
      std::make_shared<DesktopDocuments>(std::make_shared<XdgOpener>(XdgOpener::Options{opener.string(), nullptr, 0.01}),
                                         std::make_shared<PendingRemovals>(home / "removals.jsonl", "run-1"));
  DocumentPreview::Options options;
  options.documentsFolder = documents();
  options.previewer = desktop;
  options.client = documentClient();
  PluginHarness window;
  window.addPlugin("DocumentPreview",
                   [options] { return std::static_pointer_cast<Plugin>(std::make_shared<DocumentPreview>(options)); });
  std::vector<std::string> logged;
  // setSink returns the sink it replaced, which is restored after the wait so later tests log as
  // before.
  auto previous = DeviceLog::setSink([&logged](const std::string& line) { logged.push_back(line); });

  expectOneAnswer(window.call("DocumentPreview", "previewAsEncodedString",
                              {"quote.pdf", base64EncodedString(Bytes::fromString(kPdfText))}),
                  CommandStatus::OK, "Ok");
  auto preview = window.plugin<DocumentPreview>("DocumentPreview");
  // Runs the main loop until no preview remains open or the limit of 10 passes.
  MainLoop::main().runUntil([&] { return preview->openPreviewCount() == 0; }, 10);
  DeviceLog::setSink(previous);

  // The failed opening is logged exactly once.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "desktop opener " + opener.string() +
                           " did not open quote.pdf: no application on this desktop opens this type of file (exit "
                           "status 3); install one and make it the default for the type");
  EXPECT_FALSE(std::filesystem::exists(documents() / "quote.pdf"));
}

}  // namespace
}  // namespace qv::test
