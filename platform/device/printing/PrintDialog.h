#pragma once
// The system's print dialog: the user chooses the printer and its settings for one job, and the job goes
// there, or the user cancels.
//
// A host with a screen installs its own while it runs (the window's: GTK's print dialog over the app's
// window, platform/host/desktop/DesktopPrintDialog.h); the system's print service hands each job to the
// installed dialog (CupsPrintService.h). Without one (the headless host, which has no screen) the service
// sends jobs to the default destination itself.
//
// Threads: present() on the main thread; setCurrent() and current() on any thread.

#include "platform/device/printing/PrintService.h"

#include <memory>

namespace qv {

class PrintDialog {
 public:
  virtual ~PrintDialog() = default;

  // Shows the dialog for `job` and returns at once. `ended` runs once, on the main loop and never inside
  // this call, when the dialog has ended and the job it sent has been handed over: completed (no error)
  // when the chosen printer took the job; not completed and no error when the user cancelled; not
  // completed with an error (kPrintErrorDomain, its description for the user) when the job could not be
  // handed over. A dialog still open when its host goes ends as cancelled.
  virtual void present(PrintJob job, PrintService::Completion ended) = 0;

  // The running host's dialog, or null when none is installed.
  static std::shared_ptr<PrintDialog> current();
  // Installs the process's dialog (nullptr removes it) and returns the previous one.
  static std::shared_ptr<PrintDialog> setCurrent(std::shared_ptr<PrintDialog> dialog);
};

}  // namespace qv
