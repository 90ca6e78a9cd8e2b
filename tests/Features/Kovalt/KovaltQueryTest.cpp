/*
 * Checks the query builders. A new part holds no operator lists until a list accessor makes one.
 * Each builder appends a one-field object to its own list and strips single quotes from some of
 * its inputs. A page key maps to the first operator row whose key it contains, and options
 * describe themselves with (null) for every unset member.
 */
#include "Features/Kovalt/KovaltQueryOperators.h"
#include "Features/Kovalt/KovaltQueryOptions.h"
#include "Features/Kovalt/KovaltQueryPart.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

TEST(KovaltQueryPart, NewPartHasNoLists) {
  KovaltQueryPart part;
  EXPECT_TRUE(part._ids().is_null());
  EXPECT_TRUE(part._equal().is_null());
  EXPECT_TRUE(part._notBetween().is_null());
  // idsList() makes the list on demand, so _ids() reads as an array afterwards.
  EXPECT_TRUE(part.idsList().is_array());
  EXPECT_TRUE(part._ids().is_array());
}

TEST(KovaltQueryPart, BuildersCleanWhatTheyShould) {
  KovaltQueryPart part;
  part.searchFieldLike("o'name", "it's");
  part.searchFieldLessThan("a'b", "it's");
  part.searchFieldInsideValues("a'b", Value::array({1, 2}));
  part.searchFieldBetweenAnd("f", 10, 5);
  part.searchFieldEqual("f", "x");
  part.searchFieldEqual("f", "y");
  part.searchFieldNotEqual("f", "it's");
  // Each builder strips quotes its own way: like strips both field and value ("o'name" to "oname",
  // "it's" to "its"), lessThan and inside strip only the field, notEqual only the value, and equal
  // neither.
  EXPECT_EQ(part._like(), Value::array({{{"oname", "its"}}}));
  EXPECT_EQ(part._lessThan(), Value::array({{{"ab", "it's"}}}));
  EXPECT_EQ(part._inside(), Value::array({{{"ab", Value::array({1, 2})}}}));
  // Between keeps its bounds as given, 10 then 5, without ordering them, and equal appends a
  // second entry for the same field rather than replacing the first.
  EXPECT_EQ(part._between(), Value::array({{{"f", Value::array({10, 5})}}}));
  EXPECT_EQ(part._equal(), Value::array({{{"f", "x"}}, {{"f", "y"}}}));
  EXPECT_EQ(part._notEqual(), Value::array({{{"f", "its"}}}));
}

// A page's query key names the first operator whose key it holds, case-sensitive: the like family
// is tried first, then the others, each in the table's order.
TEST(KovaltQueryOperators, APageKeyNamesTheFirstOperatorItHolds) {
  struct Case {
    const char* key;
    const char* named;  // the page key of the operator it names; null: none
  };
  const Case cases[] = {
      {"greaterThanValue", "greaterThan"},
      {"the notBetween", "notBetween"},
      {"greaterThan like", "like"},
      {"equal notLeftLike", "notLeftLike"},
      {"leftLike like", "like"},
      {"notEqual lessThan", "lessThan"},
      {"between inside", "inside"},
      {"Like", nullptr},
      {"less than", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const KovaltQueryOperatorRow* row = KovaltQueryOperators::forPageKey(c.key);
    // row is null when no operator matches, and EXPECT_STREQ treats two nulls as equal.
    EXPECT_STREQ(row ? row->pageKey : nullptr, c.named);
  }
}

TEST(KovaltQueryOptions, Description) {
  KovaltQueryOptions options;
  // Unset members print as (null); setting only the limit leaves the offset printed as (null).
  EXPECT_EQ(options.description(), "[KovaltQueryOptions: sort=(null) filter=(null), limit=(null), offset=(null)]");
  options.sortBySearchFieldAscending("o'k");
  options.setLimit(10);
  EXPECT_EQ(options._sort(), Value::array({{{"o'k", "ASC"}}}));
  EXPECT_NE(options.description().find("limit=10, offset=(null)]"), std::string::npos);
}

}  // namespace
}  // namespace qv::test
