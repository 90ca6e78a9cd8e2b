#include "platform/security/FileKeychain.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/security/KeychainAttributes.h"
#include "platform/security/PresenceCrypto.h"
#include "platform/foundation/Text.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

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

namespace {
struct Search {
  std::vector<std::pair<std::string, std::string>> criteria;
  bool returnData = false;
  bool returnAttributes = false;
  bool all = false;
  std::string ui = kSecUseAuthenticationUIAllow;
  std::string prompt;
};
}  // namespace

namespace {

constexpr char kPasscodeContext[] = "quorvex keychain passcode v1";
constexpr char kDefaultPrompt[] = "Use a protected keychain item";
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

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Writes `bytes` to `path` only if no file is there yet: a temporary file made owner-only, flushed
// to disk, then linked into place, so a reader never sees a partial key. Answers false when another
// process won the race (the caller reads theirs) or on failure (errno set).
bool writeNewFileAtomically(const fs::path& path, const Bytes& bytes, bool* existed) {
  *existed = false;
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes.bytes(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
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

}  // namespace

// ---------------------------------------------------------------------------------------------------

namespace {

OSStatus parseSearchImpl(const Value& query, Search& out) {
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
  try {
    AppFolders::ensureDirectory(folder_);
  } catch (const std::exception& e) {
    DeviceLog::write(std::string("keychain: cannot create the keychain folder: ") + e.what());
    return;
  }
  const fs::path keyPath = folder_ / kKeyFileName;
  const fs::path dbPath = folder_ / kDatabaseFileName;
  std::error_code ec;

  Bytes masterKey;
  for (int round = 0; round < 2 && masterKey.empty(); ++round) {
    if (fs::exists(keyPath, ec)) {
      std::ifstream in(keyPath, std::ios::binary);
      masterKey.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (masterKey.size() != PresenceCrypto::kKeySize) {
        PresenceCrypto::erase(masterKey);
        DeviceLog::write("keychain: the master key file " + keyPath.string() +
                         " is unreadable or damaged; the keychain stays closed");
        return;
      }
      struct stat st {};
      if (::stat(keyPath.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        DeviceLog::write("keychain: the master key file was readable by others; made it owner-only");
        ::chmod(keyPath.c_str(), 0600);
      }
    } else {
      if (fs::exists(dbPath, ec)) {
        DeviceLog::write("keychain: " + dbPath.string() +
                         " exists but its master key file is missing; the keychain stays closed and nothing is replaced");
        return;
      }
      Bytes fresh;
      try {
        fresh = PresenceCrypto::randomBytes(PresenceCrypto::kKeySize);
      } catch (const std::exception&) {
        DeviceLog::write("keychain: the random source failed; no master key was made");
        return;
      }
      bool existed = false;
      if (writeNewFileAtomically(keyPath, fresh, &existed)) {
        masterKey = std::move(fresh);
      } else {
        PresenceCrypto::erase(fresh);
        if (!existed) {
          DeviceLog::write(std::string("keychain: cannot write the master key file: ") + std::strerror(errno));
          return;
        }
        // Another process created it first: read theirs on the next round.
      }
    }
  }
  if (masterKey.empty()) return;

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    DeviceLog::write(std::string("keychain: cannot open the keychain database: ") + sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    PresenceCrypto::erase(masterKey);
    return;
  }
  ::chmod(dbPath.c_str(), 0600);
  db_ = db;
  std::string keyPragma = "PRAGMA key = \"x'" + hexText(masterKey) + "'\";";
  PresenceCrypto::erase(masterKey);
  rc = sqlite3_exec(db_, keyPragma.c_str(), nullptr, nullptr, nullptr);
  PresenceCrypto::erase(keyPragma);
  sqlite3_busy_timeout(db_, 10'000);
  // Write-ahead logging with full syncs: a commit is durable once it returns, and a crash leaves every
  // item as it was before or after its transaction.
  bool ok = rc == SQLITE_OK && exec("SELECT count(*) FROM sqlite_master;") && exec("PRAGMA journal_mode = WAL;") &&
            exec("PRAGMA synchronous = FULL;") &&
            exec("CREATE TABLE IF NOT EXISTS items ("
                 " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " service TEXT NOT NULL, account TEXT NOT NULL, accessGroup TEXT NOT NULL,"
                 " attributes TEXT NOT NULL, accessible TEXT NOT NULL, protected INTEGER NOT NULL,"
                 " value BLOB NOT NULL,"
                 " UNIQUE (service, account, accessGroup));") &&
            exec("CREATE TABLE IF NOT EXISTS passcode ("
                 " id INTEGER PRIMARY KEY CHECK (id = 1), iterations INTEGER NOT NULL, salt BLOB NOT NULL,"
                 " verifier BLOB NOT NULL, publicKey BLOB NOT NULL, wrappedPrivateKey BLOB NOT NULL);");
  if (!ok) {
    DeviceLog::write("keychain: " + dbPath.string() + " cannot be read with its master key; the keychain stays closed");
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

std::vector<FileKeychain::Item> FileKeychain::loadItems() {
  std::vector<Item> items;
  Statement st(db_, "SELECT id, service, account, accessGroup, attributes, accessible, protected, value FROM items ORDER BY id;");
  while (st.step() == SQLITE_ROW) {
    Item item;
    item.id = st.integer(0);
    item.service = st.text(1);
    item.account = st.text(2);
    item.accessGroup = st.text(3);
    if (!parseJSON(st.text(4), &item.attributes) || !item.attributes.is_object()) item.attributes = Value::object();
    item.accessible = st.text(5);
    item.isProtected = st.integer(6) != 0;
    item.value = st.blob(7);
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<FileKeychain::PasscodeRecord> FileKeychain::loadPasscode() {
  Statement st(db_, "SELECT iterations, salt, verifier, publicKey, wrappedPrivateKey FROM passcode WHERE id = 1;");
  if (st.step() != SQLITE_ROW) return std::nullopt;
  PasscodeRecord r;
  r.iterations = static_cast<int>(st.integer(0));
  r.salt = st.blob(1);
  r.verifier = st.blob(2);
  r.publicKey = st.blob(3);
  r.wrappedPrivateKey = st.blob(4);
  return r;
}

namespace {

bool matches(const Search& search, const std::string& service, const std::string& account,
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

PasscodeOutcome FileKeychain::unlockPrivateKey(const std::string& reason, Bytes* privateKey) {
  std::optional<PasscodeRecord> record;
  {
    std::lock_guard lock(mutex_);
    if (!db_) return PasscodeOutcome::Unavailable;
    record = loadPasscode();
  }
  if (!record) return PasscodeOutcome::NotSet;
  auto authenticator = options_.authenticator ? options_.authenticator : Authenticator::current();
  if (!authenticator) return PasscodeOutcome::NotInteractive;
  for (int attempt = 1; attempt <= options_.maximumAttempts; ++attempt) {
    AuthenticationRequest request{reason.empty() ? std::string(kDefaultPrompt) : reason, attempt, options_.maximumAttempts};
    AuthenticationAnswer answer = authenticator->requestPasscode(request);
    if (answer.kind == AuthenticationAnswer::Kind::Cancelled) return PasscodeOutcome::Cancelled;
    if (answer.kind != AuthenticationAnswer::Kind::Passcode) return PasscodeOutcome::NotInteractive;
    PresenceCrypto::PasscodeKeys keys;
    try {
      keys = PresenceCrypto::derive(answer.passcode, record->salt, record->iterations);
    } catch (const std::exception&) {
      PresenceCrypto::erase(answer.passcode);
      return PasscodeOutcome::Unavailable;
    }
    PresenceCrypto::erase(answer.passcode);
    bool right = PresenceCrypto::equalConstantTime(keys.verifier, record->verifier);
    if (right) {
      auto key = PresenceCrypto::openWithKey(keys.wrappingKey, record->wrappedPrivateKey, kPasscodeContext);
      PresenceCrypto::erase(keys.wrappingKey);
      if (!key) {
        DeviceLog::write("keychain: the passcode record is damaged; protected items cannot be opened");
        return PasscodeOutcome::Unavailable;
      }
      if (privateKey) *privateKey = std::move(*key);
      else PresenceCrypto::erase(*key);
      return PasscodeOutcome::Succeeded;
    }
    PresenceCrypto::erase(keys.wrappingKey);
  }
  return PasscodeOutcome::WrongPasscode;
}

OSStatus FileKeychain::copyMatching(const Value& query, Value* result) {
  Search search;
  if (OSStatus s = parseSearchImpl(query, search); s != errSecSuccess) return s;
  std::vector<Item> found;
  {
    std::lock_guard lock(mutex_);
    if (!db_) return errSecNotAvailable;
    for (auto& item : loadItems())
      if (matches(search, item.service, item.account, item.accessGroup, item.accessible, item.attributes))
        found.push_back(std::move(item));
  }
  if (search.ui == kSecUseAuthenticationUISkip)
    std::erase_if(found, [](const Item& i) { return i.isProtected; });
  if (found.empty()) return errSecItemNotFound;
  if (!search.all) found.resize(1);

  bool anyProtected = std::any_of(found.begin(), found.end(), [](const Item& i) { return i.isProtected; });
  Bytes privateKey;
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
  PresenceCrypto::erase(privateKey);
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
    auto record = loadPasscode();
    if (!record) return rollback(errSecNotAvailable);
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
  Search search;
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
  for (auto& item : loadItems())
    if (matches(search, item.service, item.account, item.accessGroup, item.accessible, item.attributes))
      found.push_back(std::move(item));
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
        if (!record) record = loadPasscode();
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
  Search search;
  if (OSStatus s = parseSearchImpl(query, search); s != errSecSuccess) return s;
  std::lock_guard lock(mutex_);
  if (!db_) return errSecNotAvailable;
  if (!exec("BEGIN IMMEDIATE;")) return errSecNotAvailable;
  int removed = 0;
  for (auto& item : loadItems()) {
    if (!matches(search, item.service, item.account, item.accessGroup, item.accessible, item.attributes)) continue;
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

bool FileKeychain::hasPasscode() {
  std::lock_guard lock(mutex_);
  return db_ && loadPasscode().has_value();
}

PasscodeOutcome FileKeychain::setPasscode(const std::optional<std::string>& current, const std::string& newPasscode) {
  if (!PasscodeRules::isAcceptable(newPasscode)) return PasscodeOutcome::InvalidPasscode;
  std::optional<PasscodeRecord> record;
  {
    std::lock_guard lock(mutex_);
    if (!db_) return PasscodeOutcome::Unavailable;
    record = loadPasscode();
  }
  if (record && !current) return PasscodeOutcome::AlreadySet;
  if (!record && current) return PasscodeOutcome::NotSet;

  try {
    PresenceCrypto::KeyPair pair;
    if (record) {
      auto keys = PresenceCrypto::derive(*current, record->salt, record->iterations);
      bool right = PresenceCrypto::equalConstantTime(keys.verifier, record->verifier);
      std::optional<Bytes> privateKey;
      if (right) privateKey = PresenceCrypto::openWithKey(keys.wrappingKey, record->wrappedPrivateKey, kPasscodeContext);
      PresenceCrypto::erase(keys.wrappingKey);
      if (!right) return PasscodeOutcome::WrongPasscode;
      if (!privateKey) return PasscodeOutcome::Unavailable;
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
    PresenceCrypto::erase(keys.wrappingKey);
    PresenceCrypto::erase(pair.privateKey);

    std::lock_guard lock(mutex_);
    if (!db_ || !exec("BEGIN IMMEDIATE;")) return PasscodeOutcome::Unavailable;
    // The record checked above must still be the one in place (another process may have changed it).
    auto now = loadPasscode();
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
    if (st.step() != SQLITE_DONE || !exec("COMMIT;")) {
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
    if (!db_) return PasscodeOutcome::Unavailable;
    record = loadPasscode();
  }
  if (!record) return PasscodeOutcome::NotSet;
  try {
    auto keys = PresenceCrypto::derive(current, record->salt, record->iterations);
    PresenceCrypto::erase(keys.wrappingKey);
    if (!PresenceCrypto::equalConstantTime(keys.verifier, record->verifier)) return PasscodeOutcome::WrongPasscode;
  } catch (const std::exception&) {
    return PasscodeOutcome::Unavailable;
  }
  std::lock_guard lock(mutex_);
  if (!db_ || !exec("BEGIN IMMEDIATE;")) return PasscodeOutcome::Unavailable;
  auto now = loadPasscode();
  if (!now || now->salt != record->salt) {
    exec("ROLLBACK;");
    return PasscodeOutcome::WrongPasscode;
  }
  Statement del(db_, "DELETE FROM items WHERE protected = 1 OR accessible = ?;");
  del.bind(1, std::string(kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly));
  bool ok = del.step() == SQLITE_DONE;
  int count = sqlite3_changes(db_);
  ok = ok && exec("DELETE FROM passcode;") && exec("COMMIT;");
  if (!ok) {
    exec("ROLLBACK;");
    return PasscodeOutcome::Unavailable;
  }
  if (deletedItems) *deletedItems = count;
  return PasscodeOutcome::Succeeded;
}

PasscodeOutcome FileKeychain::authenticateOwner(const std::string& reason) { return unlockPrivateKey(reason, nullptr); }

}  // namespace qv
