#pragma once
// Self-test only: the round trip between the page and the app through the bridge, timed beside the least
// one the web view allows (a message handler that answers every message at once with what it got, read
// and answered as the bridge reads a request and answers it, with nothing of the app's in it). The host
// notes when each message comes, of either kind; the page makes its round trips in a row, in blocks of
// one kind beside blocks of the other. No GTK here.
//
// From the first message to the bare handler to the last one, the time from one message to the next of
// the same kind is one round trip of that kind as the page makes them: the page's turn, both crossings and
// the host's work. Their medians are compared, which a moment of load elsewhere on the machine does not
// move; the page's clock counts only whole milliseconds, the host's far finer. What comes before the first
// bare message or after the last one (the page's other checks) is not a round trip in a row, and neither
// is the time between two messages of different kinds.
//
// Threads: one at a time (the host's main thread).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv::desktop {

class RoundTripTiming {
 public:
  using Clock = std::chrono::steady_clock;

  // Notes that a message came at `at`: to the bare handler (`bare`) or through the bridge. Messages are
  // noted in the order they came.
  void note(bool bare, Clock::time_point at);

  struct Medians {
    double bridge = 0;  // milliseconds
    double bare = 0;    // milliseconds
    std::size_t bridgeTrips = 0;  // how many round trips each median is of
    std::size_t bareTrips = 0;
  };
  // The median round trip of each kind (of an even number, the mean of the middle two), or nullopt while
  // either kind has none.
  std::optional<Medians> medians() const;

  // The self-test's line about them, "self-test: round trip <bridge> ms through the bridge, <bare> ms bare
  // (<ratio>x), medians of <bridge trips> and <bare trips>" (without a line break), or nullopt while
  // either kind has no round trip.
  std::optional<std::string> report() const;

 private:
  struct Arrival {
    bool bare;
    Clock::time_point at;
  };
  std::vector<Arrival> arrivals_;
};

}  // namespace qv::desktop
