#pragma once
// The desktop's preview and open-in menu: both hand the document to the desktop opener, which starts
// the user's default application for its type.
//
// When they count as ended: the desktop says nothing when its viewer closes, so a preview counts as
// closed, and a menu as ended, as soon as the opener has answered. A preview closes either way; a
// menu ends SentToApplication when the desktop took the file and NoApplication otherwise (the file
// then stays, as when no application offers itself). Nothing waits for the host or the user.
//
// Removing afterwards: a document the desktop took may still be opening in that application, so it
// is removed at the next start (PendingRemovals.h), not at once. A document the caller will discard
// (AfterUse::Discard) is listed before it is handed over, so that it is not left behind for good when
// the app ends before the opener answers. It stays listed when the desktop takes it or when the caller
// discards it before the opener has answered; when the desktop does not take it, it comes off the list
// before the preview or menu ends, and the caller's discard() then removes it at once (or the caller
// keeps it: a share no application took). A document to keep (AfterUse::Keep) is never listed.
// Nothing is removed while the opener has not answered.
//
// Threads: main thread only.

#include "platform/device/documents/DesktopOpener.h"
#include "platform/device/documents/DocumentPreviewer.h"
#include "platform/device/documents/OpenInMenu.h"
#include "platform/device/documents/PendingRemovals.h"

#include <memory>
#include <vector>

namespace qv {

class DesktopDocuments final : public DocumentPreviewer, public OpenInMenu {
 public:
  // Throws InvalidArgumentException when either is null.
  DesktopDocuments(std::shared_ptr<DesktopOpener> opener, std::shared_ptr<PendingRemovals> removals);

  // The opener and the removal list of the app, made on first use.
  static std::shared_ptr<DesktopDocuments> shared();

  void present(const std::filesystem::path& file, AfterUse afterUse, DocumentPreviewer::Closed closed) override;
  void present(const std::filesystem::path& file, const std::string& typeIdentifier, AfterUse afterUse,
               Ended ended) override;
  void discard(const std::filesystem::path& file, const FileIdentity& identity) override;

 private:
  // Hands `file` over, listed first when the caller will discard it; `answered` gets whether the
  // desktop took it.
  void handOver(const std::filesystem::path& file, AfterUse afterUse, std::function<void(bool taken)> answered);

  std::shared_ptr<DesktopOpener> opener_;
  std::shared_ptr<PendingRemovals> removals_;
  // Files handed over whose opener has not answered yet, files the desktop took, and files listed
  // at their hand-over whose caller has not discarded them yet, by identity.
  std::shared_ptr<std::vector<FileIdentity>> pending_ = std::make_shared<std::vector<FileIdentity>>();
  std::shared_ptr<std::vector<FileIdentity>> taken_ = std::make_shared<std::vector<FileIdentity>>();
  std::shared_ptr<std::vector<FileIdentity>> listed_ = std::make_shared<std::vector<FileIdentity>>();
};

}  // namespace qv
