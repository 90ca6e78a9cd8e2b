#pragma once
// The quote requests the benchmarks time, as the web content sends them (the rate engine's bench and
// the host's bench time the same two).

#include "platform/foundation/Value.h"

namespace qv::bench {

inline Value person(int age, int insuranceClass, int waiver) {
  return Value{{"Age", age}, {"InsuranceClass", insuranceClass}, {"WaiverOfPremium", waiver}, {"ProductGroup", 2}};
}

inline Value product(int id, int units) { return Value{{"ProductID", id}, {"Units", units}}; }

// One person, one product, monthly, no riders.
inline Value singleQuote() {
  return Value{{"StateOfSale", "PA"},
               {"CountryCode", 1},
               {"PremiumMode", 12},
               {"ChildRiderUnits", 0},
               {"IncludeSpouse", 0},
               {"PrimaryPersonalInfo", person(35, 1, 0)},
               {"PrimaryProductInfo", Value::array({product(220, 100)})}};
}

// The demo page's quote: primary with two products, spouse with one, both waivers, a child rider.
inline Value householdQuote() {
  return Value{{"StateOfSale", "PA"},
               {"CountryCode", 1},
               {"PremiumMode", 12},
               {"ChildRiderUnits", 10},
               {"IncludeSpouse", 1},
               {"PrimaryPersonalInfo", person(35, 1, 1)},
               {"SpousePersonalInfo", person(33, 2, 1)},
               {"PrimaryProductInfo", Value::array({product(220, 150), product(210, 100)})},
               {"SpouseProductInfo", Value::array({product(215, 100)})}};
}

}  // namespace qv::bench
