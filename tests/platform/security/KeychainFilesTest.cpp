// The keychain's files: encrypted at rest under a separate owner-only master key, never replaced.

#include "KeychainDamage.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/security/PasscodeSetup.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <optional>
#include <sstream>

namespace qv::test {
namespace {

unsigned mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Opens the database apart from the keychain, keyed with `key` when given, and counts the items.
// Answers -1 when the file cannot be read.
int countItems(const std::filesystem::path& db, const SecretBytes* key) {
  SqliteConnection connection = openDatabase(db, key, SQLITE_OPEN_READONLY);
  SqliteStatement st;
  if (!st.prepare(connection, "SELECT count(*) FROM items;").ok() || st.step() != SQLITE_ROW) return -1;
  return st.columnInt(0);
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
  EXPECT_EQ(std::filesystem::file_size(keyFile()), MachineBinding::kFileSize);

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
  const SecretBytes zeros(32), rightKey = keyIn(keyFile());
  EXPECT_EQ(countItems(dbFile(), nullptr), -1);
  EXPECT_EQ(countItems(dbFile(), &zeros), -1);
  EXPECT_EQ(countItems(dbFile(), &rightKey), 2);
}

// The key file is wrapped under the machine id, which every local account can read: the file itself
// must stay the owner's alone.
TEST_F(KeychainFilesTest, AKeyFileReadableByOthersIsMadeOwnerOnly) {
  storeSecrets();
  std::filesystem::permissions(keyFile(), std::filesystem::perms::others_read | std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  ASSERT_EQ(mode(keyFile()), 0644u);
  EXPECT_TRUE(makeKeychain(dir(), nullptr)->isOpen());
  EXPECT_EQ(mode(keyFile()), 0600u);
}

TEST_F(KeychainFilesTest, AProtectedValueIsSealedEvenInsideTheDatabase) {
  storeSecrets();
  const SecretBytes key = keyIn(keyFile());
  SqliteConnection connection = openDatabase(dbFile(), &key, SQLITE_OPEN_READONLY);
  SqliteStatement st;
  ASSERT_TRUE(st.prepare(connection, "SELECT value FROM items WHERE account = 'guarded';").ok());
  ASSERT_EQ(st.step(), SQLITE_ROW);
  const auto blob = st.columnBlob(0);
  const std::string stored(blob.begin(), blob.end());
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

TEST_F(KeychainFilesTest, ADamagedKeychainStaysClosedAndIsNeverWritten) {
  for (const auto& damage : keychainDamages()) {
    SCOPED_TRACE(damage.name);
    TemporaryFolder scratch;
    const auto keychainFolder = scratch.path() / "Keychains";
    fillKeychain(keychainFolder);
    damage.apply(keychainFolder);
    const auto before = folderContents(keychainFolder);
    {
      LogLines log;
      auto auth = std::make_shared<ScriptedAuthenticator>();
      auth->enter("2468");
      auto keychain = makeKeychain(keychainFolder, auth);
      EXPECT_FALSE(keychain->isOpen());
      EXPECT_NE(log.joined().find("the keychain stays closed"), std::string::npos) << log.joined();

      const Value plain = {{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "acct"}, {kSecReturnData, true}};
      const Value guarded = {{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "guarded"}, {kSecReturnData, true}};
      EXPECT_EQ(keychain->copyMatching(plain, nullptr), errSecNotAvailable);
      EXPECT_EQ(keychain->copyMatching(guarded, nullptr), errSecNotAvailable);
      EXPECT_EQ(keychain->add(genericItem("svc", "new", "x"), nullptr), errSecNotAvailable);
      EXPECT_EQ(keychain->update(plain, {{kSecValueData, keychainData("y")}}), errSecNotAvailable);
      EXPECT_EQ(keychain->remove(plain), errSecNotAvailable);
      EXPECT_EQ(keychain->passcodeState().available, false);
      EXPECT_EQ(keychain->setPasscode(std::nullopt, "1357"), PasscodeOutcome::Unavailable);
      EXPECT_EQ(keychain->setPasscode(std::string("2468"), "1357"), PasscodeOutcome::Unavailable);
      EXPECT_EQ(keychain->removePasscode("2468", nullptr), PasscodeOutcome::Unavailable);
      EXPECT_EQ(keychain->authenticateOwner("Unlock"), PasscodeOutcome::Unavailable);

      for (const bool set : {true, false}) {
        std::istringstream in("2468\n1357\n");
        std::ostringstream messages;
        int exit = set ? PasscodeSetup::setPasscode(*keychain, in, messages, false)
                       : PasscodeSetup::removePasscode(*keychain, in, messages, false);
        EXPECT_EQ(exit, 2) << messages.str();
        EXPECT_EQ(messages.str(), "quorvex: the keychain cannot be opened or written; nothing was changed.\n");
      }
      EXPECT_EQ(auth->requests().size(), 0u);
    }
    EXPECT_EQ(folderContents(keychainFolder), before);
  }
}

// The master key is read, and made owner-only, only from the folder's own regular file: a link in its
// place is never followed (the keychain stays closed, the link and what it points at are left as they
// are), and a key file that others can read loses their bits without gaining any.
TEST_F(KeychainFilesTest, TheKeyFileIsNeverReachedThroughALinkAndOnlyLosesModeBits) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path& key, const fs::path& elsewhere)> apply;
    bool opens;
    std::optional<unsigned> keyMode;        // of the key file itself (a link is not followed)
    std::optional<unsigned> elsewhereMode;  // nullopt: nothing is there
  };
  const Case cases[] = {
      {"a link to the key kept elsewhere",
       [](const fs::path& key, const fs::path& elsewhere) {
         fs::rename(key, elsewhere);
         ::chmod(elsewhere.c_str(), 0644);
         fs::create_symlink(elsewhere, key);
       },
       false, std::nullopt, 0644u},
      {"a dangling link",
       [](const fs::path& key, const fs::path& elsewhere) {
         fs::remove(key);
         fs::create_symlink(elsewhere, key);
       },
       false, std::nullopt, std::nullopt},
      {"a key others can read and nobody may write", [](const fs::path& key, const fs::path&) { ::chmod(key.c_str(), 0444); },
       true, 0400u, std::nullopt},
  };
  auto modeOf = [](const fs::path& p) -> std::optional<unsigned> {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder scratch;
    const fs::path keychainFolder = scratch.path() / "Keychains";
    const fs::path key = keychainFolder / FileKeychain::kKeyFileName;
    const fs::path elsewhere = scratch.path() / "elsewhere.key";
    fillKeychain(keychainFolder);
    c.apply(key, elsewhere);
    const bool wasLink = fs::is_symlink(key);
    LogLines log;
    auto keychain = makeKeychain(keychainFolder, std::make_shared<ScriptedAuthenticator>());
    EXPECT_EQ(keychain->isOpen(), c.opens);
    if (!c.opens) {
      EXPECT_NE(log.joined().find("keychain.key is a symbolic link"), std::string::npos) << log.joined();
    }
    EXPECT_EQ(fs::is_symlink(key), wasLink);
    if (c.keyMode) { EXPECT_EQ(modeOf(key), c.keyMode); }
    EXPECT_EQ(modeOf(elsewhere), c.elsewhereMode);
  }
}

// A keychain that closes folds its write-ahead log into keychain.db, also while another keychain (another
// object or process) still has the folder open, which keeps the engine from doing it: a backup of the
// key file and the database alone, taken then, holds every item and the passcode.
TEST_F(KeychainFilesTest, AClosedKeychainLeavesEverythingInItsDatabaseFile) {
  for (const bool anotherOpen : {false, true}) {
    SCOPED_TRACE(anotherOpen ? "another keychain open on the folder" : "no other keychain open");
    TemporaryFolder scratch, backup;
    const auto folder = scratch.path() / "Keychains";
    std::shared_ptr<FileKeychain> other;
    if (anotherOpen) {
      other = makeKeychain(folder, nullptr);
      ASSERT_TRUE(other->isOpen());
    }
    fillKeychain(folder);
    copyKeychainFiles(folder, backup.path() / "Keychains");
    auto auth = std::make_shared<ScriptedAuthenticator>();
    auth->enter("2468");
    auto restored = makeKeychain(backup.path() / "Keychains", auth);
    ASSERT_TRUE(restored->isOpen());
    EXPECT_TRUE(restored->hasPasscode());
    EXPECT_EQ(valueOf(*restored, "acct"), "plain-value-marker");
    EXPECT_EQ(valueOf(*restored, "guarded"), "sealed-value-marker");
  }
}

// A process that dies with the keychain open leaves the newest changes in the write-ahead log. The
// copies below are taken while a keychain is open, as such a process leaves them.
class KeychainLeftOpenTest : public KeychainFilesTest {
 protected:
  // Everything stored once and folded into the database, then one more item, left in the log.
  void SetUp() override {
    storeSecrets();
    open = makeKeychain(dir(), std::make_shared<ScriptedAuthenticator>());
    ASSERT_EQ(open->add(genericItem("svc", "later", "later-value-marker"), nullptr), errSecSuccess);
  }

