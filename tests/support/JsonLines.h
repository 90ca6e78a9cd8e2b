#pragma once
// Test helper: JSON-lines text parsed one value per line (a line that is not JSON fails the calling test
// and is left out). A file's text comes from FileText.h.

#include "platform/foundation/Value.h"
#include "tests/support/FileText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

inline std::vector<Value> parseJsonLines(const std::string& text) {
  std::vector<Value> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Value v;
    if (parseJSON(line, &v)) {
      values.push_back(std::move(v));
    } else {
      ADD_FAILURE() << "not a JSON line: " << line;
    }
  }
  return values;
}

}  // namespace qv::test
