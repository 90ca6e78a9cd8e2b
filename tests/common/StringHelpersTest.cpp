/*
 * Checks nonNilString. An absent optional, an empty optional, a null pointer and a stored null all
 * give the empty string, and text comes back unchanged. A stored number or array is refused with
 * InvalidArgumentException, and the exact reason text is checked for the number.
 */
#include "common/StringHelpers.h"

#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::test {
namespace {

TEST(StringHelpers, NonNilStringGivesTheEmptyTextForAbsentOrEmpty) {
  EXPECT_EQ(nonNilString(std::nullopt), "");
  EXPECT_EQ(nonNilString(std::optional<std::string>("")), "");
  EXPECT_EQ(nonNilString(std::optional<std::string>("Ann")), "Ann");

  EXPECT_EQ(nonNilString(static_cast<const Value*>(nullptr)), "");
  const Value null(nullptr);
  EXPECT_EQ(nonNilString(&null), "");
  const Value text("Lee");
  EXPECT_EQ(nonNilString(&text), "Lee");
}

TEST(StringHelpers, NonNilStringRefusesAStoredValueThatIsNoText) {
  const Value number(5);
  try {
    nonNilString(&number);
    FAIL() << "no exception";
  } catch (const InvalidArgumentException& e) {
    EXPECT_EQ(e.reason(), "-[NSNumber length]: unrecognized selector sent to instance");
  }
  const Value array = Value::array({"a"});
  EXPECT_THROW(nonNilString(&array), InvalidArgumentException);
}

}  // namespace
}  // namespace qv::test
