#pragma once
// The open-in menu: offers the applications that can take a document of a given type, and lets the
// user send it to one of them.
//
// The seam the share plug-in calls. DesktopDocuments (DesktopDocuments.h) is the real one: the
// desktop's default application for the file is the one offered. Tests use a double whose menus end
// as the test says (tests/support/RecordingOpenInMenu.h).
//
// Threads: main thread only.

#include "platform/device/documents/DocumentFile.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qv {

enum class MenuOutcome {
  Dismissed,          // the menu was shown and closed without sending the document anywhere
  SentToApplication,  // the document went to another application
  NoApplication,      // no application offered itself, so no menu was shown
};

class OpenInMenu {
 public:
  using Ended = std::function<void(MenuOutcome)>;
  virtual ~OpenInMenu() = default;

  // Offers the menu for the document at `file`, of the uniform type `typeIdentifier` (may be empty),
  // which the caller may discard() once the menu has ended, or keeps whatever the outcome
  // (`afterUse`). `ended` runs once, on the main thread, never inside this call; it may never run when
  // the menu outlives this object.
  virtual void present(const std::filesystem::path& file, const std::string& typeIdentifier, AfterUse afterUse,
                       Ended ended) = 0;

  // Removes a document after its menu has ended, as DocumentPreviewer::discard does.
  virtual void discard(const std::filesystem::path& file, const FileIdentity& identity) = 0;

  // The app's menu: the desktop's (DesktopDocuments over DesktopOpener::systemDefault() and
  // PendingRemovals::shared()).
  static std::shared_ptr<OpenInMenu> systemDefault();
};

}  // namespace qv
