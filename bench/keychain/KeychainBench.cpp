// What the keychain and the store's key record cost:
//   - opening an existing keychain, which checks the whole database before it is used (so the cost
//     grows with the number of items);
//   - reading and writing a plain item (one transaction per change, the database keyed once at open);
//   - reading a protected item, which derives the passcode key (PBKDF2-HMAC-SHA256, 600,000 rounds);
//   - one guess at the passcode against the stored verifier (the derivation alone, at the default
//     rounds): what someone holding a copy of the keychain and its key pays per guess, per core;
//   - wrapping and unwrapping the store's data protection key (three PBKDF2-HMAC-SHA1 derivations of
//     10,000 rounds each, fixed by the stored record format).
//
// Run: build/bench/keychain/bench_keychain  (it makes and removes its own temporary folder)

#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "platform/security/FileKeychain.h"
#include "platform/security/KeychainAttributes.h"
#include "platform/security/PresenceCrypto.h"
#include "platform/security/ScriptedAuthenticator.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace qv {
namespace {

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-keychain-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

Value item(const std::string& account) {
  return {{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "bench"}, {kSecAttrAccount, account},
          {kSecValueData, keychainData("a value of some thirty-two bytes")}};
}

void BM_AddAndRemovePlainItem(benchmark::State& state) {
  Folder folder;
  FileKeychain keychain(folder.path);
  for (auto _ : state) {
    keychain.add(item("a"), nullptr);
    keychain.remove({{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "a"}});
  }
}
BENCHMARK(BM_AddAndRemovePlainItem)->Unit(benchmark::kMicrosecond);

void BM_ReadPlainItemAmong100(benchmark::State& state) {
  Folder folder;
  FileKeychain keychain(folder.path);
  for (int i = 0; i < 100; ++i) keychain.add(item("acct" + std::to_string(i)), nullptr);
  Value query{{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "acct50"}, {kSecReturnData, true}};
  for (auto _ : state) {
    Value out;
    benchmark::DoNotOptimize(keychain.copyMatching(query, &out));
  }
}
BENCHMARK(BM_ReadPlainItemAmong100)->Unit(benchmark::kMicrosecond);

void BM_OpenExistingKeychain(benchmark::State& state) {
  Folder folder;
  {
    FileKeychain keychain(folder.path);
    for (std::int64_t i = 0; i < state.range(0); ++i) keychain.add(item("acct" + std::to_string(i)), nullptr);
  }
  for (auto _ : state) {
    FileKeychain keychain(folder.path);
    if (!keychain.isOpen()) state.SkipWithError("the keychain did not open");
  }
}
BENCHMARK(BM_OpenExistingKeychain)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ReadProtectedItem(benchmark::State& state) {
  Folder folder;
  auto auth = std::make_shared<ScriptedAuthenticator>();
  FileKeychain::Options options;
  options.authenticator = auth;  // default passcode rounds
  FileKeychain keychain(folder.path, options);
  keychain.setPasscode(std::nullopt, "2468");
  Value protectedItem = item("p");
  protectedItem[kSecAttrAccessControl] =
      *makeAccessControl(kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly, kSecAccessControlUserPresence, nullptr);
  keychain.add(protectedItem, nullptr);
  Value query{{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "p"}, {kSecReturnData, true}};
  for (auto _ : state) {
    auth->enter("2468");
    Value out;
    if (keychain.copyMatching(query, &out) != errSecSuccess) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_ReadProtectedItem)->Unit(benchmark::kMillisecond);

void BM_PasscodeGuess(benchmark::State& state) {
  const Bytes salt = PresenceCrypto::randomBytes(PresenceCrypto::kSaltSize);
  const int rounds = FileKeychain::Options{}.passcodeIterations;
  for (auto _ : state) benchmark::DoNotOptimize(PresenceCrypto::derive("2468", salt, rounds));
}
BENCHMARK(BM_PasscodeGuess)->Unit(benchmark::kMillisecond);

void BM_DataProtectionKeyWrapAndUnwrap(benchmark::State& state) {
  Folder folder;
  const std::string salt(64, 'a');
  KovaltSecurityManager manager(std::string("bench"), std::make_shared<FileKeychain>(folder.path));
  for (auto _ : state) {
    manager.generateAndStoreDpkUsingPassword("password", salt);
    benchmark::DoNotOptimize(manager.getDPK("password"));
    manager.clearKeyChain();
  }
}
BENCHMARK(BM_DataProtectionKeyWrapAndUnwrap)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
