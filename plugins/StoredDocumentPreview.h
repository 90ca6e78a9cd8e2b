#pragma once
// Previewing a PDF that ships with the web content.
//
// Action previewPdfAsFile [PDF name without extension, sub-folder of the web-content folder starting
// with "/"], answered exactly once on the main thread:
//   - a name that is not one path component (absent, not a text, empty, ".", "..", holding "/" or
//     NUL): 9 "Invalid file name.";
//   - a sub-folder that is absent or not a text, that climbs out of the web-content folder (a ".."
//     component, or a link leading outside it), or no regular file "<name>.pdf" in it:
//     9 "File not found.";
//   - else the previewer shows the file and the call is answered 1 "Ok". The file belongs to the
//     app's bundle and is never removed; closing its preview does nothing.
//
// Threads: main thread.

#include "platform/device/documents/DocumentPreviewer.h"
#include "platform/shell/Plugin.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class StoredDocumentPreview : public Plugin {
 public:
  struct Options {
    std::shared_ptr<DocumentPreviewer> previewer;  // null: DocumentPreviewer::systemDefault()
  };

  StoredDocumentPreview() : StoredDocumentPreview(Options{}) {}
  explicit StoredDocumentPreview(Options options);

  void previewPdfAsFile(const CommandRecord& command);

 private:
  // The PDF `name` in `subfolder` of the web-content folder; nullopt when it is not there or lies
  // outside that folder.
  std::optional<std::filesystem::path> storedPdf(const std::string& name, const std::string& subfolder) const;

  Options options_;
};

}  // namespace qv
