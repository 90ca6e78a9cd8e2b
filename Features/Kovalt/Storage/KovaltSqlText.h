#pragma once
// Pieces of statement text shared by the SQL layer and the query condition builder. Pure; any thread.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::kovalt_sql_text {

// The pieces with `sep` between them ("" for none).
inline std::string join(const std::vector<std::string>& pieces, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += sep;
    out += pieces[i];
  }
  return out;
}

// The most pieces joinGrouped() puts side by side in one run.
inline constexpr std::size_t kGroupWidth = 64;

// The pieces with `sep` between them, like join(), for a `sep` whose meaning does not depend on
// grouping (" OR ", " AND "). The engine reads "a OR b OR c ..." as a chain as deep as it is long and
// refuses a condition deeper than 1,000, so beyond kGroupWidth pieces each run of kGroupWidth goes
// between parentheses and the runs are joined the same way, level by level: the depth is at most
// kGroupWidth per level, and three levels hold 262,144 pieces. Up to kGroupWidth pieces the text is
// join()'s.
inline std::string joinGrouped(std::vector<std::string> pieces, std::string_view sep) {
  while (pieces.size() > kGroupWidth) {
    std::vector<std::string> runs;
    runs.reserve((pieces.size() + kGroupWidth - 1) / kGroupWidth);
    for (std::size_t first = 0; first < pieces.size(); first += kGroupWidth) {
      const std::size_t end = std::min(pieces.size(), first + kGroupWidth);
      std::string run = "(";
      for (std::size_t i = first; i < end; ++i) {
        if (i > first) run += sep;
        run += pieces[i];
      }
      run += ")";
      runs.push_back(std::move(run));
    }
    pieces = std::move(runs);
  }
  return join(pieces, sep);
}

// n parameters: "?, ?, ..." ("" for none).
inline std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

}  // namespace qv::kovalt_sql_text
