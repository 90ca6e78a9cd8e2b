#pragma once
// A document store of the test's own: the store's environment of a TestEnvironment (keychain, user
// defaults, manual clock and Documents folder in a temporary app home), given to a Kovalt through
// its environment record (no process-wide setting changes).

#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltCollection.h"
#include "Features/Kovalt/KovaltEnvironment.h"
#include "Features/Kovalt/KovaltOpenOptions.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/FileKeychain.h"
#include "tests/support/ForwardingKeychain.h"
#include "tests/support/TestEnvironment.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace qv::test {

class StoreWorld {
 public:
  StoreWorld() { env.clock().set(Date::fromUnix(1'700'000'000)); }

  KovaltEnvironment environment(std::shared_ptr<Keychain> otherKeychain = nullptr) const {
    KovaltEnvironment environment = env.kovalt();
    if (otherKeychain) environment.keychain = std::move(otherKeychain);
    return environment;
  }
  // A facade on this world; a second one on the same world plays a later process.
  std::unique_ptr<Kovalt> facade(std::shared_ptr<Keychain> otherKeychain = nullptr) const {
    return std::make_unique<Kovalt>(environment(std::move(otherKeychain)));
  }

  std::filesystem::path documents() const { return env.documents(); }
  std::filesystem::path storeFolder() const { return documents() / "hrkovalt"; }
  std::filesystem::path storeFile(const std::string& user) const { return storeFolder() / (user + ".sqlite"); }

  // The "<user>.sqlite" files in the store folder.
  std::set<std::string> storeFiles() const {
    std::set<std::string> names;
    std::error_code code;
    for (const auto& entry : std::filesystem::directory_iterator(storeFolder(), code))
      if (entry.path().extension() == ".sqlite") names.insert(entry.path().filename().string());
    return names;
  }

  TestEnvironment env;
  const std::shared_ptr<FileKeychain> keychain = env.keychainPointer();
  const std::shared_ptr<UserDefaults> defaults = env.defaultsPointer();
  const std::shared_ptr<ManualClock> clock = env.clockPointer();
};

// Counts every keychain call, so a test can tell that none was made.
class CountingKeychain final : public ForwardingKeychain {
 public:
  using ForwardingKeychain::ForwardingKeychain;
  OSStatus copyMatching(const Value& q, Value* r) override { return ++calls, ForwardingKeychain::copyMatching(q, r); }
  OSStatus add(const Value& a, Value* r) override { return ++calls, ForwardingKeychain::add(a, r); }
  OSStatus update(const Value& q, const Value& a) override { return ++calls, ForwardingKeychain::update(q, a); }
  OSStatus remove(const Value& q) override { return ++calls, ForwardingKeychain::remove(q); }
  std::atomic<int> calls{0};
};

// A collection with one search field; "name:field" names the field, else it is "name".
inline std::shared_ptr<KovaltCollection> makeCollection(const std::string& spec) {
  const auto colon = spec.find(':');
  auto collection = std::make_shared<KovaltCollection>(spec.substr(0, colon));
  collection->setSearchFields(Value{{colon == std::string::npos ? "name" : spec.substr(colon + 1), "string"}});
  return collection;
}

inline KovaltOpenOptions openOptions(std::optional<std::string> user, std::string_view password = {}) {
  KovaltOpenOptions options;
  options.username = std::move(user);
  options.password = SecretString(password);
  return options;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace qv::test
