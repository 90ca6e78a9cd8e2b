// The keychain's files: encrypted at rest under a separate owner-only master key, never replaced.

#include "SecurityTestSupport.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace qv::test {
namespace {

std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Opens the database with plain SQL, keyed with `keyPragma` when given, and counts the items.
// Answers -1 when the file cannot be read.
int countItems(const std::filesystem::path& db, const std::string& keyPragma) {
  sqlite3* handle = nullptr;
  int count = -1;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    if (!keyPragma.empty()) sqlite3_exec(handle, keyPragma.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT count(*) FROM items;", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      count = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close_v2(handle);
  return count;
}

std::string keyPragmaFor(const std::filesystem::path& keyFile) {
  std::string raw = fileText(keyFile), hex;
  static const char* digits = "0123456789abcdef";
  for (unsigned char c : raw) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return "PRAGMA key = \"x'" + hex + "'\";";
}

class KeychainFilesTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return folder.path() / "Keychains"; }
  std::filesystem::path keyFile() const { return dir() / FileKeychain::kKeyFileName; }
  std::filesystem::path dbFile() const { return dir() / FileKeychain::kDatabaseFileName; }

  // Stores a plain and a protected item; `open` keeps the keychain open (its write-ahead log in use).
  void storeSecrets(std::shared_ptr<FileKeychain>* open = nullptr) {
    auto auth = std::make_shared<ScriptedAuthenticator>();
    auto keychain = makeKeychain(dir(), auth);
    ASSERT_TRUE(keychain->isOpen());
    ASSERT_EQ(keychain->add(genericItem("svc", "acct", "plain-value-marker"), nullptr), errSecSuccess);
    ASSERT_EQ(keychain->setPasscode(std::nullopt, "2468"), PasscodeOutcome::Succeeded);
    ASSERT_EQ(keychain->add(protectedItem("svc", "guarded", "sealed-value-marker"), nullptr), errSecSuccess);
    if (open) *open = keychain;
  }

  TemporaryFolder folder;
};

TEST_F(KeychainFilesTest, FilesAreOwnerOnlyAndUnreadableWithoutTheMasterKey) {
  std::shared_ptr<FileKeychain> open;
  storeSecrets(&open);
  EXPECT_EQ(mode(dir()), 0700u);
  EXPECT_EQ(mode(keyFile()), 0600u);
  EXPECT_EQ(mode(dbFile()), 0600u);
  EXPECT_EQ(std::filesystem::file_size(keyFile()), 32u);

  // The database, its write-ahead log and whatever else lies there: owner-only, nothing in the clear.
  for (const auto& entry : std::filesystem::directory_iterator(dir())) {
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(mode(entry.path()), 0600u);
    std::string raw = fileText(entry.path());
    EXPECT_EQ(raw.find("plain-value-marker"), std::string::npos);
    EXPECT_EQ(raw.find("sealed-value-marker"), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::exists(dir() / "keychain.db-wal"));
  open.reset();
  EXPECT_EQ(fileText(dbFile()).find("SQLite format"), std::string::npos);
  EXPECT_EQ(countItems(dbFile(), ""), -1);
  EXPECT_EQ(countItems(dbFile(), "PRAGMA key = \"x'" + std::string(64, '0') + "'\";"), -1);
  EXPECT_EQ(countItems(dbFile(), keyPragmaFor(keyFile())), 2);
}

TEST_F(KeychainFilesTest, AProtectedValueIsSealedEvenInsideTheDatabase) {
  storeSecrets();
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dbFile().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_exec(handle, keyPragmaFor(keyFile()).c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT value FROM items WHERE account = 'guarded';", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  std::string stored(static_cast<const char*>(sqlite3_column_blob(st, 0)), static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close_v2(handle);
  EXPECT_EQ(stored.find("sealed-value-marker"), std::string::npos);
  EXPECT_GT(stored.size(), std::string("sealed-value-marker").size());
}

TEST_F(KeychainFilesTest, ADatabaseWithoutItsKeyIsNeverReplaced) {
  storeSecrets();
  const std::string before = fileText(dbFile());
  struct Damage {
    const char* name;
    std::function<void()> apply;
  };
  const std::string goodKey = fileText(keyFile());
  const std::vector<Damage> cases = {
      {"key file missing", [&] { std::filesystem::remove(keyFile()); }},
      {"key file truncated", [&] { std::ofstream(keyFile(), std::ios::binary | std::ios::trunc) << "short"; }},
      {"another key", [&] { std::ofstream(keyFile(), std::ios::binary | std::ios::trunc) << std::string(32, 'k'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.apply();
    auto keychain = makeKeychain(dir(), std::make_shared<ScriptedAuthenticator>());
    EXPECT_FALSE(keychain->isOpen());
    Value q = {{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "acct"}, {kSecReturnData, true}};
    EXPECT_EQ(keychain->copyMatching(q, nullptr), errSecNotAvailable);
    EXPECT_EQ(keychain->add(genericItem("svc", "new", "x"), nullptr), errSecNotAvailable);
    EXPECT_FALSE(keychain->hasPasscode());
    EXPECT_EQ(keychain->setPasscode(std::nullopt, "1357"), PasscodeOutcome::Unavailable);
    EXPECT_EQ(fileText(dbFile()), before);
    // Put the right key back: everything is there again.
    std::ofstream(keyFile(), std::ios::binary | std::ios::trunc) << goodKey;
  }
  auto keychain = makeKeychain(dir(), std::make_shared<ScriptedAuthenticator>());
  ASSERT_TRUE(keychain->isOpen());
  Value out;
  ASSERT_EQ(keychain->copyMatching({{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "acct"}, {kSecReturnData, true}}, &out),
            errSecSuccess);
  EXPECT_EQ(keychainDataText(out), "plain-value-marker");
}

TEST_F(KeychainFilesTest, TwoInstancesOnOneFolderShareItems) {
  auto first = makeKeychain(dir(), nullptr);
  auto second = makeKeychain(dir(), nullptr);
  ASSERT_EQ(first->add(genericItem("svc", "a", "1"), nullptr), errSecSuccess);
  EXPECT_EQ(second->add(genericItem("svc", "a", "2"), nullptr), errSecDuplicateItem);
  Value out;
  ASSERT_EQ(second->copyMatching({{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "a"}, {kSecReturnData, true}}, &out),
            errSecSuccess);
  EXPECT_EQ(keychainDataText(out), "1");
}

}  // namespace
}  // namespace qv::test
