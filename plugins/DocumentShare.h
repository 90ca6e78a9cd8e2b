#pragma once
// Sharing a document: the web content names a URL, the document is downloaded into the app's
// Documents folder under the name the server suggests, and the open-in menu offers it to other
// applications.
//
// Action openWith [not used, URL text, uniform type identifier], answered exactly once on the main
// thread (status 9 with a plain text):
//   - a URL the client refuses (absent, not a text, another scheme): 9 kInvalidURLText at once;
//   - the download fails, the server answers a status outside 200-299, or the answer has no
//     Content-Length (its length was unknown): 9 kDownloadFailedText, nothing written;
//   - the suggested name (DocumentDownload::suggestedFileName) is not one path component, or
//     something other than a regular file is in its place: 9 kInvalidFileNameText, nothing written;
//   - the file cannot be written: 9 kDownloadFailedText;
//   - else the body replaces "<Documents>/<suggested name>" atomically, the menu is offered with the
//     type identifier (argument 2 when it is a text, else empty), and the call is answered 1 "Ok",
//     whether or not an application offers itself.
//
// After the menu: when it was dismissed or the document was sent to an application, the file is
// handed back to the menu for removal (OpenInMenu::discard) unless its extension is "zip" or "mp4"
// in any case; when no application offered itself it stays. Either way once per download, and only
// while the name still holds the file this download wrote. Every download keeps its own state, so
// downloads that overlap never cross.
//
// Threads: main thread, as the shell calls actions; download answers arrive on the main loop. A
// download that ends after the plug-in is gone is dropped.

#include "platform/client/ResourceClient.h"
#include "platform/device/documents/DocumentFile.h"
#include "platform/device/documents/OpenInMenu.h"
#include "platform/shell/Plugin.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace qv {

struct DocumentDownload;

class DocumentShare : public Plugin, public std::enable_shared_from_this<DocumentShare> {
 public:
  struct Options {
    std::filesystem::path documentsFolder;   // empty: AppFolders::documents()
    std::shared_ptr<OpenInMenu> menu;        // null: OpenInMenu::systemDefault()
    std::shared_ptr<ResourceClient> client;  // null: ResourceClient::shared()
  };

  DocumentShare() : DocumentShare(Options{}) {}
  explicit DocumentShare(Options options);

  void openWith(const CommandRecord& command);

  // True for a file that stays after sharing: its extension is "zip" or "mp4", in any case.
  static bool keepsAfterSharing(const std::filesystem::path& file);

 private:
  void downloadEnded(const DocumentDownload& download, const std::string& typeIdentifier,
                     const std::string& callbackId);
  void answer(const std::string& callbackId, CommandStatus status, const std::string& text);
  const std::filesystem::path& documentsFolder();

  Options options_;
};

}  // namespace qv
