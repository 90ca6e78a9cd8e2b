#include "Features/Kovalt/KovaltQueryOperators.h"

namespace qv {

namespace {

using Rows = KovaltQueryOperators;

constexpr bool rowsFollowTheEnum() {
  for (std::size_t i = 0; i < Rows::kCount; ++i)
    if (static_cast<std::size_t>(Rows::kRows[i].op) != i) return false;
  return true;
}

// Compared a character at a time: the library's search compares its argument with null, which a compiler
// instrumenting for undefined behaviour no longer takes as a constant expression.
constexpr bool holds(const char* text, const char* part) {
  for (std::size_t start = 0; text[start] != '\0'; ++start) {
    std::size_t i = 0;
    while (part[i] != '\0' && text[start + i] == part[i]) ++i;
    if (part[i] == '\0') return true;
  }
  return false;
}

constexpr bool noPageKeyHoldsAnother() {
  for (std::size_t a = 0; a < Rows::kCount; ++a)
    for (std::size_t b = 0; b < Rows::kCount; ++b)
      if (a != b && holds(Rows::kRows[a].pageKey, Rows::kRows[b].pageKey)) return false;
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
