#pragma once
// The document preview: shows one document to the user until the preview is closed.
//
// The seam the preview plug-ins call. DesktopDocuments (DesktopDocuments.h) is the real one: it hands
// the file to the desktop's viewer. RecordingPreviewer (below) stands in for tests: it keeps what it
// was asked to show and closes a preview when the test says.
//
// Threads: main thread only.

#include "platform/device/documents/DocumentFile.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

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

// A previewer for tests: every preview stays open until close(); discard() removes at once.
class RecordingPreviewer final : public DocumentPreviewer {
 public:
  void present(const std::filesystem::path& file, AfterUse afterUse, Closed closed) override;
  void discard(const std::filesystem::path& file, const FileIdentity& identity) override;

  // Every file presented, in order.
  std::vector<std::filesystem::path> presentedFiles() const;
  // What preview `index` (in presentation order) was told becomes of its file. Throws RangeException
  // for an index never presented.
  AfterUse afterUse(std::size_t index) const;
  std::size_t openCount() const;
  // Closes preview `index` (in presentation order) as the user's "Close" would: runs its `closed`.
  // Closing a preview that is already closed does nothing. Throws RangeException for an index never
  // presented.
  void close(std::size_t index);

 private:
  struct Preview {
    std::filesystem::path file;
    AfterUse afterUse;
    Closed closed;
    bool open = true;
  };
  std::vector<Preview> previews_;
};

}  // namespace qv
