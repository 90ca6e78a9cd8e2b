/*
 * Pairs successive arrivals of the same kind into round-trip times and reports the median of each
 * kind. Only arrivals from the first bare one through the last bare one count.
 */
#include "platform/host/desktop/RoundTripTiming.h"

#include <algorithm>
#include <iomanip>
#include <iterator>
#include <sstream>

namespace qv::desktop {

namespace {

// Callers pass only non-empty lists (medians checks). For example, {4,1,3,2} sorts to 1,2,3,4 with
// middle 2, giving (2+3)/2 = 2.5; {9,1,5} gives 5.
double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t middle = times.size() / 2;
  return times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

}  // namespace

void RoundTripTiming::note(bool bare, Clock::time_point at) { arrivals_.push_back({bare, at}); }

std::optional<RoundTripTiming::Medians> RoundTripTiming::medians() const {
  auto isBare = [](const Arrival& arrival) { return arrival.bare; };
  auto first = std::find_if(arrivals_.begin(), arrivals_.end(), isBare);
  // As a reverse iterator, last.base() is one past the last bare arrival, so the loop below ends
  // on that arrival.
  auto last = std::find_if(arrivals_.rbegin(), arrivals_.rend(), isBare);
  if (first == arrivals_.end()) return std::nullopt;
  std::vector<double> bridge;
  std::vector<double> bare;
  // Example, arrivals in ms: bridge 0, bare 10, bare 12, bridge 13, bridge 16, bare 17, bare 18,
  // bridge 30. The bare pairs give 2 and 1 and the bridge pair gives 3; mixed pairs and the
  // arrivals at 0 and 30 are skipped.
  for (auto it = std::next(first); it != last.base(); ++it) {
    auto previous = std::prev(it);
    if (it->bare != previous->bare) continue;
    (it->bare ? bare : bridge).push_back(std::chrono::duration<double, std::milli>(it->at - previous->at).count());
  }
  if (bridge.empty() || bare.empty()) return std::nullopt;
  return Medians{median(bridge), median(bare), bridge.size(), bare.size()};
}

std::optional<std::string> RoundTripTiming::report() const {
  std::optional<Medians> times = medians();
  if (!times) return std::nullopt;
  std::ostringstream line;
  // The ratio is bridge over bare, printed with two decimals; the times use three.
  line << std::fixed << std::setprecision(3) << "self-test: round trip " << times->bridge << " ms through the bridge, "
       << times->bare << " ms bare (" << std::setprecision(2) << times->bridge / times->bare << "x), medians of "
       << times->bridgeTrips << " and " << times->bareTrips;
  return line.str();
}

}  // namespace qv::desktop
