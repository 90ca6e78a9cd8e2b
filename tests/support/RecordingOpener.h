#pragma once
// Test double: a desktop opener that keeps every request and answers it only when the test says, on
// the main loop like the real one.
//
// Threads: main thread only.

#include "platform/device/documents/DesktopOpener.h"

#include <cstddef>
#include <filesystem>
#include <vector>

namespace qv::test {

class RecordingOpener final : public DesktopOpener {
 public:
  void open(const std::filesystem::path& file, Done done) override;

  // Every file asked for, in order, answered or not.
  std::vector<std::filesystem::path> openedFiles() const;
  std::size_t pendingCount() const;
  // Answers the oldest request not yet answered with `outcome`, posting its answer to the main loop.
  // Throws RangeException when none is waiting.
  void answerNext(OpenOutcome outcome);

 private:
  struct Request {
    std::filesystem::path file;
    Done done;
    bool answered = false;
  };
  std::vector<Request> requests_;
};

}  // namespace qv::test
