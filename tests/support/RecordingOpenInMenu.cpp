/*
 * Records each open-in menu as an entry that stays open until end() closes it and runs its saved
 * callback; offers() reads the offers back in presentation order.
 */
#include "tests/support/RecordingOpenInMenu.h"

#include "platform/foundation/Error.h"

namespace qv::test {

void RecordingOpenInMenu::present(const std::filesystem::path& file, const std::string& typeIdentifier,
                                  AfterUse afterUse, Ended ended) {
  // Entries are never removed, so an index given to end() stays valid for the double's lifetime.
  menus_.push_back({{file, typeIdentifier, afterUse}, std::move(ended), true});
}

void RecordingOpenInMenu::discard(const std::filesystem::path& file, const FileIdentity& identity) {
  removeDocumentIfSame(file, identity);
}

std::vector<RecordingOpenInMenu::Offer> RecordingOpenInMenu::offers() const {
  std::vector<Offer> offers;
  for (const auto& menu : menus_) offers.push_back(menu.offer);
  return offers;
}

void RecordingOpenInMenu::end(std::size_t index, MenuOutcome outcome) {
  if (index >= menus_.size()) throw RangeException("no menu " + std::to_string(index));
  Menu& menu = menus_[index];
  if (!menu.open) return;
  menu.open = false;
  // Marked closed and the callback moved to a local first, so a callback that calls end(index)
  // again returns early, and one that presents a new menu does not run through a dangling
  // reference.
  Ended ended = std::move(menu.ended);
  ended(outcome);
}

}  // namespace qv::test
