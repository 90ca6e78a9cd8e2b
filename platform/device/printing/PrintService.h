#pragma once
// The print service: whether printing is possible, whether a document can be printed, and printing
// one job.
//
// The seam the print plug-in calls. CupsPrintService (CupsPrintService.h) is the system's;
// SpoolPrintService (SpoolPrintService.h) stands in for tests and the demo and writes each job as a
// PDF file into a folder.
//
// Threads: every function on the main thread; a job's completion runs once on the main loop.

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

// The error domain of a job that the service could not hand to a printer.
inline constexpr const char* kPrintErrorDomain = "QVPrintErrorDomain";

struct PrintJob {
  Bytes document;                  // the PDF to print
  std::string title = "Document";  // the job's name in the printer's queue
  bool duplexLongEdge = true;      // both sides, turned on the long edge, where the printer can
};

class PrintService {
 public:
  // completed: the job went to the printer. Not completed and no error: the user cancelled. An error
  // (kPrintErrorDomain unless a service says otherwise): the job could not be handed over.
  using Completion = std::function<void(bool completed, std::optional<Error> error)>;
  virtual ~PrintService() = default;

  // True when a job could be printed now (a destination exists). Never throws.
  virtual bool isPrintingAvailable() = 0;

  // True when `document` is something this service prints: a PDF (isPdfDocument).
  virtual bool canPrintData(const Bytes& document) const;

  // Prints `job` and returns at once; `completion` runs once on the main loop, never inside this call.
  virtual void print(PrintJob job, Completion completion) = 0;

  // The app's print service: SpoolPrintService into $QUORVEX_PRINT_SPOOL when that is set and not
  // empty (the demo), else CupsPrintService.
  static std::shared_ptr<PrintService> systemDefault();
};

// True when `bytes` begin with a PDF header ("%PDF-") and hold an end-of-file marker ("%%EOF") in
// their last kilobyte: what a PDF reader needs to find its way in.
bool isPdfDocument(const Bytes& bytes);

// An error of kPrintErrorDomain whose localizedDescription() is `description`.
Error printError(std::int64_t code, const std::string& description);

// Writes `document` to a new private temporary file (0600, in the system's temporary folder) for a print
// backend to read; the caller removes it. Its path, or nullopt (leaving nothing behind) when it could not
// be written.
std::optional<std::filesystem::path> writeTemporaryPrintFile(const Bytes& document);

}  // namespace qv
