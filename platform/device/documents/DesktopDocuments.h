#pragma once
// The desktop's preview and open-in menu: both hand the document to the desktop opener, which starts
// the user's default application for its type.
//
// When they count as ended: the desktop says nothing when its viewer closes, so a preview counts as
// closed, and a menu as ended, as soon as the opener has answered. A preview closes either way; a
// menu ends SentToApplication when the desktop took the file and NoApplication otherwise (the file
// then stays, as when no application offers itself). Nothing waits for the host or the user.
//
// Removing afterwards: a document the desktop took may still be opening in that application, so
// discard() lists it for removal at the next start (PendingRemovals.h) instead of removing it; a
// document the desktop did not take is removed at once. Nothing is removed while the opener has not
// answered.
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

  void present(const std::filesystem::path& file, DocumentPreviewer::Closed closed) override;
  void present(const std::filesystem::path& file, const std::string& typeIdentifier, Ended ended) override;
  void discard(const std::filesystem::path& file, const FileIdentity& identity) override;

 private:
  // Hands `file` over; `answered` gets whether the desktop took it.
  void handOver(const std::filesystem::path& file, std::function<void(bool taken)> answered);

  std::shared_ptr<DesktopOpener> opener_;
  std::shared_ptr<PendingRemovals> removals_;
  // Files handed over whose opener has not answered yet, and files the desktop took, by identity.
  std::shared_ptr<std::vector<FileIdentity>> pending_ = std::make_shared<std::vector<FileIdentity>>();
  std::shared_ptr<std::vector<FileIdentity>> taken_ = std::make_shared<std::vector<FileIdentity>>();
};

}  // namespace qv
