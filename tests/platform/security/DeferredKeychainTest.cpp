// The keychain handed out before it is opened: nothing is opened until a call needs it, it is opened
// once however many threads ask, every call reaches it, and a way to open it that gives nothing is a
// clear error that a later call may retry.

#include "platform/security/DeferredKeychain.h"

#include "platform/foundation/Error.h"
#include "platform/security/SecurityStatus.h"
#include "tests/platform/security/SecurityTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

TEST(DeferredKeychainTest, OpensOnTheFirstCallOnlyAndOnce) {
  TemporaryFolder folder;
  const std::filesystem::path keychainFolder = folder / "Keychains";
  std::atomic<int> opened{0};
  DeferredKeychain keychain([&] {
    ++opened;
    return makeKeychain(keychainFolder, std::make_shared<ScriptedAuthenticator>());
  });
  EXPECT_EQ(opened.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(keychainFolder));

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&keychain, i] {
      keychain.add(genericItem("svc", "account" + std::to_string(i), "secret"), nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(opened.load(), 1);
  EXPECT_TRUE(std::filesystem::exists(keychainFolder));

  // Every call reaches the keychain behind it: what was added through it is in the files.
  auto reopened = makeKeychain(keychainFolder, std::make_shared<ScriptedAuthenticator>());
  Value all;
  ASSERT_EQ(reopened->copyMatching(Value{{kSecClass, kSecClassGenericPassword}, {kSecMatchLimit, kSecMatchLimitAll},
                                         {kSecReturnAttributes, true}},
                                   &all),
            errSecSuccess);
  EXPECT_EQ(all.size(), 4u);
}

TEST(DeferredKeychainTest, AWayToOpenThatGivesNothingIsAClearErrorAndIsTriedAgain) {
  EXPECT_THROW(DeferredKeychain(DeferredKeychain::Opener{}), InvalidArgumentException);

  TemporaryFolder folder;
  int asked = 0;
  DeferredKeychain keychain([&]() -> std::shared_ptr<Keychain> {
    if (++asked == 1) return nullptr;
    return makeKeychain(folder / "Keychains", std::make_shared<ScriptedAuthenticator>());
  });
  EXPECT_THROW(keychain.hasPasscode(), InvalidArgumentException);
  EXPECT_FALSE(keychain.hasPasscode());
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace qv::test
