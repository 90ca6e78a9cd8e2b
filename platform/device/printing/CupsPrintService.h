#pragma once
// The system's print service, over the CUPS client library and the print scheduler it talks to (the
// CUPS_SERVER environment variable and the client configuration choose which).
//
// Availability: true when the scheduler lists at least one destination; false when it lists none or
// cannot be reached. A job goes to the user's default destination, else the first one listed, as a
// PDF file, with "sides=two-sided-long-edge" when the job asks for both sides. There is no dialog of
// our own, so a job completes as soon as the scheduler has accepted it (completed, no error) or has
// refused it (kPrintErrorDomain, the scheduler's reason as description); it is never "cancelled".
//
// Threads: isPrintingAvailable() blocks its caller while the scheduler answers (a local socket, or
// the configured server); print() hands the job to the shared background queue, where the document
// is written to a private temporary file (0600, in the system's temporary folder) that is removed
// once the scheduler has its copy; the completion is posted to the loop.

#include "platform/device/printing/PrintService.h"
#include "platform/foundation/MainLoop.h"

namespace qv {

class CupsPrintService final : public PrintService {
 public:
  struct Options {
    MainLoop* loop = nullptr;  // where completions run; null: MainLoop::main()
  };

  explicit CupsPrintService(Options options);
  CupsPrintService() : CupsPrintService(Options{}) {}

  bool isPrintingAvailable() override;
  void print(PrintJob job, Completion completion) override;

 private:
  Options options_;
};

}  // namespace qv
