#pragma once
// Test double: a document previewer that keeps what it was asked to show, and closes a preview only
// when the test says. discard() removes at once (no desktop application can still be opening the
// file).
//
// Threads: main thread only.

#include "platform/device/documents/DocumentFile.h"
#include "platform/device/documents/DocumentPreviewer.h"

#include <cstddef>
#include <filesystem>
#include <vector>

namespace qv::test {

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

}  // namespace qv::test
