/*
 * Keeps each open request with its callback and an answered flag; answerNext() finds the oldest
 * unanswered one, marks it, and gives its callback to the main loop instead of running it now.
 */
#include "tests/support/RecordingOpener.h"

#include "platform/foundation/Error.h"

#include <algorithm>

namespace qv::test {

void RecordingOpener::open(const std::filesystem::path& file, Done done) {
  requests_.push_back({file, std::move(done), false});
}

std::vector<std::filesystem::path> RecordingOpener::openedFiles() const {
  std::vector<std::filesystem::path> files;
  for (const auto& request : requests_) files.push_back(request.file);
  return files;
}

std::size_t RecordingOpener::pendingCount() const {
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [](const Request& request) { return !request.answered; }));
}

void RecordingOpener::answerNext(OpenOutcome outcome) {
  auto next =
      std::find_if(requests_.begin(), requests_.end(), [](const Request& request) { return !request.answered; });
  if (next == requests_.end()) throw RangeException("no open request is waiting");
  // Marked before posting, so a second answerNext() before the loop runs picks the following
  // request; the posted lambda takes the callback out of the record.
  next->answered = true;
  MainLoop::main().post([done = std::move(next->done), outcome] { done(outcome); });
}

}  // namespace qv::test
