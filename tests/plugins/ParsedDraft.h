#pragma once
// Test helpers: written mail drafts as Python's email package reads them (parse_eml.py), and the
// Drafts folder as Python's mailbox module opens it (read_maildir.py), so the tests see the drafts the
// way mail tools do rather than the way our writer meant them.

#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace qv::test {

// The JSON that `script` prints for `argument` (null, with a test failure, when it cannot run).
inline Value pythonJson(const char* script, const std::filesystem::path& argument) {
  const std::string command = std::string("'") + QUORVEX_TEST_PYTHON + "' '" + script + "' '" + argument.string() + "'";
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

// The JSON parse_eml.py prints for `eml`.
inline Value parseDraft(const std::filesystem::path& eml) { return pythonJson(QUORVEX_TEST_PARSE_EML, eml); }

// The JSON read_maildir.py prints for the Maildir `folder`: its messages sorted by subject.
inline Value readMaildir(const std::filesystem::path& folder) { return pythonJson(QUORVEX_TEST_READ_MAILDIR, folder); }

}  // namespace qv::test
