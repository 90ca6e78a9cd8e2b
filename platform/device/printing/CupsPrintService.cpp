#include "platform/device/printing/CupsPrintService.h"

#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/FileDescriptor.h"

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
  // The default destination, else the first; null when there is none.
  const cups_dest_t* preferred() const {
    if (count_ <= 0) return nullptr;
    const cups_dest_t* chosen = cupsGetDest(nullptr, nullptr, count_, dests_);
    return chosen ? chosen : &dests_[0];
  }

 private:
  cups_dest_t* dests_ = nullptr;
  int count_ = 0;
};

// Writes `job`'s document to a private temporary file and sends it; the error when that failed.
std::optional<Error> submit(const PrintJob& job) {
  Destinations destinations;
  const cups_dest_t* destination = destinations.preferred();
  if (!destination) return printError(3, "No printer is available.");

  std::string file = (std::filesystem::temp_directory_path() / "quorvex-print-XXXXXX").string();
  int fd = ::mkstemp(file.data());
  if (fd < 0) return printError(4, "The document could not be prepared for printing.");
  const bool written = writeAll(fd, job.document.bytes(), job.document.size());
  ::close(fd);
  if (!written) {
    ::unlink(file.c_str());
    return printError(4, "The document could not be prepared for printing.");
  }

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

CupsPrintService::CupsPrintService(Options options) : options_(options) {}

bool CupsPrintService::isPrintingAvailable() {
  Destinations destinations;
  return destinations.count() > 0;
}

void CupsPrintService::print(PrintJob job, Completion completion) {
  MainLoop* loop = options_.loop ? options_.loop : &MainLoop::main();
  BackgroundQueue::shared().async([job = std::move(job), completion = std::move(completion), loop]() mutable {
    std::optional<Error> error = submit(job);
    loop->post([completion = std::move(completion), error = std::move(error)] { completion(!error, error); });
  });
}

}  // namespace qv
