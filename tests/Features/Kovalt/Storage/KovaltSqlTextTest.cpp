#include "Features/Kovalt/Storage/KovaltSqlText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {
namespace {

using kovalt_sql_text::join;
using kovalt_sql_text::joinGrouped;
using kovalt_sql_text::kGroupWidth;

std::vector<std::string> numbered(std::size_t n) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < n; ++i) pieces.push_back("p" + std::to_string(i));
  return pieces;
}

// What the engine's depth bound sees in a grouped text: the longest run of pieces side by side at
// one level of parentheses, and how many levels there are. Also gives back the pieces in order.
struct Shape {
  std::size_t longestRun = 0;
  std::size_t levels = 0;
  std::vector<std::string> pieces;
};

Shape shapeOf(const std::string& text, const std::string& sep) {
  Shape shape;
  std::vector<std::size_t> runs(1, 1);  // pieces so far at each open level
  std::string piece;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '(') {
      runs.push_back(1);
      shape.levels = std::max(shape.levels, runs.size() - 1);
      ++i;
    } else if (text[i] == ')') {
      shape.longestRun = std::max(shape.longestRun, runs.back());
      runs.pop_back();
      ++i;
    } else if (text.compare(i, sep.size(), sep) == 0) {
      shape.pieces.push_back(std::exchange(piece, {}));
      ++runs.back();
      i += sep.size();
    } else {
      piece += text[i++];
    }
  }
  shape.pieces.push_back(piece);
  shape.longestRun = std::max(shape.longestRun, runs.back());
  return shape;
}

// However many pieces, no run holds more than kGroupWidth of them and a few levels hold them all,
// in their order; up to kGroupWidth pieces the text is a plain join.
TEST(KovaltSqlText, JoinGroupedKeepsEveryRunShort) {
  struct Case {
    std::size_t pieces;
    std::size_t levels;
  };
  const Case cases[] = {{1, 0}, {2, 0}, {kGroupWidth, 0}, {kGroupWidth + 1, 1}, {kGroupWidth * kGroupWidth, 1},
                        {kGroupWidth * kGroupWidth + 1, 2}, {100000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces);
    const auto pieces = numbered(c.pieces);
    const std::string text = joinGrouped(pieces, " OR ");
    const Shape shape = shapeOf(text, " OR ");
    EXPECT_EQ(shape.pieces, pieces);
    EXPECT_LE(shape.longestRun, kGroupWidth);
    EXPECT_EQ(shape.levels, c.levels);
    if (c.pieces <= kGroupWidth) {
      EXPECT_EQ(text, join(pieces, " OR "));
    }
  }
  EXPECT_EQ(joinGrouped({}, " AND "), "");
  // One piece past a run: the first run whole, the last piece a run of its own.
  EXPECT_EQ(joinGrouped(numbered(kGroupWidth + 1), " AND "),
            "(" + join(numbered(kGroupWidth), " AND ") + ") AND (p" + std::to_string(kGroupWidth) + ")");
}

}  // namespace
}  // namespace qv::test
