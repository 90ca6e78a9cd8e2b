#pragma once
// Test double: an open-in menu whose every menu waits until the test ends it, with the outcome the
// test chooses. discard() removes at once.
//
// Threads: main thread only.

#include "platform/device/documents/DocumentFile.h"
#include "platform/device/documents/OpenInMenu.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

class RecordingOpenInMenu final : public OpenInMenu {
 public:
  struct Offer {
    std::filesystem::path file;
    std::string typeIdentifier;
    AfterUse afterUse;
  };

  void present(const std::filesystem::path& file, const std::string& typeIdentifier, AfterUse afterUse,
               Ended ended) override;
  void discard(const std::filesystem::path& file, const FileIdentity& identity) override;

  std::vector<Offer> offers() const;
  // Ends menu `index` (in order of presentation) with `outcome`, running its `ended` now. Ending a
  // menu twice does nothing the second time. Throws RangeException for an index never presented.
  void end(std::size_t index, MenuOutcome outcome);

 private:
  struct Menu {
    Offer offer;
    Ended ended;
    bool open = true;
  };
  std::vector<Menu> menus_;
};

}  // namespace qv::test
