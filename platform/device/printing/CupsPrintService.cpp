#include "platform/device/printing/CupsPrintService.h"

#include "platform/foundation/BackgroundQueue.h"

#include <cups/cups.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace qv {

namespace {

// The scheduler's destinations, freed with the object.
class Destinations {
 public:
  Destinations() : count_(cupsGetDests2(CUPS_HTTP_DEFAULT, &dests_)) {}
  ~Destinations() { cupsFreeDests(count_, dests_); }
  Destinations(const Destinations&) = delete;
  Destinations& operator=(const Destinations&) = delete;

  int count() const { return count_; }
  // The user's default destination; null when none is set (whatever else is listed).
  const cups_dest_t* defaultDestination() const {
    return count_ > 0 ? cupsGetDest(nullptr, nullptr, count_, dests_) : nullptr;
  }

 private:
  cups_dest_t* dests_ = nullptr;
  int count_ = 0;
};

// Writes `job`'s document to a private temporary file and sends it; the error when that failed.
std::optional<Error> submit(const PrintJob& job) {
  Destinations destinations;
  if (destinations.count() <= 0) return printError(3, "No printer is available.");
  // Without a dialog nobody chose a printer: only the one the user set as the default will do.
  const cups_dest_t* destination = destinations.defaultDestination();
  if (!destination) return printError(6, "No printer is set as the default.");

  std::optional<std::filesystem::path> copy = writeTemporaryPrintFile(job.document);
  if (!copy) return printError(4, "The document could not be prepared for printing.");
  const std::string file = copy->string();

  cups_option_t* options = nullptr;
  int optionCount = 0;
  optionCount = cupsAddOption("document-format", "application/pdf", optionCount, &options);
  if (job.duplexLongEdge) optionCount = cupsAddOption("sides", "two-sided-long-edge", optionCount, &options);
  int jobId =
      cupsPrintFile2(CUPS_HTTP_DEFAULT, destination->name, file.c_str(), job.title.c_str(), optionCount, options);
  std::string reason = jobId == 0 ? std::string(cupsLastErrorString()) : std::string();
  cupsFreeOptions(optionCount, options);
  ::unlink(file.c_str());
  if (jobId == 0) return printError(5, reason.empty() ? "The printer refused the job." : reason);
  return std::nullopt;
}

}  // namespace

CupsPrintService::CupsPrintService(Options options) : options_(std::move(options)) {}

std::shared_ptr<PrintDialog> CupsPrintService::dialog() const {
  return options_.dialog ? options_.dialog : PrintDialog::current();
}

bool CupsPrintService::isPrintingAvailable() {
  Destinations destinations;
  return dialog() ? destinations.count() > 0 : destinations.defaultDestination() != nullptr;
}

void CupsPrintService::print(PrintJob job, Completion completion) {
  if (std::shared_ptr<PrintDialog> chooser = dialog()) return chooser->present(std::move(job), std::move(completion));
  MainLoop* loop = options_.loop ? options_.loop : &MainLoop::main();
  BackgroundQueue::shared().async([job = std::move(job), completion = std::move(completion), loop]() mutable {
    std::optional<Error> error = submit(job);
    loop->post([completion = std::move(completion), error = std::move(error)] { completion(!error, error); });
  });
}

}  // namespace qv
