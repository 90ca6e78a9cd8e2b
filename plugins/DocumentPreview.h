#pragma once
// The document preview: the web content hands over a document, as Base64 text or as a URL, and the
// user sees it in the preview; the file is written to the app's Documents folder under the given
// name and removed again once the preview is closed.
//
// Actions (arguments by position; each call is answered exactly once, on the main thread, status 9
// with a plain text):
//   previewAsEncodedString  [file name, Base64 text]: the text must be strict Base64
//                           (SecurityHelper::fromBase64, platform/client/SecurityHelper.h).
//   previewAsURL            [file name, URL text, optional name of a page function]: the document is
//                           fetched with GET (plugins/DocumentDownload.h); the page function is never
//                           called (nothing in the page is ever run from here).
//   Both, in this order:
//     - a file name that is not one path component (absent, not a text, empty, ".", "..", holding "/"
//       or NUL): 9 kInvalidFileNameText, nothing written;
//     - a URL the client refuses (absent, not a text, another scheme): 9 kInvalidURLText;
//     - a download that fails (no answer, a status outside 200-299): 9 kDownloadFailedText;
//     - no bytes (text that is not strict Base64, an empty document): 9 kNoDocumentText; nothing is
//       written or shown, so an older file of that name is neither shown nor removed in its place;
//     - the file cannot be written: 9 kNotSavedText;
//     - else the bytes replace "<Documents>/<file name>" atomically, the previewer shows that file,
//       and the call is answered 1 "Ok".
//
// Closing: when the previewer reports a preview closed, its file is handed back to the previewer for
// removal (DocumentPreviewer::discard), once, and only while the name still holds the file this
// preview wrote: a later preview of the same name keeps its own file. Every preview keeps its own
// state, so previews and downloads that overlap never cross.
//
// Threads: main thread, as the shell calls actions; download answers arrive on the main loop. A
// download that ends after the plug-in is gone is dropped.

#include "platform/client/ResourceClient.h"
#include "platform/device/documents/DocumentFile.h"
#include "platform/device/documents/DocumentPreviewer.h"
#include "platform/foundation/Bytes.h"
#include "platform/shell/Plugin.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace qv {

class DocumentPreview : public Plugin, public std::enable_shared_from_this<DocumentPreview> {
 public:
  static constexpr const char* kNoDocumentText = "The document is empty or could not be read.";
  static constexpr const char* kNotSavedText = "The document could not be saved.";

  struct Options {
    std::filesystem::path documentsFolder;         // empty: AppFolders::documents()
    std::shared_ptr<DocumentPreviewer> previewer;  // null: DocumentPreviewer::systemDefault()
    std::shared_ptr<ResourceClient> client;        // null: ResourceClient::shared()
  };

  DocumentPreview() : DocumentPreview(Options{}) {}
  explicit DocumentPreview(Options options);

  void previewAsEncodedString(const CommandRecord& command);
  void previewAsURL(const CommandRecord& command);

  // Previews shown and not closed yet.
  std::size_t openPreviewCount() const { return previews_.size(); }

 private:
  struct Preview {
    std::filesystem::path path;
    FileIdentity identity;
  };

  void preview(const std::string& fileName, const std::optional<Bytes>& bytes, const std::string& callbackId);
  void cleanupDocument(std::uint64_t previewId);
  void answer(const std::string& callbackId, CommandStatus status, const std::string& text);
  const std::filesystem::path& documentsFolder();

  Options options_;
  std::map<std::uint64_t, Preview> previews_;
  std::uint64_t nextPreview_ = 1;
};

}  // namespace qv
