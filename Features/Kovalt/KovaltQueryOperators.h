#pragma once
// The operators of a query part, in one table: for each, its name in code, the key a web page gives
// it, and the clause it builds. Everything that walks the operators reads this table:
//   - KovaltQueryPart keeps one list per row (and its builders add to a row's list);
//   - the SQL layer (KovaltQueryConditions) builds a part's clauses row by row, in the table's order;
//   - the bridge reads a page's query keys with forPageKey;
//   - a find's failure line names the lists of a part by their keys, in the table's order.
// So an operator is one row: its clause comes from its shape, never from a list written elsewhere.
//
// Constant data and pure functions; any thread.

#include "Features/Kovalt/KovaltConstants.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace qv {

// The operators, in the order of the table's rows.
enum class KovaltQueryOperator : std::uint8_t {
  LessThan,
  LessOrEqualThan,
  GreaterThan,
  GreaterOrEqualThan,
  Like,
  NotLike,
  RightLike,
  NotRightLike,
  LeftLike,
  NotLeftLike,
  Equal,
  NotEqual,
  Inside,
  NotInside,
  Between,
  NotBetween,
};

// The kinds of clause an entry {field: value} of a list becomes (the exact texts:
// KovaltQueryConditions.h).
enum class KovaltClauseForm : std::uint8_t {
  Comparison,  // column <symbol> ?, the value as given
  Like,        // column [NOT] LIKE ?, the value without its quotes, between the wildcards of likeMatch
  Equal,       // the whole column, or one value of its list, equal (or not) to the value without its quotes
  Inside,      // column [NOT] IN (?, ...), the value an array of values
  Between,     // column [NOT] BETWEEN ? AND ?, the value [low, high]
};

// Where a like's value may sit in the column, by the '%' wildcards put around it.
enum class KovaltLikeMatch : std::uint8_t {
  Contains,    // %value%
  BeginsWith,  // value%
  EndsWith,    // %value
};

// How one operator builds its clause.
struct KovaltClauseShape {
  KovaltClauseForm form;
  bool negated = false;                                   // every form but Comparison: the NOT form
  const char* symbol = nullptr;                           // Comparison only: "<", "<=", ">" or ">="
  KovaltLikeMatch likeMatch = KovaltLikeMatch::Contains;  // Like only

  // True for the forms that match the value's text (like and equal): their builders and clauses take
  // the value without its single quotes (KovaltValidator::getDatabaseSafeSearchField).
  constexpr bool matchesCleanedValue() const {
    return form == KovaltClauseForm::Like || form == KovaltClauseForm::Equal;
  }
};

// One row of the table.
struct KovaltQueryOperatorRow {
  KovaltQueryOperator op;
  const char* pageKey;  // the page's key of the list; also its name in a find's failure line
  KovaltClauseShape clause;
};

class KovaltQueryOperators {
 public:
  // Shorthands of the table's rows.
  using Form = KovaltClauseForm;
  using Match = KovaltLikeMatch;
  using Op = KovaltQueryOperator;

  // The table, in the order a part's clauses are built: row i is the operator whose value is i.
  static constexpr KovaltQueryOperatorRow kRows[] = {
      {Op::LessThan, KOV_ALT_KEY_FIND_LESS_THAN, {.form = Form::Comparison, .symbol = "<"}},
      {Op::LessOrEqualThan, KOV_ALT_KEY_FIND_LESS_OR_EQUAL_THAN, {.form = Form::Comparison, .symbol = "<="}},
      {Op::GreaterThan, KOV_ALT_KEY_FIND_GREATER_THAN, {.form = Form::Comparison, .symbol = ">"}},
      {Op::GreaterOrEqualThan, KOV_ALT_KEY_FIND_GREATER_OR_EQUAL_THAN, {.form = Form::Comparison, .symbol = ">="}},
      {Op::Like, KOV_ALT_KEY_FIND_LIKE, {.form = Form::Like, .likeMatch = Match::Contains}},
      {Op::NotLike, KOV_ALT_KEY_FIND_NOT_LIKE, {.form = Form::Like, .negated = true, .likeMatch = Match::Contains}},
      {Op::RightLike, KOV_ALT_KEY_FIND_RIGHT_LIKE, {.form = Form::Like, .likeMatch = Match::BeginsWith}},
      {Op::NotRightLike,
       KOV_ALT_KEY_FIND_NOT_RIGHT_LIKE,
       {.form = Form::Like, .negated = true, .likeMatch = Match::BeginsWith}},
      {Op::LeftLike, KOV_ALT_KEY_FIND_LEFT_LIKE, {.form = Form::Like, .likeMatch = Match::EndsWith}},
      {Op::NotLeftLike,
       KOV_ALT_KEY_FIND_NOT_LEFT_LIKE,
       {.form = Form::Like, .negated = true, .likeMatch = Match::EndsWith}},
      {Op::Equal, KOV_ALT_KEY_FIND_EQUAL, {.form = Form::Equal}},
      {Op::NotEqual, KOV_ALT_KEY_FIND_NOT_EQUAL, {.form = Form::Equal, .negated = true}},
      {Op::Inside, KOV_ALT_KEY_INSIDE, {.form = Form::Inside}},
      {Op::NotInside, KOV_ALT_KEY_NOT_INSIDE, {.form = Form::Inside, .negated = true}},
      {Op::Between, KOV_ALT_KEY_BETWEEN, {.form = Form::Between}},
      {Op::NotBetween, KOV_ALT_KEY_NOT_BETWEEN, {.form = Form::Between, .negated = true}},
  };
  static constexpr std::size_t kCount = std::size(kRows);

  // The row of `op`.
  static constexpr const KovaltQueryOperatorRow& row(KovaltQueryOperator op) {
    return kRows[static_cast<std::size_t>(op)];
  }

  // The row of the first page key that `key` contains (case-sensitive, so "greaterThanValue" names
  // greaterThan), trying the like family (the rows of form Like) before the others, each in the
  // table's order; null when it contains none. No page key contains another, so the order of trial
  // decides only for a key that holds two of them.
  static const KovaltQueryOperatorRow* forPageKey(std::string_view key);
};

}  // namespace qv
