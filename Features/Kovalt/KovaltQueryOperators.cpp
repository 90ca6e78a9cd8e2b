#include "Features/Kovalt/KovaltQueryOperators.h"

namespace qv {

namespace {

using Rows = KovaltQueryOperators;

constexpr bool rowsFollowTheEnum() {
  for (std::size_t i = 0; i < Rows::kCount; ++i)
    if (static_cast<std::size_t>(Rows::kRows[i].op) != i) return false;
  return true;
}

constexpr bool noPageKeyHoldsAnother() {
  for (const auto& a : Rows::kRows)
    for (const auto& b : Rows::kRows)
      if (&a != &b && std::string_view(a.pageKey).find(b.pageKey) != std::string_view::npos) return false;
  return true;
}

static_assert(rowsFollowTheEnum(), "row i of the table must be the operator whose value is i");
// NotBetween is the last operator.
static_assert(static_cast<std::size_t>(KovaltQueryOperator::NotBetween) + 1 == Rows::kCount,
              "every operator needs its row");
// Otherwise a page's key naming one operator would set the other one's list.
static_assert(noPageKeyHoldsAnother(), "no page key may hold another");

}  // namespace

const KovaltQueryOperatorRow* KovaltQueryOperators::forPageKey(std::string_view key) {
  for (const bool likeFamily : {true, false})
    for (const auto& candidate : kRows)
      if ((candidate.clause.form == KovaltClauseForm::Like) == likeFamily &&
          key.find(candidate.pageKey) != std::string_view::npos)
        return &candidate;
  return nullptr;
}

}  // namespace qv
