#pragma once
// Ways a keychain folder is found damaged on disk, shared by the keychain's own tests and the tests of
// the passcode commands. Every one of them must leave the keychain closed and its files untouched.

#include "SecurityTestSupport.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Sqlite.h"
#include "platform/security/MachineBinding.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qv::test {

inline std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The raw key in `keyFile`, for reading the database apart from the keychain in a test: a bare key
// as it is, a bound one unwrapped for this machine (`source`). Empty when it does not unwrap.
inline SecretBytes keyIn(const std::filesystem::path& keyFile, const MachineIdentitySource& source = {}) {
  const std::string raw = fileText(keyFile);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
  if (!MachineBinding::looksBound(bytes)) return SecretBytes(bytes);
  std::string problem;
  auto binding = MachineBinding::read(source, &problem);
  auto key = binding ? binding->unwrap(bytes) : std::nullopt;
  return key ? std::move(*key) : SecretBytes();
}

// A connection to the database file apart from the keychain, keyed with `key` when given.
inline SqliteConnection openDatabase(const std::filesystem::path& db, const SecretBytes* key, int flags) {
  SqliteConnection connection;
  if (connection.open(db.string(), flags).ok() && key) connection.key(*key);
  return connection;
}

// Runs a script of `sql` on the database file, keyed with `key` when given. True on success.
inline bool runSQL(const std::filesystem::path& db, const SecretBytes* key, const std::string& sql) {
  return openDatabase(db, key, SqliteConnection::kReadWriteCreate).execScript(sql).ok();
}

// A keychain in `folder` holding a plain item ("svc"/"acct"), the passcode "2468" and a protected item
// ("svc"/"guarded"), closed again so that everything is in keychain.db.
inline void fillKeychain(const std::filesystem::path& folder) {
  auto keychain = makeKeychain(folder, std::make_shared<ScriptedAuthenticator>());
  ASSERT_TRUE(keychain->isOpen());
  ASSERT_EQ(keychain->add(genericItem("svc", "acct", "plain-value-marker"), nullptr), errSecSuccess);
  ASSERT_EQ(keychain->setPasscode(std::nullopt, "2468"), PasscodeOutcome::Succeeded);
  ASSERT_EQ(keychain->add(protectedItem("svc", "guarded", "sealed-value-marker"), nullptr), errSecSuccess);
}

// Copies the files `names` of the keychain folder `from` into a new owner-only folder `to`, as a backup
// or a process's leftovers would hold them. By default the key file and the database alone, without
// the write-ahead log.
inline void copyKeychainFiles(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::initializer_list<const char*> names = {FileKeychain::kKeyFileName,
                                                                          FileKeychain::kDatabaseFileName}) {
  std::filesystem::create_directories(to);
  std::filesystem::permissions(to, std::filesystem::perms::owner_all);
  for (const char* name : names) std::filesystem::copy_file(from / name, to / name);
}

// The value of the item of `account` as text, or the status that kept it from being read.
inline std::string valueOf(Keychain& keychain, const std::string& account) {
  Value out;
  const OSStatus status = keychain.copyMatching(
      {{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, account}, {kSecReturnData, true}}, &out);
  if (status != errSecSuccess) return "<status " + std::to_string(status) + ">";
  return keychainDataText(out).value_or("<not data>");
}

// Everything in a folder: file names with their bytes, folders marked as such.
inline std::map<std::string, std::string> folderContents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    contents[entry.path().filename().string()] = entry.is_directory() ? "<folder>" : fileText(entry.path());
  return contents;
}

// Records the device log for the object's lifetime.
class LogLines {
 public:
  LogLines() {
    previous_ = DeviceLog::setSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogLines() { DeviceLog::setSink(previous_); }
  std::string joined() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  DeviceLog::Sink previous_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct KeychainDamage {
  const char* name;
  std::function<void(const std::filesystem::path& folder)> apply;  // on a folder filled by fillKeychain()
};

inline std::vector<KeychainDamage> keychainDamages() {
  namespace fs = std::filesystem;
  auto key = [](const fs::path& folder) { return folder / FileKeychain::kKeyFileName; };
  auto db = [](const fs::path& folder) { return folder / FileKeychain::kDatabaseFileName; };
  auto resize = [](const fs::path& p, std::uintmax_t size) { fs::resize_file(p, size); };
  // Tests run as root, which reads a file of mode 000 anyway: a folder in the key's place cannot be read
  // by anyone.
  return {
      {"key file is a folder",
       [=](const fs::path& f) {
         fs::remove(key(f));
         fs::create_directory(key(f));
       }},
      {"key file empty", [=](const fs::path& f) { resize(key(f), 0); }},
      {"key file truncated", [=](const fs::path& f) { resize(key(f), 16); }},
      {"key file oversized", [=](const fs::path& f) { resize(key(f), 1 << 20); }},
      {"key file of another key", [=](const fs::path& f) { writeFile(key(f), std::string(32, 'k')); }},
      {"key file missing", [=](const fs::path& f) { fs::remove(key(f)); }},
      {"database missing beside its key file", [=](const fs::path& f) { fs::remove(db(f)); }},
      {"database empty", [=](const fs::path& f) { resize(db(f), 0); }},
      {"database truncated within its first page", [=](const fs::path& f) { resize(db(f), 1000); }},
      {"database truncated to its first page", [=](const fs::path& f) { resize(db(f), 4096); }},
      {"database with a damaged page",
       [=](const fs::path& f) {
         std::string bytes = fileText(db(f));
         ASSERT_GT(bytes.size(), 3 * 4096u);
         for (std::size_t i = 2 * 4096 + 100; i < 2 * 4096 + 164; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
         writeFile(db(f), bytes);
       }},
      {"database that is a text file", [=](const fs::path& f) { writeFile(db(f), "not a keychain at all\n"); }},
      {"database that is plain SQLite",
       [=](const fs::path& f) {
         fs::remove(db(f));
         ASSERT_TRUE(runSQL(db(f), nullptr, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x');"));
       }},
      {"database under the right key without the keychain's tables",
       [=](const fs::path& f) {
         fs::remove(db(f));
         const SecretBytes rightKey = keyIn(key(f));
         ASSERT_TRUE(runSQL(db(f), &rightKey, "CREATE TABLE notes (text TEXT);"));
       }},
  };
}

}  // namespace qv::test
