// Validation of premium-table requests and the unit limits.

#include "rateengine/RateEngineCalculator.h"
#include "rateengine/RateEngineInput.h"
#include "tests/rateengine/RateDatabaseFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace qv::test {
namespace {


// Fixture whose helpers build one request known to pass and run it through ValidateInput. Each
// case edits a fresh copy to make a single rule fail.
class ValidationTest : public RateDatabaseFixture {
 protected:
  // A valid request: PA (revision 3), monthly, primary 35, Pref, family term product 220 x 100 units.
  static Value baseRequest() {
    // The spouse data is present but ignored while IncludeSpouse is 0. The cases turn it on
    // through withSpouse.
    return Value{{"StateOfSale", "PA"},
                 {"CountryCode", 1},
                 {"PremiumMode", 12},
                 {"IncludeSpouse", 0},
                 {"PrimaryPersonalInfo", {{"Age", 35}, {"InsuranceClass", 1}, {"WaiverOfPremium", 0}, {"ProductGroup", 2}}},
                 {"SpousePersonalInfo", {{"Age", 33}, {"InsuranceClass", 2}, {"WaiverOfPremium", 0}, {"ProductGroup", 2}}},
                 {"PrimaryProductInfo", Value::array({Value{{"ProductID", 220}, {"Units", 100}}})},
                 {"SpouseProductInfo", Value::array({Value{{"ProductID", 215}, {"Units", 100}}})}};
  }
  // Parses the request and validates it inside inOperation. std::nullopt means valid, otherwise
  // the message of the first failing rule.
  std::optional<std::string> validate(const Value& request) const {
    return inOperation(
        [&] { return RateEngineCalculator().ValidateInput(RateEngineInput::initWithJSONDictionary(request)); });
  }
};

// Builds a product array from (id, units) pairs. For example, {{220, 25}, {210, 100}} gives two
// entries in that order.
Value productList(std::initializer_list<std::pair<int, int>> list) {
  Value array = Value::array();
  for (const auto& [id, units] : list) array.push_back(Value{{"ProductID", id}, {"Units", units}});
  return array;
}

// change edits a fresh base request. An unset expected value means the request must pass.
struct ValidationCase {
  const char* name;
  std::function<void(Value&)> change;
  std::optional<std::string> expected;
};

TEST_F(ValidationTest, RulesAnswerTheFirstFailingMessage) {
  // An unset message is what validate returns for a valid request.
  const std::optional<std::string> valid;
  const std::string primaryPerson = "Invalid PrimaryPersonalInfo input.";
  const std::string primaryProducts = "Invalid PrimaryProductInfo input.";
  const std::string spousePerson = "Invalid SpousePersonalInfo input.";
  const std::string spouseProducts = "Invalid SpouseProductInfo input.";
  // Returns a change that sets one PrimaryPersonalInfo field to an integer, for the one-field
  // boundary cases.
  const auto primary = [](const char* key, int value) {
    return [=](Value& r) { r["PrimaryPersonalInfo"][key] = value; };
  };
  // Sets IncludeSpouse to 1 before the wrapped change, so the spouse rules are checked at all.
  const auto withSpouse = [](std::function<void(Value&)> more) {
    return [=](Value& r) {
      r["IncludeSpouse"] = 1;
      more(r);
    };
  };
  // Boundaries covered: ages 18 and 70 pass while 17 and 71 fail; with waiver, 55 passes and 56
  // fails; classes 1 to 5 pass. Allowed product groups depend on the state's revision: PA at
  // revision 3 takes 1 or 2, NJ takes 3 but not 0, OH takes 0 but not 2, and TX took both 0 and 7.
  // NY refuses product 202. In WV the first primary product needs more than 25 units.
  const ValidationCase cases[] = {
      {"valid", [](Value&) {}, valid},
      {"no state", [](Value& r) { r.erase("StateOfSale"); }, "StateOfSale not found."},
      {"empty state", [](Value& r) { r["StateOfSale"] = ""; }, "StateOfSale not found."},
      {"unknown state", [](Value& r) { r["StateOfSale"] = "XX"; }, "Invalid StateOfSale input."},
      {"state no longer sold", [](Value& r) { r["StateOfSale"] = "MT"; }, "Invalid StateOfSale input."},
      {"state code in lower case", [](Value& r) { r["StateOfSale"] = "pa"; }, "Invalid StateOfSale input."},
      {"bad mode before bad age", [](Value& r) { r["PremiumMode"] = 3; r["PrimaryPersonalInfo"]["Age"] = 17; },
       "Invalid PremiumMode input."},
      {"quarterly", [](Value& r) { r["PremiumMode"] = 4; }, valid},
      {"no persons at all", [](Value& r) { r.erase("PrimaryPersonalInfo"); }, primaryPerson},
      {"age 17", primary("Age", 17), primaryPerson},
      {"age 18", primary("Age", 18), valid},
      {"age 70", primary("Age", 70), valid},
      {"age 71", primary("Age", 71), primaryPerson},
      {"age 55 with waiver", [](Value& r) { r["PrimaryPersonalInfo"]["Age"] = 55; r["PrimaryPersonalInfo"]["WaiverOfPremium"] = 1; },
       valid},
      {"age 56 with waiver", [](Value& r) { r["PrimaryPersonalInfo"]["Age"] = 56; r["PrimaryPersonalInfo"]["WaiverOfPremium"] = 1; },
       primaryPerson},
      {"age 56 without waiver", primary("Age", 56), valid},
      {"class 0", primary("InsuranceClass", 0), primaryPerson},
      {"class 5", primary("InsuranceClass", 5), valid},
      {"class 6", primary("InsuranceClass", 6), primaryPerson},
      {"revision 3, group 0", primary("ProductGroup", 0), primaryPerson},
      {"revision 3, group 3", primary("ProductGroup", 3), primaryPerson},
      {"revision 3, group 1", [](Value& r) { r["PrimaryPersonalInfo"]["ProductGroup"] = 1; r["PrimaryProductInfo"] = productList({{150, 150}}); },
       valid},
      {"revision 2, group 3", [](Value& r) { r["StateOfSale"] = "NJ"; r["PrimaryPersonalInfo"]["ProductGroup"] = 3; }, valid},
      {"revision 2, group 0", [](Value& r) { r["StateOfSale"] = "NJ"; r["PrimaryPersonalInfo"]["ProductGroup"] = 0; },
       primaryPerson},
      {"revision 1, group 0", [](Value& r) { r["StateOfSale"] = "OH"; r["PrimaryPersonalInfo"]["ProductGroup"] = 0; }, valid},
      {"revision 1, group 2", [](Value& r) { r["StateOfSale"] = "OH"; }, primaryPerson},
      {"revision 5, group 0", [](Value& r) { r["StateOfSale"] = "TX"; r["PrimaryPersonalInfo"]["ProductGroup"] = 0; }, valid},
      {"revision 5, group 7", [](Value& r) { r["StateOfSale"] = "TX"; r["PrimaryPersonalInfo"]["ProductGroup"] = 7; }, valid},
      {"no primary product", [](Value& r) { r["PrimaryProductInfo"] = Value::array(); }, "PrimaryProductInfo not found."},
      {"only dropped products", [](Value& r) { r["PrimaryProductInfo"] = productList({{220, 0}}); },
       "PrimaryProductInfo not found."},
      {"NY product 202", [](Value& r) { r["StateOfSale"] = "NY"; r["PrimaryProductInfo"] = productList({{220, 50}, {202, 50}}); },
       primaryProducts},
      {"NY product 220", [](Value& r) { r["StateOfSale"] = "NY"; }, valid},
      {"product 202 elsewhere", [](Value& r) { r["PrimaryProductInfo"] = productList({{202, 100}}); }, valid},
      {"WV first product of 25", [](Value& r) { r["StateOfSale"] = "WV"; r["PrimaryProductInfo"] = productList({{220, 25}, {210, 100}}); },
       primaryProducts},
      {"WV first product of 26", [](Value& r) { r["StateOfSale"] = "WV"; r["PrimaryProductInfo"] = productList({{220, 26}, {210, 100}}); },
       valid},
      {"WV later product of 20", [](Value& r) { r["StateOfSale"] = "WV"; r["PrimaryProductInfo"] = productList({{220, 100}, {210, 20}}); },
       valid},
      {"primary above the maximum", [](Value& r) { r["PrimaryProductInfo"] = productList({{220, 200}, {210, 51}}); },
       primaryProducts},
      {"spouse age 0", withSpouse([](Value& r) { r["SpousePersonalInfo"]["Age"] = 0; }), spousePerson},
      {"spouse class 6", withSpouse([](Value& r) { r["SpousePersonalInfo"]["InsuranceClass"] = 6; }), spousePerson},
      {"spouse group 0", withSpouse([](Value& r) { r["SpousePersonalInfo"]["ProductGroup"] = 0; }), spousePerson},
      {"spouse without products", withSpouse([](Value& r) { r["SpouseProductInfo"] = Value::array(); }),
       "SpouseProductInfo not found."},
      {"spouse NY product", withSpouse([](Value& r) { r["StateOfSale"] = "NY"; r["SpouseProductInfo"] = productList({{202, 100}}); }),
       spouseProducts},
      {"spouse above the maximum", withSpouse([](Value& r) { r["SpouseProductInfo"] = productList({{215, 251}}); }), spouseProducts},
      {"spouse in WV has no first-product rule",
       withSpouse([](Value& r) { r["StateOfSale"] = "WV"; r["SpouseProductInfo"] = productList({{215, 20}, {210, 100}}); }), valid},
      {"spouse included and valid", withSpouse([](Value&) {}), valid},
      // When several rules fail, the first in rule order answers.
      {"unknown state before bad mode", [](Value& r) { r["StateOfSale"] = "XX"; r["PremiumMode"] = 3; },
       "Invalid StateOfSale input."},
      {"primary person before missing products",
       [](Value& r) { r["PrimaryPersonalInfo"]["Age"] = 17; r["PrimaryProductInfo"] = Value::array(); }, primaryPerson},
      {"primary products before the spouse",
       withSpouse([](Value& r) { r["PrimaryProductInfo"] = productList({{220, 251}}); r["SpousePersonalInfo"]["Age"] = 0; }),
       primaryProducts},
      {"spouse person before missing spouse products",
       withSpouse([](Value& r) { r["SpousePersonalInfo"]["Age"] = 71; r["SpouseProductInfo"] = Value::array(); }),
       spousePerson},
      {"IncludeSpouse 2 skips the spouse", [](Value& r) { r["IncludeSpouse"] = 2; r["SpousePersonalInfo"]["Age"] = 0; }, valid},
  };
  // Every case starts from a new base request, so changes never carry over between cases.
  for (const ValidationCase& c : cases) {
    Value request = baseRequest();
    c.change(request);
    EXPECT_EQ(validate(request), c.expected) << c.name;
  }
}

TEST_F(ValidationTest, StatesOnTodaysBoundary) {
  // State ZT ends today and ZY ended yesterday. A state stays valid through its end date and is
  // refused after it, measured by the local date.
  execute("INSERT INTO QQ_State VALUES ('ZT', '2000-01-01', '" + localDate(0) + "', 3, 1, 1),"
          " ('ZY', '2000-01-01', '" + localDate(-1) + "', 3, 1, 1);");
  Value request = baseRequest();
  request["StateOfSale"] = "ZT";
  EXPECT_EQ(validate(request), std::nullopt);
  request["StateOfSale"] = "ZY";
  EXPECT_EQ(validate(request), "Invalid StateOfSale input.");
}

// Without the database the state lookup finds nothing. Validation stops at the first rule, so
// every request gets the state message.
TEST_F(ValidationTest, EveryRequestFailsOnTheStateWithoutADatabase) {
  removeDatabase();
  EXPECT_EQ(validate(baseRequest()), "Invalid StateOfSale input.");
}

// The fields follow CheckMinAndMax's arguments apart from the person label. An empty expected
// string means the units are within limits.
struct LimitCase {
  std::int32_t group;
  std::int64_t age;
  std::int64_t units;
  std::int32_t country;
  std::int32_t insuranceClass;
  std::int32_t revision;
  const char* expected;
};

TEST_F(ValidationTest, UnitLimits) {
  // Group 1 minimums depend on age and class: 100 at age 46 for class 2, 150 at 45 for class 2,
  // and at 60, 150 for classes 1 and 4 and 50 for class 3. It has no maximum. Group 2 maximums
  // shrink with age and rise at revision 5, for example 200 at age 46 on revision 3 against 250 on
  // revision 5.
  const LimitCase cases[] = {
      // revision 5, Select: at least 150 units in any product group
      {0, 35, 149, 1, 5, 5, "Total number of units for the Primary must be at least 150 Units."},
      {0, 35, 150, 1, 5, 5, ""},
      {2, 35, 100, 1, 5, 5, "Total number of units for the Primary must be at least 150 Units."},
      {0, 35, 149, 1, 5, 3, ""},
      // groups 0 and 3 have no other limits
      {0, 35, 1, 1, 1, 3, ""},
      {3, 35, 100000, 1, 2, 2, ""},
      // group 1: minimums only
      {1, 46, 99, 1, 2, 3, "Total number of units for the Primary must be at least 100 Units."},
      {1, 46, 100, 1, 2, 3, ""},
      {1, 60, 149, 1, 4, 3, "Total number of units for the Primary must be at least 150 Units."},
      {1, 60, 149, 1, 1, 3, "Total number of units for the Primary must be at least 150 Units."},
      {1, 60, 50, 1, 2, 3, ""},
      {1, 60, 49, 1, 3, 3, "Total number of units for the Primary must be at least 50 Units."},
      {1, 45, 149, 1, 2, 3, "Total number of units for the Primary must be at least 150 Units."},
      {1, 45, 1000000, 1, 2, 3, ""},
      // group 2: at least 15, at most by age, country and revision
      {2, 35, 14, 1, 1, 3, "Primary must have at least 15 Units."},
      {2, 35, 15, 1, 1, 3, ""},
      {2, 40, 300, 2, 1, 3, ""},
      {2, 40, 301, 2, 1, 3, "Total number of units for the Primary can not exceed 300 Units."},
      {2, 41, 250, 2, 1, 3, ""},
      {2, 41, 251, 2, 1, 3, "Total number of units for the Primary can not exceed 250 Units."},
      {2, 45, 300, 1, 1, 5, ""},
      {2, 46, 201, 1, 1, 3, "Total number of units for the Primary can not exceed 200 Units."},
      {2, 46, 251, 1, 1, 5, "Total number of units for the Primary can not exceed 250 Units."},
      {2, 51, 101, 1, 1, 3, "Total number of units for the Primary can not exceed 100 Units."},
      {2, 51, 151, 1, 1, 5, "Total number of units for the Primary can not exceed 150 Units."},
      {2, 51, 150, 1, 1, 5, ""},
  };
  for (const LimitCase& c : cases) {
    // Every row uses the label "Primary", which the messages embed, so the expected text names the
    // Primary.
    EXPECT_EQ(RateEngineCalculator().CheckMinAndMax(c.group, c.age, c.units, "Primary", c.country, c.insuranceClass,
                                                    c.revision),
              c.expected)
        << "group " << c.group << " age " << c.age << " units " << c.units << " class " << c.insuranceClass
        << " revision " << c.revision;
  }
  // The label changes only the person's name in the message. Group 2's minimum and group 1's
  // minimum are worded differently.
  EXPECT_EQ(RateEngineCalculator().CheckMinAndMax(2, 30, 10, "Spouse", 1, 1, 3), "Spouse must have at least 15 Units.");
  EXPECT_EQ(RateEngineCalculator().CheckMinAndMax(1, 30, 10, "Spouse", 1, 1, 3),
            "Total number of units for the Spouse must be at least 150 Units.");
}

}  // namespace
}  // namespace qv::test
