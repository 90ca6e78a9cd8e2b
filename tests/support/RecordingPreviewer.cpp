/*
 * Records each preview request, in order, as an open entry with its file, AfterUse and closed
 * callback; close() shuts an entry and runs that callback, and openCount() counts the entries
 * still open.
 */
#include "tests/support/RecordingPreviewer.h"

#include "platform/foundation/Error.h"

#include <algorithm>

namespace qv::test {

void RecordingPreviewer::present(const std::filesystem::path& file, AfterUse afterUse, Closed closed) {
  previews_.push_back({file, afterUse, std::move(closed), true});
}

void RecordingPreviewer::discard(const std::filesystem::path& file, const FileIdentity& identity) {
  // Forwarded straight away, with nothing recorded and no callback kept, unlike present().
  removeDocumentIfSame(file, identity);
}

std::vector<std::filesystem::path> RecordingPreviewer::presentedFiles() const {
  std::vector<std::filesystem::path> files;
  for (const auto& preview : previews_) files.push_back(preview.file);
  return files;
}

AfterUse RecordingPreviewer::afterUse(std::size_t index) const {
  if (index >= previews_.size()) throw RangeException("no preview " + std::to_string(index));
  return previews_[index].afterUse;
}

std::size_t RecordingPreviewer::openCount() const {
  return static_cast<std::size_t>(
      std::count_if(previews_.begin(), previews_.end(), [](const Preview& preview) { return preview.open; }));
}

void RecordingPreviewer::close(std::size_t index) {
  if (index >= previews_.size()) throw RangeException("no preview " + std::to_string(index));
  Preview& preview = previews_[index];
  if (!preview.open) return;
  // Cleared first and the callback moved to a local, so a closed that calls close(index) again
  // returns early, and one that presents again does not run through a dangling reference.
  preview.open = false;
  Closed closed = std::move(preview.closed);
  closed();
}

}  // namespace qv::test
