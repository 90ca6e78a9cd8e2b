#pragma once
// Test helper: a file's whole text, and JSON-lines text parsed one value per line (a line that is not
// JSON fails the calling test and is left out).

#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

// The file's text; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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
