/*
 * Keeps a mutex-guarded map from piece id to deadline in a State shared by the register and every
 * Piece, so a Piece can remove its entry in its destructor even after its WorkInFlight is gone.
 * begin adds an entry, setDeadline rewrites it, and the waiting functions read the latest deadline
 * with the allowance added.
 */
#include "platform/foundation/WorkInFlight.h"

#include "platform/foundation/MainLoop.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace qv {

namespace {

// The allowance as a steady_clock duration, so it can be added to a TimePoint.
constexpr auto kAnswerAllowance = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(WorkInFlight::kAnswerAllowanceSeconds));

}  // namespace

struct WorkInFlight::Piece::State {
  mutable std::mutex mutex;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, TimePoint> deadlines;  // by piece id
};

WorkInFlight::Piece::~Piece() {
  std::lock_guard lock(state_->mutex);
  state_->deadlines.erase(id_);
}

void WorkInFlight::Piece::setDeadline(TimePoint deadline) {
  std::lock_guard lock(state_->mutex);
  state_->deadlines[id_] = deadline;
}

WorkInFlight::WorkInFlight() : state_(std::make_shared<Piece::State>()) {}

WorkInFlight& WorkInFlight::shared() {
  // Allocated and never deleted, so no destruction order at process exit can leave it dangling.
  static auto* instance = new WorkInFlight();  // lives as long as the process
  return *instance;
}

std::shared_ptr<WorkInFlight::Piece> WorkInFlight::begin(TimePoint deadline) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->nextId++;
    state_->deadlines.emplace(id, deadline);
  }
  // The entry is made before the Piece exists; if allocating the Piece throws, the entry is taken
  // out again, or count() would include it for good.
  try {
    return std::shared_ptr<Piece>(new Piece(state_, id));
  } catch (...) {
    std::lock_guard lock(state_->mutex);
    state_->deadlines.erase(id);
    throw;
  }
}

std::size_t WorkInFlight::count() const {
  std::lock_guard lock(state_->mutex);
  return state_->deadlines.size();
}

std::optional<WorkInFlight::TimePoint> WorkInFlight::latestDeadline() const {
  std::lock_guard lock(state_->mutex);
  if (state_->deadlines.empty()) return std::nullopt;
  return std::max_element(state_->deadlines.begin(), state_->deadlines.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->second;
}

bool WorkInFlight::isAwaited() const {
  std::optional<TimePoint> latest = latestDeadline();
  return latest && std::chrono::steady_clock::now() < *latest + kAnswerAllowance;
}

bool WorkInFlight::awaitOn(MainLoop& loop) const {
  bool waited = false;
  // The loop sleeps between blocks, and each block may end a piece; a deadline moved later is read
  // again once the wait for the earlier one is over.
  while (std::optional<TimePoint> latest = latestDeadline()) {
    const double seconds =
        std::chrono::duration<double>(*latest + kAnswerAllowance - std::chrono::steady_clock::now()).count();
    // Once the latest deadline and its allowance have passed, nothing more is awaited, even while
    // pieces remain registered.
    if (seconds <= 0) break;
    waited = true;
    loop.runUntil([this] { return !isAwaited(); }, seconds);
  }
  return waited;
}

}  // namespace qv
