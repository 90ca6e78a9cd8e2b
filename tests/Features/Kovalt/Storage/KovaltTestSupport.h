#pragma once
// The SQL layer's files in a test environment of the test's own, so each store file lives in a
// temporary folder, and helpers for reading what the layer answers.

#include "Features/Kovalt/Storage/KovaltSQLLite.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// A TestEnvironment's app home, seen from the SQL layer: options() point a KovaltSQLLite or a
// KovaltDatabaseManager at its Documents folder and its manual clock (clock()).
class StoreHome {
 public:
  const std::filesystem::path& path() const { return env.home(); }
  std::filesystem::path storeFolder() const { return env.documents() / "hrkovalt"; }
  std::filesystem::path storeFile(const std::string& user) const { return storeFolder() / (user + ".sqlite"); }
  KovaltDatabaseManager::Options options() const {
    KovaltDatabaseManager::Options options;
    options.documentsFolder = env.documents();
    options.clock = env.clockPointer();
    return options;
  }
  ManualClock& clock() const { return env.clock(); }

  TestEnvironment env;
};

inline const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline const std::string kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// The text held by a bytes value of a result row.
inline std::string bytesText(const Value& v) {
  if (!v.is_binary()) return std::string();
  const auto& b = v.get_binary();
  return std::string(b.begin(), b.end());
}

// A query part made by the given builder calls.
inline KovaltQueryPart part(const std::function<void(KovaltQueryPart&)>& build) {
  KovaltQueryPart p;
  build(p);
  return p;
}

// The _id of each row a find answers, in order; nullopt when the find fails.
inline std::optional<std::vector<int>> foundIds(KovaltSQLLite& sql, const std::string& collection,
                                                const std::vector<KovaltQueryPart>& parts,
                                                const KovaltQueryOptions* options) {
  auto rows = sql.findWithQueryParts(parts, collection, options);
  if (!rows) return std::nullopt;
  std::vector<int> out;
  for (const auto& row : *rows) out.push_back(row["_id"].get<int>());
  return out;
}

}  // namespace qv::test
