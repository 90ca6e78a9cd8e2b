/*
 * Spools print jobs into a folder as numbered pairs of PDF and JSON files, with a queue of
 * scripted answers standing in for the user at a print dialog. print() takes the next scripted
 * answer, or Print when none is queued, and spools only for Print. It posts the outcome to the
 * loop so the completion never runs inside the call. spool() numbers each new job from the names
 * that spooledDocuments() finds, so numbering follows the folder's contents rather than a counter
 * in memory.
 */
#include "platform/device/printing/SpoolPrintService.h"

#include "platform/device/documents/DocumentFile.h"
#include "platform/foundation/Bundle.h"

#include <algorithm>
#include <cstdio>

namespace qv {

namespace {

// Keeps every number within the four digits of the names' padding; spool() refuses job 10000.
constexpr int kMaxJobNumber = 9999;

std::string jobName(int number, const char* extension) {
  char name[32];
  // With %04d, job 7 becomes "job-0007.pdf", which fits easily in the 32-byte buffer.
  std::snprintf(name, sizeof name, "job-%04d.%s", number, extension);
  return name;
}

}  // namespace

SpoolPrintService::SpoolPrintService(Options options) : options_(std::move(options)) {
  if (options_.folder.empty()) throw InvalidArgumentException("SpoolPrintService needs a folder");
}

MainLoop& SpoolPrintService::loop() const { return options_.loop ? *options_.loop : MainLoop::main(); }

bool SpoolPrintService::isPrintingAvailable() { return true; }

void SpoolPrintService::answerNextJob(Answer answer, std::string failure) {
  answers_.push_back({answer, std::move(failure)});
}

std::optional<Error> SpoolPrintService::spool(const PrintJob& job) const {
  auto failed = [](const std::string& why) { return printError(1, "The job could not be spooled: " + why); };
  try {
    AppFolders::ensureDirectory(options_.folder);
  } catch (const std::exception&) {
    return failed("the spool folder cannot be made");
  }
  // The next number after every job already in the folder, so no earlier job is ever replaced.
  int number = 1;
  for (const auto& document : spooledDocuments()) {
    int seen = 0;
    // With job-0003.pdf and job-0010.pdf present, number ends at 11: gaps are never refilled, and
    // a name sscanf cannot read leaves number unchanged.
    if (std::sscanf(document.filename().c_str(), "job-%d.pdf", &seen) == 1) number = std::max(number, seen + 1);
  }
  if (number > kMaxJobNumber) return failed("the spool folder is full");
  std::string why;
  Value ticket = {{"title", job.title}, {"sides", job.duplexLongEdge ? "two-sided-long-edge" : "one-sided"}};
  // || stops after the first failing write, so the PDF is not attempted when the ticket fails, and
  // why holds the reason from the write that failed.
  if (!writeDocumentAtomically(options_.folder / jobName(number, "json"), Bytes::fromString(ticket.dump()), &why) ||
      !writeDocumentAtomically(options_.folder / jobName(number, "pdf"), job.document, &why)) {
    return failed(why);
  }
  return std::nullopt;
}

void SpoolPrintService::print(PrintJob job, Completion completion) {
  // With no scripted answer queued, the job is printed.
  Scripted scripted{Answer::Print, {}};
  if (!answers_.empty()) {
    scripted = std::move(answers_.front());
    answers_.pop_front();
  }
  std::optional<Error> error;
  bool completed = false;
  switch (scripted.answer) {
    case Answer::Print:
      error = spool(job);
      completed = !error;
      break;
    // A cancelled job writes nothing and completes with completed false and no error.
    case Answer::Cancel: break;
    case Answer::Fail: error = printError(2, scripted.failure); break;
  }
  // Posting rather than calling keeps the completion out of print() itself.
  loop().post(
      [completion = std::move(completion), completed, error = std::move(error)] { completion(completed, error); });
}

std::vector<std::filesystem::path> SpoolPrintService::spooledDocuments() const {
  std::vector<std::filesystem::path> documents;
  std::error_code ec;
  // The error_code form of the iterator turns a missing or unreadable folder into an empty list
  // instead of an exception.
  for (std::filesystem::directory_iterator it(options_.folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("job-") && name.ends_with(".pdf")) documents.push_back(it->path());
  }
  // Because the numbers are zero-padded, sorting by path puts the jobs in numeric order.
  std::sort(documents.begin(), documents.end());
  return documents;
}

}  // namespace qv
