#pragma once
// Pieces of statement text shared by the SQL layer and the query condition builder. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>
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

// n parameters: "?, ?, ..." ("" for none).
inline std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

}  // namespace qv::kovalt_sql_text
