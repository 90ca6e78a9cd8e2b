#pragma once
// Test helper: JSON-lines text parsed one value per line (a line that is not JSON fails the calling test
// and is left out). A file's text comes from FileText.h.

#include "platform/foundation/Value.h"
#include "tests/support/FileText.h"

#include <gtest/gtest.h>

#include <map>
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

// The "result" events of a host's JSON-lines output, by their callbackId (a later one of the same id
// replaces an earlier one). Lines that are not JSON are skipped: a host may write other lines too.
inline std::map<std::string, Value> resultsByCallbackId(const std::string& text) {
  std::map<std::string, Value> results;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const Value event = Value::parse(line, nullptr, false);
    if (event.is_object() && event.value("type", "") == "result" && event.contains("callbackId"))
      results[event["callbackId"].is_string() ? event["callbackId"].get<std::string>() : event["callbackId"].dump()] =
          event;
  }
  return results;
}

}  // namespace qv::test
