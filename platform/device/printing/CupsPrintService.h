#pragma once
// The system's print service, over the CUPS client library and the print scheduler it talks to (the
// CUPS_SERVER environment variable and the client configuration choose which).
//
// With a print dialog (Options::dialog, else the one the running host installed: PrintDialog.h) every
// job goes through it: the user chooses the printer, and the job completes, is cancelled or fails as the
// dialog ends. Without one (the headless host, which has no screen) a job goes to the user's default
// destination as a PDF file, with "sides=two-sided-long-edge" when the job asks for both sides, and
// completes as soon as the scheduler has accepted it (completed, no error) or has refused it
// (kPrintErrorDomain, the scheduler's reason as description); it is never "cancelled". When the scheduler
// lists destinations but none is the default, the job fails ("No printer is set as the default."): it is
// never sent to a printer nobody chose.
//
// Availability: true when a job could go somewhere: with a dialog, when the scheduler lists at least one
// destination; without one, when a default destination is set. False when the scheduler cannot be
// reached.
//
// Threads: isPrintingAvailable() blocks its caller while the scheduler answers (a local socket, or
// the configured server); print() hands a job without a dialog to the shared background queue, where
// the document is written to a private temporary file (0600, in the system's temporary folder) that is
// removed once the scheduler has its copy; the completion is posted to the loop.

#include "platform/device/printing/PrintDialog.h"
#include "platform/device/printing/PrintService.h"
#include "platform/foundation/MainLoop.h"

#include <memory>

namespace qv {

class CupsPrintService final : public PrintService {
 public:
  struct Options {
    MainLoop* loop = nullptr;  // where completions run; null: MainLoop::main()
    // Where the user chooses the printer; null: PrintDialog::current() when a job is printed.
    std::shared_ptr<PrintDialog> dialog;
  };

  explicit CupsPrintService(Options options);
  CupsPrintService() : CupsPrintService(Options{}) {}

  bool isPrintingAvailable() override;
  void print(PrintJob job, Completion completion) override;

 private:
  std::shared_ptr<PrintDialog> dialog() const;

  Options options_;
};

}  // namespace qv
