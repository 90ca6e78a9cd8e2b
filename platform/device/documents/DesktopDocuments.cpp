#include "platform/device/documents/DesktopDocuments.h"

#include "platform/foundation/Error.h"

#include <algorithm>

namespace qv {

namespace {

bool contains(const std::vector<FileIdentity>& identities, const FileIdentity& identity) {
  return std::find(identities.begin(), identities.end(), identity) != identities.end();
}

void eraseOne(std::vector<FileIdentity>& identities, const FileIdentity& identity) {
  auto found = std::find(identities.begin(), identities.end(), identity);
  if (found != identities.end()) identities.erase(found);
}

}  // namespace

DesktopDocuments::DesktopDocuments(std::shared_ptr<DesktopOpener> opener, std::shared_ptr<PendingRemovals> removals)
    : opener_(std::move(opener)), removals_(std::move(removals)) {
  if (!opener_ || !removals_) throw InvalidArgumentException("DesktopDocuments needs an opener and a removal list");
}

std::shared_ptr<DesktopDocuments> DesktopDocuments::shared() {
  static auto instance = std::make_shared<DesktopDocuments>(DesktopOpener::systemDefault(), PendingRemovals::shared());
  return instance;
}

std::shared_ptr<DocumentPreviewer> DocumentPreviewer::systemDefault() { return DesktopDocuments::shared(); }

std::shared_ptr<OpenInMenu> OpenInMenu::systemDefault() { return DesktopDocuments::shared(); }

void DesktopDocuments::handOver(const std::filesystem::path& file, std::function<void(bool taken)> answered) {
  auto identity = regularFileIdentity(file);
  if (identity) pending_->push_back(*identity);
  opener_->open(file,
                [pending = pending_, taken = taken_, identity, answered = std::move(answered)](OpenOutcome outcome) {
                  bool tookIt = outcome == OpenOutcome::Opened;
                  if (identity) {
                    eraseOne(*pending, *identity);
                    if (tookIt) taken->push_back(*identity);
                  }
                  answered(tookIt);
                });
}

void DesktopDocuments::present(const std::filesystem::path& file, DocumentPreviewer::Closed closed) {
  handOver(file, [closed = std::move(closed)](bool) { closed(); });
}

void DesktopDocuments::present(const std::filesystem::path& file, const std::string&, Ended ended) {
  handOver(file, [ended = std::move(ended)](bool taken) {
    ended(taken ? MenuOutcome::SentToApplication : MenuOutcome::NoApplication);
  });
}

void DesktopDocuments::discard(const std::filesystem::path& file, const FileIdentity& identity) {
  if (contains(*pending_, identity) || contains(*taken_, identity)) {
    eraseOne(*taken_, identity);
    removals_->add(file, identity);
    return;
  }
  removeDocumentIfSame(file, identity);
}

}  // namespace qv
