#pragma once
// A print service for tests and the demo: each printed job becomes a file in a spool folder, and a
// test plays the user at the print dialog.
//
// A printed job is written as "job-NNNN.pdf" (the document's bytes, as a printer would receive them;
// NNNN counts up from 0001, never reusing a name already in the folder) with "job-NNNN.json" beside
// it: {"title": text, "sides": "two-sided-long-edge" or "one-sided"}. Both files are 0600, the folder
// 0700 (made when missing).
//
// The dialog: every job is printed unless the test queued another answer with answerNextJob(); a
// cancelled job writes nothing and completes without error; a failed one writes nothing and completes
// with a kPrintErrorDomain error carrying the given description. A job whose files cannot be written
// completes with such an error too ("The job could not be spooled: <reason>").
//
// Threads: main thread only; completions are posted to the loop.

#include "platform/device/printing/PrintService.h"
#include "platform/foundation/MainLoop.h"

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {

class SpoolPrintService final : public PrintService {
 public:
  struct Options {
    std::filesystem::path folder;  // required
    MainLoop* loop = nullptr;      // where completions run; null: MainLoop::main()
  };
  enum class Answer { Print, Cancel, Fail };

  // Throws InvalidArgumentException when the folder is empty.
  explicit SpoolPrintService(Options options);

  // True: a spool folder always takes a job (a folder that cannot be made fails the job instead).
  bool isPrintingAvailable() override;
  void print(PrintJob job, Completion completion) override;

  // The user's answer to the next job not yet answered (answers queue up in order). `failure` is the
  // error's description for Answer::Fail.
  void answerNextJob(Answer answer, std::string failure = "The printer stopped.");

  // The spooled documents ("job-*.pdf"), in name order.
  std::vector<std::filesystem::path> spooledDocuments() const;

 private:
  struct Scripted {
    Answer answer;
    std::string failure;
  };
  // Writes the job's two files; answers the error when it could not.
  std::optional<Error> spool(const PrintJob& job) const;
  MainLoop& loop() const;

  Options options_;
  std::deque<Scripted> answers_;
};

}  // namespace qv
