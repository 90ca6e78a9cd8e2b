/*
 * Serves as both the app's previewer and its open-in menu by handing each document to a
 * DesktopOpener. Three lists of file identities record what is awaiting the opener's answer, what
 * the desktop took, and what was put on the removal list at hand-over. The opener's callback and
 * discard() both read and change these lists. The lists are held through shared pointers, so the
 * callback keeps them alive.
 */
#include "platform/device/documents/DesktopDocuments.h"

#include "platform/foundation/Error.h"

#include <algorithm>

namespace qv {

namespace {

bool contains(const std::vector<FileIdentity>& identities, const FileIdentity& identity) {
  return std::find(identities.begin(), identities.end(), identity) != identities.end();
}

// Only the first match is removed, so a file handed over twice has two entries and each answer or
// discard takes away one.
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

// Both system defaults are one object, so a discard() made through either sees the hand-overs of
// both.
std::shared_ptr<DocumentPreviewer> DocumentPreviewer::systemDefault() { return DesktopDocuments::shared(); }

std::shared_ptr<OpenInMenu> OpenInMenu::systemDefault() { return DesktopDocuments::shared(); }

void DesktopDocuments::handOver(const std::filesystem::path& file, AfterUse afterUse,
                                std::function<void(bool taken)> answered) {
  // With no identity nothing is tracked or listed, but the file is still handed to the opener.
  auto identity = regularFileIdentity(file);
  // Listed before the desktop has it: the app may end before the opener answers, and then nothing
  // else would ever remove the file.
  if (identity && afterUse == AfterUse::Discard && removals_->add(file, *identity)) listed_->push_back(*identity);
  // A false from removals_->add() leaves the file out of listed_, so a refusal later calls no
  // withdraw().
  if (identity) pending_->push_back(*identity);
  opener_->open(file, [pending = pending_, taken = taken_, listed = listed_, removals = removals_, file, identity,
                       answered = std::move(answered)](OpenOutcome outcome) {
    bool tookIt = outcome == OpenOutcome::Opened;
    if (identity) {
      eraseOne(*pending, *identity);
      if (tookIt) {
        taken->push_back(*identity);
      } else if (contains(*listed, *identity)) {
        // Nothing outside the app has it: the caller removes it at once, or keeps it.
        eraseOne(*listed, *identity);
        removals->withdraw(file, *identity);
      }
    }
    // answered runs on every outcome, so a preview or menu always ends.
    answered(tookIt);
  });
}

void DesktopDocuments::present(const std::filesystem::path& file, AfterUse afterUse, DocumentPreviewer::Closed closed) {
  // A preview ends the same way whether or not the desktop took the file.
  handOver(file, afterUse, [closed = std::move(closed)](bool) { closed(); });
}

void DesktopDocuments::present(const std::filesystem::path& file, const std::string&, AfterUse afterUse, Ended ended) {
  handOver(file, afterUse, [ended = std::move(ended)](bool taken) {
    ended(taken ? MenuOutcome::SentToApplication : MenuOutcome::NoApplication);
  });
}

// A discard made before the opener answers takes the file out of listed_. The answer then finds it
// unlisted and leaves it on the removal list, even when the desktop refused it.
void DesktopDocuments::discard(const std::filesystem::path& file, const FileIdentity& identity) {
  if (contains(*pending_, identity) || contains(*taken_, identity)) {
    eraseOne(*taken_, identity);
    if (contains(*listed_, identity)) {
      eraseOne(*listed_, identity);  // listed at its hand-over already
    } else {
      removals_->add(file, identity);
    }
    return;
  }
  // A file never handed over, or one the desktop refused, is removed at once.
  removeDocumentIfSame(file, identity);
}

}  // namespace qv