  // Copies the key file, the database and its write-ahead log (not the log's index, which is rebuilt)
  // into a fresh folder.
  std::filesystem::path copyAsLeft(const TemporaryFolder& scratch) {
    const auto copy = scratch.path() / "Keychains";
    copyKeychainFiles(dir(), copy, {FileKeychain::kKeyFileName, FileKeychain::kDatabaseFileName, "keychain.db-wal"});
    return copy;
  }

  std::shared_ptr<FileKeychain> open;
};

TEST_F(KeychainLeftOpenTest, ItsWriteAheadLogIsReadOnTheNextOpen) {
  TemporaryFolder scratch;
  const auto copy = copyAsLeft(scratch);
  ASSERT_GT(std::filesystem::file_size(copy / "keychain.db-wal"), 0u);
  auto auth = std::make_shared<ScriptedAuthenticator>();
  auth->enter("2468");
  auto keychain = makeKeychain(copy, auth);
  ASSERT_TRUE(keychain->isOpen());
  for (const auto& [account, value] : {std::pair{"acct", "plain-value-marker"}, {"guarded", "sealed-value-marker"},
                                       {"later", "later-value-marker"}}) {
    SCOPED_TRACE(account);
    Value out;
    ASSERT_EQ(keychain->copyMatching(
                  {{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, account}, {kSecReturnData, true}}, &out),
              errSecSuccess);
    EXPECT_EQ(keychainDataText(out), value);
  }
}

// Refusing a damaged database must not fold the log into it (or delete the log) on the way out: the
// log may hold the only copy of the newest items.
TEST_F(KeychainLeftOpenTest, ARefusedDatabaseAndItsWriteAheadLogAreNeverWritten) {
  namespace fs = std::filesystem;
  const std::vector<KeychainDamage> damages = {
      {"database empty", [](const fs::path& f) { fs::resize_file(f / FileKeychain::kDatabaseFileName, 0); }},
      {"database that is a text file",
       [](const fs::path& f) { writeFile(f / FileKeychain::kDatabaseFileName, "not a keychain at all\n"); }},
      // The newest copy of any page may be in the log; the file's opening bytes (which every page's
      // decryption depends on) are only in the file.
      {"database with its opening bytes damaged",
       [](const fs::path& f) {
         std::string bytes = fileText(f / FileKeychain::kDatabaseFileName);
         ASSERT_GE(bytes.size(), 64u);
         for (std::size_t i = 0; i < 64; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
         writeFile(f / FileKeychain::kDatabaseFileName, bytes);
       }},
      {"database with every page but the first damaged",
       [](const fs::path& f) {
         std::string bytes = fileText(f / FileKeychain::kDatabaseFileName);
         ASSERT_GE(bytes.size(), 3 * 4096u);
         for (std::size_t page = 4096; page < bytes.size(); page += 4096)
           for (std::size_t i = page + 100; i < page + 164; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
         writeFile(f / FileKeychain::kDatabaseFileName, bytes);
       }},
      {"key file of another key",
       [](const fs::path& f) { writeFile(f / FileKeychain::kKeyFileName, std::string(32, 'k')); }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    TemporaryFolder scratch;
    const auto copy = copyAsLeft(scratch);
    damage.apply(copy);
    const std::string db = fileText(copy / FileKeychain::kDatabaseFileName);
    const std::string wal = fileText(copy / "keychain.db-wal");
    const std::string key = fileText(copy / FileKeychain::kKeyFileName);
    ASSERT_FALSE(wal.empty());
    {
      LogLines log;
      auto keychain = makeKeychain(copy, std::make_shared<ScriptedAuthenticator>());
      EXPECT_FALSE(keychain->isOpen());
      EXPECT_NE(log.joined().find("the keychain stays closed"), std::string::npos) << log.joined();
    }
    // Compared as flags: a byte dump of the files would drown the report.
    EXPECT_TRUE(fileText(copy / FileKeychain::kDatabaseFileName) == db);
    ASSERT_TRUE(fs::exists(copy / "keychain.db-wal"));
    EXPECT_TRUE(fileText(copy / "keychain.db-wal") == wal);
    EXPECT_TRUE(fileText(copy / FileKeychain::kKeyFileName) == key);
  }
}

// Several processes meeting a keychain folder for the first time at once: each opens the one keychain
// that the first of them sets up.
TEST_F(KeychainFilesTest, ProcessesOpeningAFreshKeychainAtOnceAllOpenIt) {
  constexpr int kProcesses = 8;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Wait until every process is started, so that they all meet the empty folder together.
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) > 0) {
      }
      FileKeychain keychain(dir());
      bool ok = keychain.isOpen() &&
                keychain.add(genericItem("svc", "process-" + std::to_string(i), "v"), nullptr) == errSecSuccess;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process could not open the keychain";
  }
  auto keychain = makeKeychain(dir(), nullptr);
  Value all;
  ASSERT_EQ(keychain->copyMatching({{kSecClass, kSecClassGenericPassword}, {kSecMatchLimit, kSecMatchLimitAll},
                                    {kSecReturnAttributes, true}},
                                   &all),
            errSecSuccess);
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kProcesses));
}

// Runs `body` in a child process that starts out dumpable, and answers whether the child was still
// dumpable, or allowed a core file, once `body` had run.
bool dumpableAfter(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
    ::setrlimit(RLIMIT_CORE, &core);
    body();
    ::getrlimit(RLIMIT_CORE, &core);
    ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(KeychainFilesTest, HoldingAKeyOrAPasscodeTurnsCoreDumpsOff) {
  EXPECT_FALSE(dumpableAfter([&] { FileKeychain keychain(dir()); }));
  auto keychain = makeKeychain(dir(), nullptr);
  EXPECT_FALSE(dumpableAfter([&] {
    std::istringstream in("2468\n");
    std::ostringstream messages;
    PasscodeSetup::setPasscode(*keychain, in, messages, false);
  }));
  EXPECT_TRUE(dumpableAfter([] {}));  // the child itself starts dumpable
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
