// The self-test's round-trip figures: which gaps between the messages the host saw count as round trips,
// and the medians it reports beside each other.

#include "platform/host/desktop/RoundTripTiming.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qv::test {
namespace {

using desktop::RoundTripTiming;

// One message the host saw: whether it came bare or through the bridge, and when it arrived.
struct Message {
  bool bare;
  double ms;  // when it came, from the start of the run
};

// Feeds the messages in order to a fresh timing, each stamped at the clock's zero point plus its
// milliseconds, so only the differences between the stamps matter.
RoundTripTiming timed(const std::vector<Message>& messages) {
  const RoundTripTiming::Clock::time_point start{};
  RoundTripTiming timing;
  for (const Message& message : messages) {
    timing.note(message.bare,
                start + std::chrono::duration_cast<RoundTripTiming::Clock::duration>(
                            std::chrono::duration<double, std::milli>(message.ms)));
  }
  return timing;
}

constexpr bool kBare = true;
constexpr bool kBridge = false;

TEST(RoundTripTiming, CountsOnlyTheGapsBetweenMessagesOfOneKindWhileThePageTimesThem) {
  struct Case {
    const char* what;
    std::vector<Message> messages;
    std::optional<RoundTripTiming::Medians> expected;
  };
  // A gap counts only when two neighbouring messages are of the same kind and both lie between the
  // first and the last bare message. There are medians only when each kind has at least one such
  // gap. In the side-by-side case, the bare gaps are 0.5, 0.5 and 0.25, giving a median of 0.5
  // over 3 trips. The bridge gaps are 2 and 2, giving 2 over 2.
  const Case cases[] = {
      {"nothing came", {}, std::nullopt},
      {"no bare message: the page timed nothing", {{kBridge, 0}, {kBridge, 1}, {kBridge, 2}}, std::nullopt},
      {"bare round trips only", {{kBare, 0}, {kBare, 1}, {kBare, 2}}, std::nullopt},
      {"bridge messages only before and after the bare ones are not in the row",
       {{kBridge, 0}, {kBridge, 1}, {kBare, 5}, {kBare, 6}, {kBridge, 9}, {kBridge, 10}},
       std::nullopt},
      {"blocks side by side: the gap from one block to the next is no round trip",
       {{kBridge, 0}, {kBridge, 40},                           // the page's other checks
        {kBare, 100}, {kBare, 100.5}, {kBare, 101},            // 0.5, 0.5
        {kBridge, 102}, {kBridge, 104}, {kBridge, 106},        // 2, 2
        {kBare, 107}, {kBare, 107.25},                         // 0.25
        {kBridge, 150}, {kBridge, 300}},                       // after the last bare one: the verdict
       RoundTripTiming::Medians{2, 0.5, 2, 3}},
      {"an even number of round trips: the mean of the middle two",
       {{kBare, 0}, {kBare, 1}, {kBare, 3}, {kBridge, 4}, {kBridge, 5}, {kBridge, 8}, {kBridge, 14}, {kBridge, 24},
        {kBare, 30}, {kBare, 34}, {kBare, 39}},
       // bare: 1, 2, 4, 5; bridge: 1, 3, 6, 10
       RoundTripTiming::Medians{4.5, 3, 4, 4}},
      {"one slow round trip does not move the median",
       {{kBare, 0}, {kBare, 1}, {kBare, 2}, {kBridge, 3}, {kBridge, 5}, {kBridge, 507}, {kBridge, 509},
        {kBare, 510}, {kBare, 511}},
       RoundTripTiming::Medians{2, 1, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<RoundTripTiming::Medians> medians = timed(c.messages).medians();
    ASSERT_EQ(medians.has_value(), c.expected.has_value());
    // The counts of missing and present medians already matched, so a missing one leaves nothing
    // else to compare.
    if (!medians) continue;
    EXPECT_NEAR(medians->bridge, c.expected->bridge, 1e-6);
    EXPECT_NEAR(medians->bare, c.expected->bare, 1e-6);
    EXPECT_EQ(medians->bridgeTrips, c.expected->bridgeTrips);
    EXPECT_EQ(medians->bareTrips, c.expected->bareTrips);
  }
}

TEST(RoundTripTiming, ReportsBothMediansAndHowFarApartTheyAre) {
  // Traced: bare 0 to 0.5 gives 0.5 and bridge 1 to 3 gives 2, while the lone bare message at 4
  // adds no gap. 2 divided by 0.5 is the 4.00x, each median taken over one trip.
  EXPECT_EQ(timed({{kBare, 0}, {kBare, 0.5}, {kBridge, 1}, {kBridge, 3}, {kBare, 4}}).report(),
            "self-test: round trip 2.000 ms through the bridge, 0.500 ms bare (4.00x), medians of 1 and 1");
  // Bare gaps alone give no medians, so there is no report line.
  EXPECT_EQ(timed({{kBare, 0}, {kBare, 1}}).report(), std::nullopt);
}

}  // namespace
}  // namespace qv::test
