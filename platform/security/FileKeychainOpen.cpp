// FileKeychain: opening the folder (the master key file, the set-up lock, checking an existing database
// before anything is written), closing it on damage, and folding the write-ahead log in as it closes.

#include "platform/security/FileKeychain.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/security/FileKeychainRecords.h"
#include "platform/security/MachineBinding.h"
#include "platform/security/PresenceCrypto.h"
#include "platform/security/ProcessHardening.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <string>

namespace qv {

namespace fs = std::filesystem;
using namespace keychain_rows;

namespace {

enum class Placement { OnlyIfAbsent, Replace };

// Writes `bytes` to `path` through a temporary file made owner-only and flushed to disk, then linked
// into place (OnlyIfAbsent) or renamed over what is there (Replace), so a reader sees the old file or
// the new one whole, never a partial one, also after a crash. Answers false when a file is there
// already (OnlyIfAbsent: *existed) or on failure (errno set); the old file is then untouched.
bool writeFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes, Placement placement,
                         bool* existed) {
  *existed = false;
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  if (ok) {
    if (placement == Placement::Replace) {
      ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    } else if (::link(tmp.c_str(), path.c_str()) != 0) {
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

// Reads the master key file whole, in either of its forms: the bare key of a keychain made before keys
// were bound (*bare set), or the key bound to this machine and user (MachineBinding.h). Only the
// folder's own regular file of one of those two sizes is read (a link in its place is never followed;
// a folder, a device or a huge file must not hang or abort the open), and a key file that others may
// read loses their bits without gaining any: whoever can read it can also read the machine id.
// `binding` is null when this machine's id cannot be read (*noBinding says why). *problem says what
// is wrong, for the log; it never holds key bytes.
KeyFile readMasterKey(const fs::path& path, const MachineBinding* binding, const std::string& noBinding,
                      SecretBytes* key, bool* bare, std::string* problem) {
  *bare = false;
  const OpenedEntry opened = openEntry(path, EntryKind::kRegularFile);
  if (opened.status == EntryStatus::kMissing) return KeyFile::Missing;
  if (opened.status != EntryStatus::kOpened) {
    *problem = opened.problem(EntryKind::kRegularFile);
    return KeyFile::Damaged;
  }
  const int fd = opened.fd;
  struct stat st {};
  SecretBytes file;
  bool read = false;
  if (::fstat(fd, &st) != 0) {
    *problem = std::string("cannot be examined (") + std::strerror(errno) + ")";
  } else if (st.st_size != static_cast<off_t>(PresenceCrypto::kKeySize) &&
             st.st_size != static_cast<off_t>(MachineBinding::kFileSize)) {
    *problem = "holds " + std::to_string(st.st_size) + " bytes instead of " + std::to_string(PresenceCrypto::kKeySize) +
               " (or " + std::to_string(MachineBinding::kFileSize) + " when bound to its machine)";
  } else {
    file.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < file.size()) {
      ssize_t n = ::read(fd, file.data() + got, file.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    read = got == file.size();
    if (!read) *problem = "cannot be read in full";
    if (read && (st.st_mode & 077) != 0) {
      DeviceLog::write(restrictToOwner(fd)
                           ? "keychain: the master key file was readable by others; made it owner-only"
                           : std::string("keychain: the master key file is readable by others and could not be made "
                                         "owner-only (") + std::strerror(errno) + ")");
    }
  }
  ::close(fd);
  if (!read) return KeyFile::Damaged;
  if (file.size() == PresenceCrypto::kKeySize) {
    *key = std::move(file);
    *bare = true;
    return KeyFile::Read;
  }
  if (!MachineBinding::looksBound(file.span())) {
    *problem = "is not a key file of this keychain";
    return KeyFile::Damaged;
  }
  if (!binding) {
    *problem = "is bound to the machine that made it, and this machine's id cannot be read: " + noBinding;
    return KeyFile::Damaged;
  }
  auto unwrapped = binding->unwrap(file.span());
  if (!unwrapped) {
    *problem = "does not open on this machine for user " + std::to_string(binding->userId()) +
               ": the keychain was made on another machine or by another user, or the file is damaged (to"
               " start afresh here, move the keychain folder away)";
    return KeyFile::Damaged;
  }
  *key = std::move(*unwrapped);
  return KeyFile::Read;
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

bool isDamage(int rc) { return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB || (rc & 0xff) == SQLITE_IOERR; }

}  // namespace

bool FileKeychain::exec(std::string_view sql) {
  if (!isOpen()) return false;
  SqliteStatus status = db_.exec(sql);
  if (!status.ok()) DeviceLog::write("keychain: a statement failed: " + status.message);
  return status.ok();
}

SqliteTransaction FileKeychain::writeTransaction() {
  return SqliteTransaction(db_, SqliteTransaction::Begin::kImmediate, [this](const SqliteStatus& status) {
    // A closed keychain runs nothing, so it has nothing to note (as exec()).
    if (isOpen()) DeviceLog::write("keychain: a statement failed: " + status.message);
  });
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

  // The identity the master key is bound to. Without a machine id no key is bound, so no keychain is
  // made and a bound one stays closed; a bare key made before keys were bound still opens (it is
  // bound on the first open that can read the id), so nothing stored becomes unreadable.
  std::string noBinding;
  const std::optional<MachineBinding> binding = MachineBinding::read(options_.machine, &noBinding);

  SecretBytes masterKey;
  bool freshKey = false, bareKey = false;
  std::string problem;
  switch (readMasterKey(keyPath, binding ? &*binding : nullptr, noBinding, &masterKey, &bareKey, &problem)) {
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
      if (!binding) {
        DeviceLog::write("keychain: no keychain is made, since its key could not be bound to this machine (" +
                         noBinding + "); the keychain stays closed");
        return;
      }
      Bytes boundKey;
      try {
        masterKey = PresenceCrypto::randomSecret(PresenceCrypto::kKeySize);
        boundKey = binding->wrap(masterKey);
      } catch (const std::exception&) {
        DeviceLog::write("keychain: the random source failed; no master key was made and the keychain stays closed");
        return;
      }
      bool existed = false;
      if (!writeFileAtomically(keyPath, boundKey.data, Placement::OnlyIfAbsent, &existed)) {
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
  // that was there before. So a new keychain that cannot be set up in full takes its new files away
  // again (nobody else has seen them: the set-up lock is held), and the next open starts afresh.
  bool madeDatabase = false;
  auto forgetNewFiles = [&] {
    if (madeDatabase) fs::remove(dbPath, ec);
    if (freshKey) fs::remove(keyPath, ec);
  };
  // The engine follows a symbolic link in the database's place and would keep the items wherever it
  // points: a link there is refused and left as it is.
  if (fs::is_symlink(dbPath, ec)) {
    DeviceLog::write("keychain: " + dbPath.string() +
                     " is a symbolic link, not followed; the keychain stays closed and nothing is written");
    forgetNewFiles();
    return;
  }
  if (freshKey) {
    int fd = ::open(dbPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      DeviceLog::write("keychain: cannot create " + dbPath.string() + " (" + std::strerror(errno) +
                       "); the keychain stays closed");
      forgetNewFiles();
      return;
    }
    madeDatabase = true;
    ::fchmod(fd, 0600);
    ::close(fd);
  } else if (!fs::exists(dbPath, ec)) {
    DeviceLog::write("keychain: " + dbPath.string() +
                     " is missing while its master key file is there; the keychain stays closed (a new keychain is"
                     " made only together with a new key)");
    return;
  } else if (fs::file_size(dbPath, ec) == 0 && !ec) {
    // Set-up writes the database's first page before anything else, so an existing keychain is never
    // empty. The engine would take an empty file beside a write-ahead log for a stale log and delete
    // the log, which may hold every item: refuse before the engine sees the file.
    DeviceLog::write("keychain: " + dbPath.string() + " is empty; the keychain stays closed and nothing is written");
    return;
  }

  // The engine makes the write-ahead log and its index beside a database it reads; a refused keychain
  // takes away those it made (an index, a log still empty, or anything beside a database just made),
  // so that the folder is left as found.
  const fs::path walPath = fs::path(dbPath) += "-wal", shmPath = fs::path(dbPath) += "-shm";
  const bool hadWal = fs::exists(walPath, ec), hadShm = fs::exists(shmPath, ec);
  auto forgetEngineFiles = [&] {
    if (freshKey || (!hadWal && fs::file_size(walPath, ec) == 0 && !ec)) fs::remove(walPath, ec);
    if (!hadShm) fs::remove(shmPath, ec);
  };
  // Never SQLITE_OPEN_CREATE: a fresh database was made just above, with the right mode.
  if (SqliteStatus opened = db_.open(dbPath.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX); !opened.ok()) {
    DeviceLog::write("keychain: cannot open the keychain database: " + opened.message + "; the keychain stays closed");
    forgetNewFiles();
    return;
  }
  // Until the database has proven to be this keychain's, closing the connection must not fold the
  // write-ahead log into the file (or delete the log): a refused keychain is never written.
  if (!freshKey) setCheckpointOnClose(false);
  auto fail = [&](const std::string& why) {
    DeviceLog::write("keychain: " + dbPath.string() + " " + why + "; the keychain stays closed and nothing is written");
    db_ = SqliteConnection();
    forgetEngineFiles();
    forgetNewFiles();
  };
  SqliteStatus keyed = db_.key(masterKey);
  if (!keyed.ok()) return fail("cannot be keyed");
  db_.setBusyTimeout(std::chrono::seconds(10));
  // An existing database must read in full before anything is written to it: a damaged page or a
  // file that is not this keychain's is reported, never read as "no items" and never written over.
  if (!freshKey) {
    SqliteStatement check;
    SqliteStatus prepared = check.prepare(db_, "PRAGMA quick_check;");
    if (!prepared.ok()) return fail("cannot be read with its master key (" + prepared.message + ")");
    std::string verdict;
    int rows = 0, rc;
    while ((rc = check.step()) == SQLITE_ROW)
      if (rows++ == 0) verdict = textAt(check, 0);
    if (rc != SQLITE_DONE) return fail("cannot be read with its master key (" + Sqlite::describe(rc) + ")");
    if (rows != 1 || verdict != "ok") return fail("is damaged (its integrity check fails)");
    SqliteStatement probe;
    if (!probe.prepare(db_, kSelectItems).ok() || !probe.prepare(db_, kSelectPasscode).ok())
      return fail("is not a keychain database (its tables are missing)");
  }
  // Write-ahead logging with full syncs: a commit is durable once it returns, and a crash leaves every
  // item as it was before or after its transaction.
  bool ok = exec("PRAGMA journal_mode = WAL;") && exec("PRAGMA synchronous = FULL;") && exec(kCreateItems) &&
            exec(kCreatePasscode) && exec(kCreatePasscodeFailures) && exec(kCreatePasscodeFailureBoot);
  if (!ok) return fail("cannot be set up");
  // Without this index a search by identifier still finds its items, only by reading every item: a
  // keychain that cannot make it (a full disk on the first open that needs it) opens all the same.
  if (!exec(kCreateItemsByGeneric))
    DeviceLog::write("keychain: the index of item identifiers could not be made; it is tried again on the next open");
  setCheckpointOnClose(true);
  if (bareKey) bindBareKey(keyPath, masterKey, binding ? &*binding : nullptr, noBinding);
}

FileKeychain::~FileKeychain() {
  // The engine folds the log in only as the last connection to the file closes; another keychain
  // object or process still open would leave this one's changes in the log alone.
  if (isOpen() && !checkpoint())
    DeviceLog::write("keychain: the write-ahead log could not be folded into " +
                     (folder_ / kDatabaseFileName).string() + " as the keychain closed; its newest changes stay in " +
                     kDatabaseFileName + "-wal");
}

bool FileKeychain::checkpoint() {
  std::lock_guard lock(mutex_);
  if (!isOpen()) return false;
  SqliteStatement st;
  if (!st.prepare(db_, "PRAGMA wal_checkpoint(TRUNCATE);").ok() || st.step() != SQLITE_ROW) return false;
  // One row: whether another connection kept the checkpoint from finishing, then the log's frames and
  // those folded in.
  return st.columnInt(0) == 0 && st.columnInt(1) == st.columnInt(2);
}

void FileKeychain::setCheckpointOnClose(bool fold) {
  sqlite3_db_config(db_.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, fold ? 0 : 1, nullptr);
}

void FileKeychain::bindBareKey(const fs::path& keyPath, const SecretBytes& masterKey, const MachineBinding* binding,
                               const std::string& noBinding) {
  if (!binding) {
    DeviceLog::write("keychain: the master key file is not bound to this machine, since this machine's id cannot be"
                     " read (" + noBinding + "); it stays as it is and is bound on a later open");
    return;
  }
  // The key has just opened the whole database, so the file written is known to hold the right key.
  // The bare file is replaced in one rename: a crash leaves the one or the other, never neither.
  Bytes boundKey;
  try {
    boundKey = binding->wrap(masterKey);
  } catch (const std::exception&) {
    DeviceLog::write("keychain: the master key could not be bound to this machine (the random source failed); it"
                     " stays as it is and is bound on a later open");
    return;
  }
  bool existed = false;
  if (!writeFileAtomically(keyPath, boundKey.data, Placement::Replace, &existed)) {
    DeviceLog::write(std::string("keychain: the master key file could not be bound to this machine (") +
                     std::strerror(errno) + "); it stays as it is and is bound on a later open");
    return;
  }
  DeviceLog::write("keychain: the master key file is now bound to this machine and user");
}

void FileKeychain::closeDamaged(int rc) {
  DeviceLog::write("keychain: " + (folder_ / kDatabaseFileName).string() + " cannot be read (" + Sqlite::describe(rc) +
                   "); the keychain stays closed and nothing is written");
  // Statements still alive finish the close when they go; the connection is gone for every caller now.
  setCheckpointOnClose(false);
  db_ = SqliteConnection();
}

bool FileKeychain::readSucceeded(int rc) {
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  if (isDamage(rc)) closeDamaged(rc);
  else DeviceLog::write("keychain: reading the keychain failed: " + Sqlite::describe(rc));
  return false;
}


}  // namespace qv
