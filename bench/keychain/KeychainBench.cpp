// What the keychain and the store's key record cost:
//   - opening an existing keychain, which checks the whole database before it is used (so the cost
//     grows with the number of items);
//   - reading and writing a plain item (one transaction per change, the database keyed once at open);
//   - reading a protected item, which derives the passcode key (PBKDF2-HMAC-SHA256, 600,000 rounds);
//   - one guess at the passcode against the stored verifier (the derivation alone, at the default
//     rounds): what someone holding a copy of the keychain and its key pays per guess, per core;
//   - wrapping and unwrapping the store's data protection key (three PBKDF2-HMAC-SHA1 derivations of
//     10,000 rounds each, fixed by the stored record format);
//   - N keychain cache writes of 3 KB each (new entry keys, through the plug-in as the web content
//     calls it) beside N bare inserts of the same rows into an encrypted database kept as the
//     keychain keeps its own (write-ahead log, full syncs, one transaction per row): a write's cost
//     must not grow with the number of items already stored.
//
// Run: build/bench/keychain/bench_keychain  (it makes and removes its own temporary folder)

#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "app/ZelKeychainPlugin.h"
#include "platform/foundation/Sqlite.h"
#include "platform/security/FileKeychain.h"
#include "platform/security/KeychainAttributes.h"
#include "platform/security/PresenceCrypto.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/ScriptedAuthenticator.h"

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
  auto auth = std::make_shared<test::ScriptedAuthenticator>();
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

// The value of every cache write: 3 KB of text.
const std::string kCacheValue(3 * 1024, 'v');

// Per write: each iteration is N writes into a keychain made fresh (untimed) for it.
void perWrite(benchmark::State& state) {
  state.counters["per_write"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CacheWrites(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Folder folder;
      auto keychain = std::make_shared<FileKeychain>(folder.path);
      test::PluginHarness shell;
      shell.addPlugin("ZelKeychainPlugin", [keychain] {
        return std::static_pointer_cast<Plugin>(std::make_shared<ZelKeychainPlugin>(ZelKeychainPlugin::Options{keychain}));
      });
      state.ResumeTiming();
      for (std::int64_t i = 0; i < state.range(0); ++i) {
        Value options{{"user", "u"}, {"key", "key" + std::to_string(i)}, {"value", kCacheValue}};
        auto answers = shell.call("ZelKeychainPlugin", "write", Value::array({options}));
        if (answers.size() != 1 || answers[0].status() != CommandStatus::OK) state.SkipWithError("a write failed");
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  perWrite(state);
}
BENCHMARK(BM_CacheWrites)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);

void BM_BareSqliteInserts(benchmark::State& state) {
  const SecretBytes key = PresenceCrypto::randomSecret(PresenceCrypto::kKeySize);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Folder folder;
      SqliteConnection db;
      bool ready = db.open((folder.path / "bare.db").string()).ok() && db.key(key).ok() &&
                   db.exec("PRAGMA journal_mode = WAL;").ok() && db.exec("PRAGMA synchronous = FULL;").ok() &&
                   db.exec("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, service TEXT NOT NULL,"
                           " account TEXT NOT NULL, accessGroup TEXT NOT NULL, attributes TEXT NOT NULL,"
                           " accessible TEXT NOT NULL, protected INTEGER NOT NULL, value BLOB NOT NULL,"
                           " UNIQUE (service, account, accessGroup));")
                       .ok();
      if (!ready) state.SkipWithError("the bare database could not be set up");
      SqliteStatement insert;
      insert.prepare(db, "INSERT INTO items (service, account, accessGroup, attributes, accessible, protected, value)"
                         " VALUES (?, ?, '', ?, 'ak', 0, ?);");
      const std::span value(reinterpret_cast<const std::uint8_t*>(kCacheValue.data()), kCacheValue.size());
      state.ResumeTiming();
      for (std::int64_t i = 0; i < state.range(0); ++i) {
        const std::string identifier = std::string(ZelKeychainPlugin::kIdentifierPrefix) + ".key" + std::to_string(i);
        insert.bindText(1, identifier);
        insert.bindText(2, "u");
        insert.bindText(3, R"({"generic":")" + identifier + R"(","label":"","description":""})");
        insert.bindBlob(4, value);
        SqliteTransaction transaction(db, SqliteTransaction::Begin::kImmediate);
        bool ok = transaction.isOpen() && insert.step() == SQLITE_DONE && transaction.commit().ok();
        insert.reset();
        if (!ok) state.SkipWithError("a bare insert failed");
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  perWrite(state);
}
BENCHMARK(BM_BareSqliteInserts)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
