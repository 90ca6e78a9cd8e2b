#pragma once
// Test helper: a written mail draft as Python's email package reads it (parse_eml.py), so the tests
// see the message the way a mail client does rather than the way our writer meant it.

#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace qv::test {

// The JSON parse_eml.py prints for `eml` (null, with a test failure, when it cannot run).
inline Value parseDraft(const std::filesystem::path& eml) {
  const std::string command =
      std::string("'") + QUORVEX_TEST_PYTHON + "' '" + QUORVEX_TEST_PARSE_EML + "' '" + eml.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return Value();
  }
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  Value parsed;
  if (!parseJSON(output, &parsed)) ADD_FAILURE() << "not JSON: " << output;
  return parsed;
}

}  // namespace qv::test
