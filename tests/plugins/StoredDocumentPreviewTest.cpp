// Previewing a PDF of the web content: which names and sub-folders find a file, and that nothing
// outside the web-content folder is ever shown.

#include "plugins/DocumentDownload.h"
#include "plugins/StoredDocumentPreview.h"
#include "tests/plugins/DocumentTestSupport.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/RecordingPreviewer.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Builds a web-content folder holding PDFs at two depths, a text file, a folder named like a PDF,
// a link to a file outside and a linked folder that leads outside. Each case then calls
// previewPdfAsFile and checks both the answer and what the previewer received.
TEST(StoredDocumentPreviewTest, OnlyAPdfInsideTheWebContentFolderIsShown) {
  TemporaryFolder home;
  std::filesystem::path www = home / "www";
  std::filesystem::create_directories(www / "docs" / "forms");
  writeText(www / "docs" / "guide.pdf", "%PDF guide");
  writeText(www / "docs" / "forms" / "claim.pdf", "%PDF claim");
  writeText(www / "notes.txt", "not a pdf");
  writeText(home / "secret.pdf", "%PDF outside");
  std::filesystem::create_directory(www / "docs" / "folder.pdf");
  // The link itself sits inside www/docs, but its target is home/secret.pdf. The "a link to a file
  // outside" case expects a refusal, so the check has to follow links rather than trust the
  // written path.
  std::filesystem::create_symlink(home / "secret.pdf", www / "docs" / "linked.pdf");
  // escape points at home itself, so www/escape/secret.pdf leads to the file outside www even
  // though its written path stays inside.
  std::filesystem::create_directory_symlink(home.path(), www / "escape");

  auto previewer = std::make_shared<RecordingPreviewer>();
  PluginHarness shell;
  shell.addPlugin("StoredDocumentPreview", [previewer] {
    return std::static_pointer_cast<Plugin>(
        std::make_shared<StoredDocumentPreview>(StoredDocumentPreview::Options{previewer}));
  });
  shell.load().setWwwFolder(www);

  struct Case {
    const char* what;
    Value arguments;
    const char* answer;
    std::filesystem::path shown;
  };
  // Each case gives the arguments as a name without extension followed by a sub-folder, and an
  // empty shown path marks a refusal. For example, {"claim", "//docs/./forms/"} has to reach
  // docs/forms/claim.pdf.
  const Case cases[] = {
      {"a PDF in a sub-folder", {"guide", "/docs"}, "Ok", www / "docs" / "guide.pdf"},
      {"a PDF two levels down", {"claim", "/docs/forms"}, "Ok", www / "docs" / "forms" / "claim.pdf"},
      {"repeated and dot segments", {"claim", "//docs/./forms/"}, "Ok", www / "docs" / "forms" / "claim.pdf"},
      {"a PDF that is not there", {"missing", "/docs"}, kFileNotFoundText, {}},
      {"a file of another type", {"notes", "/"}, kFileNotFoundText, {}},
      {"a folder named like a PDF", {"folder", "/docs"}, kFileNotFoundText, {}},
      {"a sub-folder climbing out", {"secret", "/.."}, kFileNotFoundText, {}},
      {"a sub-folder climbing out further down", {"secret", "/docs/../.."}, kFileNotFoundText, {}},
      {"a link to a file outside", {"linked", "/docs"}, kFileNotFoundText, {}},
      {"a linked folder leading outside", {"secret", "/escape"}, kFileNotFoundText, {}},
      {"no sub-folder", {"guide"}, kFileNotFoundText, {}},
      {"a sub-folder that is not a text", {"guide", 3}, kFileNotFoundText, {}},
      {"a name climbing out", {"../secret", "/docs"}, kInvalidFileNameText, {}},
      {"a name with a folder", {"forms/claim", "/docs"}, kInvalidFileNameText, {}},
      {"an empty name", {"", "/docs"}, kInvalidFileNameText, {}},
      {"no arguments", Value::array(), kInvalidFileNameText, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counting the presented files before each call lets a refusal be checked as adding none,
    // whatever earlier cases left behind.
    std::size_t before = previewer->presentedFiles().size();
    auto answers = shell.call("StoredDocumentPreview", "previewPdfAsFile", c.arguments);
    if (c.shown.empty()) {
      expectOneAnswer(answers, CommandStatus::Error, c.answer);
      EXPECT_EQ(previewer->presentedFiles().size(), before);
      continue;
    }
    expectOneAnswer(answers, CommandStatus::OK, "Ok");
    ASSERT_EQ(previewer->presentedFiles().size(), before + 1);
    // The expected path is resolved with canonical, so the previewer must receive the file with
    // its links and dot segments already resolved.
    EXPECT_EQ(previewer->presentedFiles().back(), std::filesystem::canonical(c.shown));
    // The bundle's file outlives its preview, and is never listed for removal by the desktop either.
    EXPECT_EQ(previewer->afterUse(before), AfterUse::Keep);
    // The preview is closed before checking that the file still exists. This shows that ending a
    // preview never deletes the web content's own file.
    previewer->close(before);
    EXPECT_TRUE(std::filesystem::exists(c.shown));
  }
}

}  // namespace
}  // namespace qv::test
