#pragma once
// The document preview: shows one document to the user until the preview is closed.
//
// The seam the preview plug-ins call. DesktopDocuments (DesktopDocuments.h) is the real one: it hands
// the file to the desktop's viewer. Tests use a double that keeps what it was asked to show and closes a
// preview when the test says (tests/support/RecordingPreviewer.h).
//
// Threads: main thread only.

#include "platform/device/documents/DocumentFile.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace qv {

class DocumentPreviewer {
 public:
  using Closed = std::function<void()>;
  virtual ~DocumentPreviewer() = default;

  // Shows the document at `file`, which the caller will discard() after the preview or keep
  // (`afterUse`). `closed` runs once, on the main thread, when the preview counts as closed (each
  // implementation says when), never inside this call; it may never run when the preview outlives the
  // previewer.
  virtual void present(const std::filesystem::path& file, AfterUse afterUse, Closed closed) = 0;

  // Removes a document after its preview has closed, while `file` still names the regular file
  // `identity`: at once when nothing outside the app may still be opening it, else at the next start
  // of the app (PendingRemovals.h).
  virtual void discard(const std::filesystem::path& file, const FileIdentity& identity) = 0;

  // The app's previewer: the desktop's (DesktopDocuments over DesktopOpener::systemDefault() and
  // PendingRemovals::shared()).
  static std::shared_ptr<DocumentPreviewer> systemDefault();
};

}  // namespace qv
