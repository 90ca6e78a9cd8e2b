#pragma once
// Shared set-up of the document plug-in tests: a temporary Documents folder, the real client (libcurl)
// with no server configured, and reading back what a folder holds.

#include "platform/client/ClientConfiguration.h"
#include "platform/client/CurlTransport.h"
#include "platform/client/ResourceClient.h"
#include "platform/shell/PluginResult.h"
#include "tests/support/FileText.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv::test {

// The real client without a server: absolute URLs only, a short time-out so a stuck test fails.
inline std::shared_ptr<ResourceClient> documentClient() {
  ClientConfiguration configuration;
  configuration.timeout = std::chrono::seconds(5);
  return std::make_shared<ResourceClient>(std::move(configuration), std::make_shared<CurlTransport>());
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The names in `folder`.
inline std::set<std::string> folderNames(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Exactly one answer, with `status` and the text `message`.
inline void expectOneAnswer(const std::vector<PluginResult>& answers, CommandStatus status,
                            const std::string& message) {
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status(), status);
  EXPECT_EQ(answers[0].message(), Value(message));
}

}  // namespace qv::test
