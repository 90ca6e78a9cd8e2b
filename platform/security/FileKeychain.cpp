#include "platform/security/FileKeychain.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/security/KeychainAttributes.h"
#include "platform/security/PresenceCrypto.h"
#include "platform/security/ProcessHardening.h"
#include "platform/foundation/Text.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

namespace qv {

namespace fs = std::filesystem;

struct FileKeychain::Item {
  std::int64_t id = 0;
  std::string service, account, accessGroup;
  Value attributes = Value::object();  // the other text attributes (generic, label, description, comment)
  std::string accessible = kSecAttrAccessibleWhenUnlocked;
  bool isProtected = false;
  Bytes value;  // plain bytes, or the sealed value of a protected item
};

struct FileKeychain::PasscodeRecord {
  int iterations = 0;
  Bytes salt, verifier, publicKey, wrappedPrivateKey;
};

// One search of copyMatching(), update() or remove(), parsed from its query.
struct KeychainSearch {
  std::vector<std::pair<std::string, std::string>> criteria;
  bool returnData = false;
  bool returnAttributes = false;
  bool all = false;
  std::string ui = kSecUseAuthenticationUIAllow;
  std::string prompt;
};

namespace {

constexpr char kPasscodeContext[] = "quorvex keychain passcode v1";
constexpr char kDefaultPrompt[] = "Use a protected keychain item";
constexpr char kSelectItems[] =
    "SELECT id, service, account, accessGroup, attributes, accessible, protected, value FROM items ORDER BY id;";
constexpr char kSelectPasscode[] =
    "SELECT iterations, salt, verifier, publicKey, wrappedPrivateKey FROM passcode WHERE id = 1;";
constexpr std::array<const char*, 4> kOtherTextAttributes = {kSecAttrGeneric, kSecAttrLabel, kSecAttrDescription,
                                                             kSecAttrComment};

bool isIdentityAttribute(const std::string& key) {
  return key == kSecAttrService || key == kSecAttrAccount || key == kSecAttrAccessGroup;
}

bool isOtherTextAttribute(const std::string& key) {
  for (const char* k : kOtherTextAttributes)
    if (key == k) return true;
  return false;
}

bool isProtectionClass(const std::string& p) {
  return p == kSecAttrAccessibleWhenUnlocked || p == kSecAttrAccessibleAfterFirstUnlock ||
         p == kSecAttrAccessibleWhenUnlockedThisDeviceOnly || p == kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly ||
         p == kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly;
}

bool needsPasscode(const std::string& protection) { return protection == kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly; }

bool hasGenericPasswordClass(const Value& v) {
  auto it = v.find(kSecClass);
  return it != v.end() && it->is_string() && it->get<std::string>() == kSecClassGenericPassword;
}

Bytes bytesOf(const Value& binary) {
  const auto& b = binary.get_binary();
  return Bytes(std::vector<std::uint8_t>(b.begin(), b.end()));
}

Value binaryOf(const Bytes& bytes) { return Value::binary(bytes.data); }

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  void bind(int i, const std::string& text) { sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT); }
  void bind(int i, const Bytes& bytes) {
    if (bytes.empty())
      sqlite3_bind_zeroblob(stmt_, i, 0);
    else
      sqlite3_bind_blob(stmt_, i, bytes.bytes(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, std::int64_t n) { sqlite3_bind_int64(stmt_, i, n); }
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
  std::string text(int col) {
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  Bytes blob(int col) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? Bytes(std::vector<std::uint8_t>(p, p + n)) : Bytes();
  }
  std::int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
  double real(int col) { return sqlite3_column_double(stmt_, col); }
  int type(int col) { return sqlite3_column_type(stmt_, col); }
  void bind(int i, double n) { sqlite3_bind_double(stmt_, i, n); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Writes `bytes` to `path` only if no file is there yet: a temporary file made owner-only, flushed
// to disk, then linked into place, so a reader never sees a partial key. Answers false when a file is
// there already (*existed) or on failure (errno set).
bool writeNewFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes, bool* existed) {
  *existed = false;
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  if (ok) {
    if (::link(tmp.c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) *existed = true;
      ok = false;
    }
  }
  int saved = errno;
  ::unlink(tmp.c_str());
  if (ok) {
    int dirfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
      ::fsync(dirfd);
      ::close(dirfd);
    }
  }
  errno = saved;
  return ok;
}

enum class KeyFile { Read, Missing, Damaged };

// Reads the master key file. Anything but a regular file of exactly the key's size is damaged (and
// is never read into memory whole: a folder, a device or a huge file in its place must not hang or
// abort the open). *problem says what is wrong, for the log; it never holds key bytes.
KeyFile readKeyFile(const fs::path& path, SecretBytes* key, std::string* problem) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return KeyFile::Missing;
    *problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return KeyFile::Damaged;
  }
  struct stat st {};
  KeyFile outcome = KeyFile::Damaged;
  if (::fstat(fd, &st) != 0) {
    *problem = std::string("cannot be examined (") + std::strerror(errno) + ")";
  } else if (!S_ISREG(st.st_mode)) {
    *problem = "is not a regular file";
  } else if (st.st_size != static_cast<off_t>(PresenceCrypto::kKeySize)) {
    *problem = "holds " + std::to_string(st.st_size) + " bytes instead of " + std::to_string(PresenceCrypto::kKeySize);
  } else {
    key->resize(PresenceCrypto::kKeySize);
    std::size_t got = 0;
    while (got < key->size()) {
      ssize_t n = ::read(fd, key->data() + got, key->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == key->size()) {
      outcome = KeyFile::Read;
      if ((st.st_mode & 077) != 0) {
        DeviceLog::write("keychain: the master key file was readable by others; made it owner-only");
        ::fchmod(fd, 0600);
      }
    } else {
      key->clear();
      *problem = "cannot be read in full";
    }
  }
  ::close(fd);
  return outcome;
}

// An exclusive lock on the keychain folder while a keychain sets itself up. Whoever comes first makes
// the key and the database and finishes its set-up before anyone else looks, so that no process sees a
// key without its database, or meets a database that is still being made ("database is locked").
// Closing the descriptor releases the lock, also when the process dies.
class SetUpLock {
 public:
  explicit SetUpLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    int rc;
    do rc = ::flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SetUpLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SetUpLock(const SetUpLock&) = delete;
  SetUpLock& operator=(const SetUpLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The key statement for a raw key, built in a buffer reserved to its final size so that no partial
// copy of the key is left behind in freed memory.
SecretString keyStatement(const SecretBytes& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  static constexpr std::string_view kHead = "PRAGMA key = \"x'", kTail = "'\";";
  SecretString statement;
  statement.reserve(kHead.size() + 2 * key.size() + kTail.size());
  statement.append(kHead);
  for (std::uint8_t b : key.span()) statement.append(kDigits[b >> 4]).append(kDigits[b & 15]);
  statement.append(kTail);
  return statement;
}

bool isDamage(int rc) { return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB || (rc & 0xff) == SQLITE_IOERR; }

}  // namespace

// ---------------------------------------------------------------------------------------------------

namespace {

OSStatus parseSearchImpl(const Value& query, KeychainSearch& out) {
  if (!query.is_object() || !hasGenericPasswordClass(query)) return errSecParam;
  for (const auto& [key, value] : query.items()) {
    if (key == kSecClass || key == kSecValueData) continue;
    if (isIdentityAttribute(key) || isOtherTextAttribute(key) || key == kSecAttrAccessible) {
      if (!value.is_string()) return errSecParam;
      out.criteria.emplace_back(key, value.get<std::string>());
    } else if (key == kSecReturnData || key == kSecReturnAttributes) {
      if (!value.is_boolean()) return errSecParam;
      (key == kSecReturnData ? out.returnData : out.returnAttributes) = value.get<bool>();
    } else if (key == kSecMatchLimit) {
      if (!value.is_string()) return errSecParam;
      auto v = value.get<std::string>();
      if (v != kSecMatchLimitOne && v != kSecMatchLimitAll) return errSecParam;
      out.all = v == kSecMatchLimitAll;
    } else if (key == kSecUseAuthenticationUI) {
      if (!value.is_string()) return errSecParam;
      auto v = value.get<std::string>();
      if (v != kSecUseAuthenticationUIAllow && v != kSecUseAuthenticationUIFail && v != kSecUseAuthenticationUISkip)
        return errSecParam;
      out.ui = v;
    } else if (key == kSecUseOperationPrompt) {
      if (!value.is_string()) return errSecParam;
      out.prompt = value.get<std::string>();
    } else {
      return errSecParam;
    }
  }
  return errSecSuccess;
}

}  // namespace

FileKeychain::FileKeychain(fs::path folder) : FileKeychain(std::move(folder), Options{}) {}

FileKeychain::FileKeychain(fs::path folder, Options options) : folder_(std::move(folder)), options_(std::move(options)) {
  if (options_.maximumAttempts < 1) options_.maximumAttempts = 1;
  if (options_.passcodeIterations < 1) options_.passcodeIterations = 1;
  open();
}

FileKeychain::~FileKeychain() {
  if (db_) sqlite3_close_v2(db_);
}

bool FileKeychain::exec(const char* sql) {
  if (!db_) return false;
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    DeviceLog::write(std::string("keychain: a statement failed: ") + (message ? message : sqlite3_errstr(rc)));
    sqlite3_free(message);
    return false;
  }
  return true;
}

void FileKeychain::open() {
  ProcessHardening::keepSecretsOutOfCoreDumps();
  try {
    AppFolders::ensureDirectory(folder_);
  } catch (const std::exception& e) {
    DeviceLog::write(std::string("keychain: cannot create the keychain folder: ") + e.what() +
                     "; the keychain stays closed");
    return;
  }
  SetUpLock setUp(folder_);
  if (!setUp.held()) {
    DeviceLog::write("keychain: cannot lock the keychain folder " + folder_.string() + " (" + std::strerror(errno) +
                     "); the keychain stays closed");
    return;
  }
  const fs::path keyPath = folder_ / kKeyFileName;
  const fs::path dbPath = folder_ / kDatabaseFileName;
  std::error_code ec;

  SecretBytes masterKey;
  bool freshKey = false;
  std::string problem;
  switch (readKeyFile(keyPath, &masterKey, &problem)) {
    case KeyFile::Read: break;
    case KeyFile::Damaged:
      DeviceLog::write("keychain: the master key file " + keyPath.string() + " " + problem +
                       "; the keychain stays closed and nothing is replaced");
      return;
    case KeyFile::Missing: {
      if (fs::exists(dbPath, ec) || fs::exists(fs::path(dbPath) += "-wal", ec)) {
        DeviceLog::write("keychain: " + dbPath.string() +
                         " exists but its master key file is missing; the keychain stays closed and nothing is replaced");
        return;
      }
      try {
        masterKey = PresenceCrypto::randomSecret(PresenceCrypto::kKeySize);
      } catch (const std::exception&) {
        DeviceLog::write("keychain: the random source failed; no master key was made and the keychain stays closed");
        return;
      }
      bool existed = false;
      if (!writeNewFileAtomically(keyPath, masterKey.span(), &existed)) {
        DeviceLog::write(std::string("keychain: cannot write the master key file: ") + std::strerror(errno) +
                         "; the keychain stays closed");
        return;
      }
      freshKey = true;
      break;
    }
  }

  // A database is made only together with its key. A key without its database means the database was
  // lost or moved away: making an empty one would hide that, and the key would then guard nothing
  // that was there before.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
  if (freshKey) {
    int fd = ::open(dbPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      DeviceLog::write("keychain: cannot create " + dbPath.string() + " (" + std::strerror(errno) +
                       "); the keychain stays closed");
      return;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
  } else if (!fs::exists(dbPath, ec)) {
    DeviceLog::write("keychain: " + dbPath.string() +
                     " is missing while its master key file is there; the keychain stays closed (a new keychain is"
                     " made only together with a new key)");
    return;
  }

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(dbPath.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DeviceLog::write(std::string("keychain: cannot open the keychain database: ") + sqlite3_errstr(rc) +
                     "; the keychain stays closed");
    sqlite3_close_v2(db);
    return;
  }
  db_ = db;
  {
    SecretString statement = keyStatement(masterKey);
    rc = sqlite3_exec(db_, statement.c_str(), nullptr, nullptr, nullptr);
  }
  masterKey.clear();
  sqlite3_busy_timeout(db_, 10'000);
  auto fail = [&](const std::string& why) {
    DeviceLog::write("keychain: " + dbPath.string() + " " + why + "; the keychain stays closed and nothing is written");
    sqlite3_close_v2(db_);
    db_ = nullptr;
  };
  if (rc != SQLITE_OK) return fail("cannot be keyed");
  // An existing database must read in full before anything is written to it: a damaged page or a
  // file that is not this keychain's is reported, never read as "no items" and never written over.
  if (!freshKey) {
    Statement check(db_, "PRAGMA quick_check;");
    std::string verdict;
    int steps = 0;
    while ((rc = check.step()) == SQLITE_ROW) {
      if (steps++ == 0) verdict = check.text(0);
    }
    if (rc != SQLITE_DONE) return fail(std::string("cannot be read with its master key (") + sqlite3_errstr(rc) + ")");
    if (steps != 1 || verdict != "ok") return fail("is damaged (its integrity check fails)");
    if (!Statement(db_, kSelectItems).ok() || !Statement(db_, kSelectPasscode).ok())
      return fail("is not a keychain database (its tables are missing)");
  }
  // Write-ahead logging with full syncs: a commit is durable once it returns, and a crash leaves every
  // item as it was before or after its transaction.
  bool ok = exec("PRAGMA journal_mode = WAL;") && exec("PRAGMA synchronous = FULL;") &&
            exec("CREATE TABLE IF NOT EXISTS items ("
                 " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " service TEXT NOT NULL, account TEXT NOT NULL, accessGroup TEXT NOT NULL,"
                 " attributes TEXT NOT NULL, accessible TEXT NOT NULL, protected INTEGER NOT NULL,"
                 " value BLOB NOT NULL,"
                 " UNIQUE (service, account, accessGroup));") &&
            exec("CREATE TABLE IF NOT EXISTS passcode ("
                 " id INTEGER PRIMARY KEY CHECK (id = 1), iterations INTEGER NOT NULL, salt BLOB NOT NULL,"
                 " verifier BLOB NOT NULL, publicKey BLOB NOT NULL, wrappedPrivateKey BLOB NOT NULL);") &&
            // Consecutive wrong passcodes and when the last came (seconds since the reference date).
            exec("CREATE TABLE IF NOT EXISTS passcodeFailures ("
                 " id INTEGER PRIMARY KEY CHECK (id = 1), failures INTEGER NOT NULL, lastFailure REAL NOT NULL);");
  if (!ok) return fail("cannot be set up");
}

void FileKeychain::closeDamaged(int rc) {
  DeviceLog::write("keychain: " + (folder_ / kDatabaseFileName).string() + " cannot be read (" + sqlite3_errstr(rc) +
                   "); the keychain stays closed and nothing is written");
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool FileKeychain::loadItems(std::vector<Item>* items) {
  Statement st(db_, kSelectItems);
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    Item item;
    item.id = st.integer(0);
    item.service = st.text(1);
    item.account = st.text(2);
    item.accessGroup = st.text(3);
    if (!parseJSON(st.text(4), &item.attributes) || !item.attributes.is_object()) item.attributes = Value::object();
    item.accessible = st.text(5);
    item.isProtected = st.integer(6) != 0;
    item.value = st.blob(7);
    items->push_back(std::move(item));
  }
  return readSucceeded(rc);
}

bool FileKeychain::loadPasscode(std::optional<PasscodeRecord>* record) {
  Statement st(db_, kSelectPasscode);
  int rc = st.step();
  if (rc == SQLITE_ROW) {
    PasscodeRecord r;
    r.iterations = static_cast<int>(st.integer(0));
    r.salt = st.blob(1);
    r.verifier = st.blob(2);
    r.publicKey = st.blob(3);
    r.wrappedPrivateKey = st.blob(4);
    *record = std::move(r);
    return true;
  }
  record->reset();
  return readSucceeded(rc);
}

bool FileKeychain::readSucceeded(int rc) {
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  if (isDamage(rc)) closeDamaged(rc);
  else DeviceLog::write(std::string("keychain: reading the keychain failed: ") + sqlite3_errstr(rc));
  return false;
}

namespace {

bool matches(const KeychainSearch& search, const std::string& service, const std::string& account,
             const std::string& accessGroup, const std::string& accessible, const Value& attributes) {
  for (const auto& [key, wanted] : search.criteria) {
    if (key == kSecAttrService) {
      if (service != wanted) return false;
    } else if (key == kSecAttrAccount) {
      if (account != wanted) return false;
    } else if (key == kSecAttrAccessGroup) {
      if (accessGroup != wanted) return false;
    } else if (key == kSecAttrAccessible) {
      if (accessible != wanted) return false;
    } else {
      auto it = attributes.find(key);
      if (it == attributes.end() || !it->is_string() || it->get<std::string>() != wanted) return false;
    }
  }
  return true;
}

}  // namespace

bool FileKeychain::findItems(const KeychainSearch& search, std::vector<Item>* found) {
  std::vector<Item> items;
  if (!loadItems(&items)) return false;
  for (auto& item : items)
    if (matches(search, item.service, item.account, item.accessGroup, item.accessible, item.attributes))
      found->push_back(std::move(item));
  return true;
}

Value FileKeychain::renderItem(const Item& item, bool withAttributes, bool withData, const Bytes* data) const {
  if (!withAttributes) return withData && data ? binaryOf(*data) : Value(nullptr);
  Value v = Value::object();
  v[kSecAttrService] = item.service;
  v[kSecAttrAccount] = item.account;
  if (!item.accessGroup.empty()) v[kSecAttrAccessGroup] = item.accessGroup;
  for (const char* k : kOtherTextAttributes)
    if (item.attributes.contains(k)) v[k] = item.attributes[k];
  v[kSecAttrAccessible] = item.accessible;
  if (withData && data) v[kSecValueData] = binaryOf(*data);
  return v;
}

PasscodeOutcome FileKeychain::unlockPrivateKey(const std::string& reason, SecretBytes* privateKey) {
  std::optional<PasscodeRecord> record;
  double lockedFor = 0;
  {
    std::lock_guard lock(mutex_);
    if (!db_ || !loadPasscode(&record)) return PasscodeOutcome::Unavailable;
    if (record && !lockoutSeconds(&lockedFor)) return PasscodeOutcome::Unavailable;
  }
  if (!record) return PasscodeOutcome::NotSet;
  auto authenticator = options_.authenticator ? options_.authenticator : Authenticator::current();
  if (!authenticator) return PasscodeOutcome::NotInteractive;
  const std::string prompt = reason.empty() ? std::string(kDefaultPrompt) : reason;
  auto lockedOut = [&](int attempt) {
    authenticator->showLockout(AuthenticationRequest{prompt, attempt, options_.maximumAttempts}, lockedFor);
    return PasscodeOutcome::LockedOut;
  };
  if (lockedFor > 0) return lockedOut(1);
  for (int attempt = 1; attempt <= options_.maximumAttempts; ++attempt) {
    AuthenticationAnswer answer = authenticator->requestPasscode({prompt, attempt, options_.maximumAttempts});
    if (answer.kind == AuthenticationAnswer::Kind::Cancelled) return PasscodeOutcome::Cancelled;
    if (answer.kind != AuthenticationAnswer::Kind::Passcode) return PasscodeOutcome::NotInteractive;
    SecretBytes wrappingKey;
    PasscodeOutcome outcome = verifyPasscode(*record, answer.passcode.view(), &wrappingKey, &lockedFor);
    answer.passcode.clear();
    // A wrong passcode that starts a lockout ends the request: the next question could not be checked.
    if (outcome == PasscodeOutcome::LockedOut || (outcome == PasscodeOutcome::WrongPasscode && lockedFor > 0))
      return lockedOut(attempt);
    if (outcome == PasscodeOutcome::WrongPasscode) continue;
    if (outcome != PasscodeOutcome::Succeeded) return outcome;
    auto key = PresenceCrypto::openWithKey(wrappingKey, record->wrappedPrivateKey, kPasscodeContext);
    if (!key) {
      DeviceLog::write("keychain: the passcode record is damaged; protected items cannot be opened");
      return PasscodeOutcome::Unavailable;
    }
    if (privateKey) *privateKey = std::move(*key);
    return PasscodeOutcome::Succeeded;
  }
  return PasscodeOutcome::WrongPasscode;
}

OSStatus FileKeychain::copyMatching(const Value& query, Value* result) {
  KeychainSearch search;
  if (OSStatus s = parseSearchImpl(query, search); s != errSecSuccess) return s;
  std::vector<Item> found;
  {
    std::lock_guard lock(mutex_);
    if (!db_ || !findItems(search, &found)) return errSecNotAvailable;
  }
  if (search.ui == kSecUseAuthenticationUISkip)
    std::erase_if(found, [](const Item& i) { return i.isProtected; });
  if (found.empty()) return errSecItemNotFound;
  if (!search.all) found.resize(1);

  bool anyProtected = std::any_of(found.begin(), found.end(), [](const Item& i) { return i.isProtected; });
  SecretBytes privateKey;
  if (anyProtected) {
    if (search.ui == kSecUseAuthenticationUIFail) return errSecInteractionNotAllowed;
    switch (unlockPrivateKey(search.prompt, &privateKey)) {
      case PasscodeOutcome::Succeeded: break;
      case PasscodeOutcome::Cancelled: return errSecUserCanceled;
      case PasscodeOutcome::NotInteractive: return errSecInteractionNotAllowed;
      case PasscodeOutcome::Unavailable: return errSecNotAvailable;
      default: return errSecAuthFailed;
    }
  }
  Value rendered = Value::array();
  OSStatus status = errSecSuccess;
  for (auto& item : found) {
    Bytes data;
    if (item.isProtected) {
      if (search.returnData) {
        auto opened = PresenceCrypto::openWith(privateKey, item.value);
        if (!opened) {
          DeviceLog::write("keychain: a protected item failed its integrity check");
          status = errSecDecode;
          break;
        }
        data = std::move(*opened);
      }
    } else {
      data = item.value;
    }
    rendered.push_back(renderItem(item, search.returnAttributes, search.returnData, &data));
    PresenceCrypto::erase(data);
  }
  if (status != errSecSuccess) return status;
  if (result) *result = search.all ? std::move(rendered) : std::move(rendered[0]);
  return errSecSuccess;
}

OSStatus FileKeychain::add(const Value& attributes, Value* result) {
  if (!attributes.is_object() || !hasGenericPasswordClass(attributes)) return errSecParam;
  Item item;
  Bytes plain;
  bool returnData = false, returnAttributes = false, userPresence = false, haveAccessible = false, haveControl = false;
  for (const auto& [key, value] : attributes.items()) {
    if (key == kSecClass) continue;
    if (isIdentityAttribute(key) || isOtherTextAttribute(key)) {
      if (!value.is_string()) return errSecParam;
      auto text = value.get<std::string>();
      if (key == kSecAttrService) item.service = text;
      else if (key == kSecAttrAccount) item.account = text;
      else if (key == kSecAttrAccessGroup) item.accessGroup = text;
      else item.attributes[key] = text;
    } else if (key == kSecAttrAccessible) {
      if (!value.is_string() || !isProtectionClass(value.get<std::string>())) return errSecParam;
      item.accessible = value.get<std::string>();
      haveAccessible = true;
    } else if (key == kSecAttrAccessControl) {
      if (!value.is_object() || !value.contains("protection") || !value["protection"].is_string() ||
          !isProtectionClass(value["protection"].get<std::string>()) || !value.contains("flags") ||
          !value["flags"].is_number_integer() || value["flags"].get<std::int64_t>() < 0 ||
          (value["flags"].get<std::int64_t>() & ~static_cast<std::int64_t>(kSecAccessControlUserPresence)) != 0)
        return errSecParam;
      item.accessible = value["protection"].get<std::string>();
      userPresence = (value["flags"].get<std::int64_t>() & kSecAccessControlUserPresence) != 0;
      haveControl = true;
    } else if (key == kSecValueData) {
      if (!value.is_binary()) return errSecParam;
      plain = bytesOf(value);
    } else if (key == kSecReturnData || key == kSecReturnAttributes) {
      if (!value.is_boolean()) return errSecParam;
      (key == kSecReturnData ? returnData : returnAttributes) = value.get<bool>();
    } else {
      return errSecParam;
    }
  }
  if (haveAccessible && haveControl) return errSecParam;
  item.isProtected = userPresence;

  std::lock_guard lock(mutex_);
  if (!db_) return errSecNotAvailable;
  if (!exec("BEGIN IMMEDIATE;")) return errSecNotAvailable;
  auto rollback = [&](OSStatus s) {
    exec("ROLLBACK;");
    return s;
  };
  if (userPresence || needsPasscode(item.accessible)) {
    std::optional<PasscodeRecord> record;
    if (!loadPasscode(&record) || !record) return rollback(errSecNotAvailable);
    if (userPresence) {
      try {
        item.value = PresenceCrypto::sealTo(record->publicKey, plain);
      } catch (const std::exception&) {
        return rollback(errSecNotAvailable);
      }
    }
  }
  if (!userPresence) item.value = plain;

  Statement st(db_, "INSERT INTO items (service, account, accessGroup, attributes, accessible, protected, value)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?);");
  st.bind(1, item.service);
  st.bind(2, item.account);
  st.bind(3, item.accessGroup);
  st.bind(4, jsonText(item.attributes));
  st.bind(5, item.accessible);
  st.bind(6, std::int64_t(item.isProtected ? 1 : 0));
  st.bind(7, item.value);
  int rc = st.step();
  if (rc == SQLITE_CONSTRAINT) return rollback(errSecDuplicateItem);
  if (rc != SQLITE_DONE) {
    DeviceLog::write(std::string("keychain: adding an item failed: ") + sqlite3_errmsg(db_));
    return rollback(errSecNotAvailable);
  }
  if (!exec("COMMIT;")) return rollback(errSecNotAvailable);
  if (result && (returnData || returnAttributes)) *result = renderItem(item, returnAttributes, returnData, &plain);
  PresenceCrypto::erase(plain);
  return errSecSuccess;
}

OSStatus FileKeychain::update(const Value& query, const Value& attributesToUpdate) {
  KeychainSearch search;
  if (OSStatus s = parseSearchImpl(query, search); s != errSecSuccess) return s;
  if (!attributesToUpdate.is_object()) return errSecParam;
  std::optional<Bytes> newValue;
  std::optional<std::string> newAccessible;
  for (const auto& [key, value] : attributesToUpdate.items()) {
    if (isIdentityAttribute(key) || isOtherTextAttribute(key)) {
      if (!value.is_string()) return errSecParam;
    } else if (key == kSecAttrAccessible) {
      if (!value.is_string() || !isProtectionClass(value.get<std::string>())) return errSecParam;
      newAccessible = value.get<std::string>();
    } else if (key == kSecValueData) {
      if (!value.is_binary()) return errSecParam;
      newValue = bytesOf(value);
    } else {
      return errSecParam;
    }
  }

  std::lock_guard lock(mutex_);
  if (!db_) return errSecNotAvailable;
  if (!exec("BEGIN IMMEDIATE;")) return errSecNotAvailable;
  auto rollback = [&](OSStatus s) {
    exec("ROLLBACK;");
    return s;
  };
  std::vector<Item> found;
  if (!findItems(search, &found)) return rollback(errSecNotAvailable);
  if (found.empty()) return rollback(errSecItemNotFound);
  std::optional<PasscodeRecord> record;
  for (auto& item : found) {
    for (const auto& [key, value] : attributesToUpdate.items()) {
      if (key == kSecAttrService) item.service = value.get<std::string>();
      else if (key == kSecAttrAccount) item.account = value.get<std::string>();
      else if (key == kSecAttrAccessGroup) item.accessGroup = value.get<std::string>();
      else if (isOtherTextAttribute(key)) item.attributes[key] = value.get<std::string>();
    }
    if (newAccessible && *newAccessible != item.accessible) {
      // Moving into or out of the passcode class would dodge its rules; protection is fixed at add.
      if (item.isProtected || needsPasscode(item.accessible) || needsPasscode(*newAccessible))
        return rollback(errSecParam);
      item.accessible = *newAccessible;
    }
    if (newValue) {
      if (item.isProtected) {
        if (!record && !loadPasscode(&record)) return rollback(errSecNotAvailable);
        if (!record) return rollback(errSecNotAvailable);
        try {
          item.value = PresenceCrypto::sealTo(record->publicKey, *newValue);
        } catch (const std::exception&) {
          return rollback(errSecNotAvailable);
        }
      } else {
        item.value = *newValue;
      }
    }
    Statement st(db_, "UPDATE items SET service = ?, account = ?, accessGroup = ?, attributes = ?, accessible = ?,"
                      " value = ? WHERE id = ?;");
    st.bind(1, item.service);
    st.bind(2, item.account);
    st.bind(3, item.accessGroup);
    st.bind(4, jsonText(item.attributes));
    st.bind(5, item.accessible);
    st.bind(6, item.value);
    st.bind(7, item.id);
    int rc = st.step();
    if (rc == SQLITE_CONSTRAINT) return rollback(errSecDuplicateItem);
    if (rc != SQLITE_DONE) {
      DeviceLog::write(std::string("keychain: updating an item failed: ") + sqlite3_errmsg(db_));
      return rollback(errSecNotAvailable);
    }
  }
  if (newValue) PresenceCrypto::erase(*newValue);
  if (!exec("COMMIT;")) return rollback(errSecNotAvailable);
  return errSecSuccess;
}

OSStatus FileKeychain::remove(const Value& query) {
  KeychainSearch search;
  if (OSStatus s = parseSearchImpl(query, search); s != errSecSuccess) return s;
  std::lock_guard lock(mutex_);
  if (!db_) return errSecNotAvailable;
  if (!exec("BEGIN IMMEDIATE;")) return errSecNotAvailable;
  std::vector<Item> found;
  if (!findItems(search, &found)) {
    exec("ROLLBACK;");
    return errSecNotAvailable;
  }
  int removed = 0;
  for (const auto& item : found) {
    Statement st(db_, "DELETE FROM items WHERE id = ?;");
    st.bind(1, item.id);
    if (st.step() != SQLITE_DONE) {
      DeviceLog::write(std::string("keychain: deleting an item failed: ") + sqlite3_errmsg(db_));
      exec("ROLLBACK;");
      return errSecNotAvailable;
    }
    ++removed;
  }
  if (removed == 0) {
    exec("ROLLBACK;");
    return errSecItemNotFound;
  }
  if (!exec("COMMIT;")) {
    exec("ROLLBACK;");
    return errSecNotAvailable;
  }
  return errSecSuccess;
}

bool FileKeychain::hasPasscode() { return passcodeState().isSet; }

PasscodeState FileKeychain::passcodeState() {
  std::lock_guard lock(mutex_);
  std::optional<PasscodeRecord> record;
  double lockedFor = 0;
  if (!db_ || !loadPasscode(&record) || (record && !lockoutSeconds(&lockedFor))) return {false, false, 0};
  return {true, record.has_value(), record ? lockedFor : 0};
}

Date FileKeychain::now() const { return (options_.clock ? options_.clock : Clock::current())->now(); }

bool FileKeychain::lockoutSeconds(double* seconds) {
  Statement st(db_, "SELECT failures, lastFailure FROM passcodeFailures WHERE id = 1;");
  int rc = st.step();
  *seconds = 0;
  if (rc == SQLITE_ROW) {
    // A count that is not a count fails closed: the longest delay, rather than "no failures".
    if (st.type(0) != SQLITE_INTEGER || st.integer(0) < 0 || (st.type(1) != SQLITE_FLOAT && st.type(1) != SQLITE_INTEGER) ||
        !std::isfinite(st.real(1))) {
      *seconds = passcodeLockoutSeconds(std::numeric_limits<std::int64_t>::max());
      return true;
    }
    const double delay = passcodeLockoutSeconds(st.integer(0));
    // Measured from the last failure, but never longer than the delay itself: a clock set back must not
    // lengthen the wait.
    const double left = Date::fromReference(st.real(1)).addingSeconds(delay).secondsSince(now());
    *seconds = std::clamp(left, 0.0, delay);
    return true;
  }
  return readSucceeded(rc);
}

PasscodeOutcome FileKeychain::verifyPasscode(const PasscodeRecord& record, std::string_view passcode,
                                             SecretBytes* wrappingKey, double* lockedFor) {
  ProcessHardening::keepSecretsOutOfCoreDumps();
  *lockedFor = 0;
  {
    // The attempt is counted before the passcode is checked, in one transaction with the lockout check,
    // so that processes guessing side by side each use up an attempt, and a process killed while it
    // checks has still used one. The right passcode then clears the count.
    std::lock_guard lock(mutex_);
    if (!db_ || !exec("BEGIN IMMEDIATE;")) return PasscodeOutcome::Unavailable;
    if (!lockoutSeconds(lockedFor)) {
      exec("ROLLBACK;");
      return PasscodeOutcome::Unavailable;
    }
    if (*lockedFor > 0) {
      exec("ROLLBACK;");
      return PasscodeOutcome::LockedOut;
    }
    Statement st(db_,
                 "INSERT INTO passcodeFailures (id, failures, lastFailure) VALUES (1, 1, ?1)"
                 " ON CONFLICT (id) DO UPDATE SET failures = failures + 1, lastFailure = ?1;");
    st.bind(1, now().sinceReference());
    if (st.step() != SQLITE_DONE || !exec("COMMIT;")) {
      exec("ROLLBACK;");
      return PasscodeOutcome::Unavailable;
    }
  }
  PresenceCrypto::PasscodeKeys keys;
  try {
    keys = PresenceCrypto::derive(passcode, record.salt, record.iterations);
  } catch (const std::exception&) {
    return PasscodeOutcome::Unavailable;
  }
  std::lock_guard lock(mutex_);
  if (!PresenceCrypto::equalConstantTime(keys.verifier, record.verifier)) {
    if (db_) lockoutSeconds(lockedFor);
    return PasscodeOutcome::WrongPasscode;
  }
  if (!exec("DELETE FROM passcodeFailures;")) return PasscodeOutcome::Unavailable;
  if (wrappingKey) *wrappingKey = std::move(keys.wrappingKey);
  return PasscodeOutcome::Succeeded;
}

PasscodeOutcome FileKeychain::setPasscode(const std::optional<std::string>& current, const std::string& newPasscode) {
  if (!PasscodeRules::isAcceptable(newPasscode)) return PasscodeOutcome::InvalidPasscode;
  std::optional<PasscodeRecord> record;
  {
    std::lock_guard lock(mutex_);
    if (!db_ || !loadPasscode(&record)) return PasscodeOutcome::Unavailable;
  }
  if (record && !current) return PasscodeOutcome::AlreadySet;
  if (!record && current) return PasscodeOutcome::NotSet;

  try {
    PresenceCrypto::KeyPair pair;
    if (record) {
      SecretBytes wrappingKey;
      double lockedFor = 0;
      if (auto outcome = verifyPasscode(*record, *current, &wrappingKey, &lockedFor); outcome != PasscodeOutcome::Succeeded)
        return outcome;
      auto privateKey = PresenceCrypto::openWithKey(wrappingKey, record->wrappedPrivateKey, kPasscodeContext);
      if (!privateKey) {
        DeviceLog::write("keychain: the passcode record is damaged; the passcode cannot be changed");
        return PasscodeOutcome::Unavailable;
      }
      pair.privateKey = std::move(*privateKey);
      pair.publicKey = record->publicKey;
    } else {
      pair = PresenceCrypto::generateKeyPair();
    }
    PasscodeRecord fresh;
    fresh.iterations = options_.passcodeIterations;
    fresh.salt = PresenceCrypto::randomBytes(PresenceCrypto::kSaltSize);
    auto keys = PresenceCrypto::derive(newPasscode, fresh.salt, fresh.iterations);
    fresh.verifier = keys.verifier;
    fresh.publicKey = pair.publicKey;
    fresh.wrappedPrivateKey = PresenceCrypto::sealWithKey(keys.wrappingKey, pair.privateKey, kPasscodeContext);

    std::lock_guard lock(mutex_);
    if (!db_ || !exec("BEGIN IMMEDIATE;")) return PasscodeOutcome::Unavailable;
    // The record checked above must still be the one in place (another process may have changed it).
    std::optional<PasscodeRecord> now;
    if (!loadPasscode(&now)) {
      exec("ROLLBACK;");
      return PasscodeOutcome::Unavailable;
    }
    if (now.has_value() != record.has_value() || (now && now->salt != record->salt)) {
      exec("ROLLBACK;");
      return PasscodeOutcome::WrongPasscode;
    }
    Statement st(db_, "INSERT OR REPLACE INTO passcode (id, iterations, salt, verifier, publicKey, wrappedPrivateKey)"
                      " VALUES (1, ?, ?, ?, ?, ?);");
    st.bind(1, std::int64_t(fresh.iterations));
    st.bind(2, fresh.salt);
    st.bind(3, fresh.verifier);
    st.bind(4, fresh.publicKey);
    st.bind(5, fresh.wrappedPrivateKey);
    if (st.step() != SQLITE_DONE || !exec("DELETE FROM passcodeFailures;") || !exec("COMMIT;")) {
      exec("ROLLBACK;");
      return PasscodeOutcome::Unavailable;
    }
    return PasscodeOutcome::Succeeded;
  } catch (const std::exception&) {
    return PasscodeOutcome::Unavailable;
  }
}

PasscodeOutcome FileKeychain::removePasscode(const std::string& current, int* deletedItems) {
  if (deletedItems) *deletedItems = 0;
  std::optional<PasscodeRecord> record;
  {
    std::lock_guard lock(mutex_);
    if (!db_ || !loadPasscode(&record)) return PasscodeOutcome::Unavailable;
  }
  if (!record) return PasscodeOutcome::NotSet;
  double lockedFor = 0;
  if (auto outcome = verifyPasscode(*record, current, nullptr, &lockedFor); outcome != PasscodeOutcome::Succeeded)
    return outcome;
  std::lock_guard lock(mutex_);
  if (!db_ || !exec("BEGIN IMMEDIATE;")) return PasscodeOutcome::Unavailable;
  std::optional<PasscodeRecord> now;
  if (!loadPasscode(&now)) {
    exec("ROLLBACK;");
    return PasscodeOutcome::Unavailable;
  }
  if (!now || now->salt != record->salt) {
    exec("ROLLBACK;");
    return PasscodeOutcome::WrongPasscode;
  }
  Statement del(db_, "DELETE FROM items WHERE protected = 1 OR accessible = ?;");
  del.bind(1, std::string(kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly));
  bool ok = del.step() == SQLITE_DONE;
  int count = sqlite3_changes(db_);
  ok = ok && exec("DELETE FROM passcode;") && exec("DELETE FROM passcodeFailures;") && exec("COMMIT;");
  if (!ok) {
    exec("ROLLBACK;");
    return PasscodeOutcome::Unavailable;
  }
  if (deletedItems) *deletedItems = count;
  return PasscodeOutcome::Succeeded;
}

PasscodeOutcome FileKeychain::authenticateOwner(const std::string& reason) { return unlockPrivateKey(reason, nullptr); }

}  // namespace qv
