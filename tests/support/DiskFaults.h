#pragma once
// Test helper: a disk that fills up, or a process that dies at a chosen moment of its database work,
// for every database opened while it is installed.
//
//   DiskFaults disk;                 // from now on, databases open through it (it passes everything on)
//   disk.setFreeBytes(8192);         // writes that would grow files by more than this fail as a full disk
//   disk.killAtOperation(5);         // the process kills itself (SIGKILL) just before its 5th write,
//                                    // sync or truncation of a database file, its log included
//
// Syncs are counted but reach no disk (a killed process loses nothing the system holds; a power cut
// is not simulated), which keeps tests that open many databases quick.
//
// It wraps the engine's default file layer and makes itself the default on first use (for the rest of
// the process: connections keep the layer they opened with). A full disk answers SQLITE_FULL and writes
// nothing of that write; space that files give back is free again. Without limits set, it only passes
// calls on. The limits are process-wide, for tests that run one thing at a time; the destructor lifts
// them. A child process made with fork() has the parent's limits until it sets its own.

#include "platform/foundation/Sqlite.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace qv::test {

class DiskFaults {
 public:
  static constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

  DiskFaults() { install(); }
  ~DiskFaults() {
    setFreeBytes(kUnlimited);
    killAtOperation(0);
  }
  DiskFaults(const DiskFaults&) = delete;
  DiskFaults& operator=(const DiskFaults&) = delete;

  void setFreeBytes(std::int64_t bytes) { state().freeBytes = bytes; }
  std::int64_t freeBytes() const { return state().freeBytes; }
  // 0: never. Counting starts at this call.
  void killAtOperation(int operation) {
    state().operations = 0;
    state().killAt = operation;
  }

 private:
  struct State {
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs vfs{};
    sqlite3_io_methods methods{};
    std::atomic<std::int64_t> freeBytes{kUnlimited};
    std::atomic<int> operations{0};
    std::atomic<int> killAt{0};
  };
  // The file as the engine sees it, followed in memory by the real layer's file.
  struct File {
    sqlite3_file base;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  static State& state() {
    static State s;
    return s;
  }
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }

  // Counts one change of a file and dies when it is the chosen one.
  static void change() {
    State& s = state();
    if (s.killAt > 0 && ++s.operations >= s.killAt) ::kill(::getpid(), SIGKILL);
  }

  static void install() {
    State& s = state();
    if (s.real) return;
    if (!Sqlite::initialize().ok()) throw std::runtime_error("the database engine did not initialise");
    s.real = sqlite3_vfs_find(nullptr);
    s.vfs = *s.real;
    s.vfs.zName = "qv-test-disk-faults";
    s.vfs.szOsFile = static_cast<int>(sizeof(File)) + s.real->szOsFile;
    s.vfs.pAppData = nullptr;
    s.vfs.pNext = nullptr;
    s.vfs.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
      State& st = state();
      auto* file = reinterpret_cast<File*>(f);
      file->base.pMethods = nullptr;
      const int rc = st.real->xOpen(st.real, name, file->real(), flags, outFlags);
      if (file->real()->pMethods) {
        if (st.methods.iVersion == 0) makeMethods(file->real()->pMethods);
        file->base.pMethods = &st.methods;
      }
      return rc;
    };
    // The rest (delete, access, names, randomness, time, ...) is the real layer's, called with it.
    s.vfs.xDelete = [](sqlite3_vfs*, const char* name, int sync) { return state().real->xDelete(state().real, name, sync); };
    s.vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
      return state().real->xAccess(state().real, name, flags, out);
    };
    s.vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
      return state().real->xFullPathname(state().real, name, n, out);
    };
    s.vfs.xDlOpen = nullptr;
    s.vfs.xDlError = nullptr;
    s.vfs.xDlSym = nullptr;
    s.vfs.xDlClose = nullptr;
    s.vfs.xRandomness = [](sqlite3_vfs*, int n, char* out) { return state().real->xRandomness(state().real, n, out); };
    s.vfs.xSleep = [](sqlite3_vfs*, int us) { return state().real->xSleep(state().real, us); };
    s.vfs.xCurrentTime = [](sqlite3_vfs*, double* t) { return state().real->xCurrentTime(state().real, t); };
    s.vfs.xGetLastError = [](sqlite3_vfs*, int n, char* out) { return state().real->xGetLastError(state().real, n, out); };
    s.vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* t) {
      return state().real->xCurrentTimeInt64(state().real, t);
    };
    s.vfs.xSetSystemCall = nullptr;
    s.vfs.xGetSystemCall = nullptr;
    s.vfs.xNextSystemCall = nullptr;
    s.vfs.iVersion = std::min(s.real->iVersion, 2);
    if (sqlite3_vfs_register(&s.vfs, 1) != SQLITE_OK) throw std::runtime_error("the test file layer was refused");
  }

  static void makeMethods(const sqlite3_io_methods* r) {
    sqlite3_io_methods& m = state().methods;
    m = *r;
    m.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
    m.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), p, n, at); };
    m.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
      change();
      sqlite3_int64 size = 0;
      if (int rc = real(f)->pMethods->xFileSize(real(f), &size); rc != SQLITE_OK) return rc;
      const std::int64_t growth = std::max<std::int64_t>(0, at + n - size);
      std::atomic<std::int64_t>& space = state().freeBytes;
      if (space != kUnlimited) {
        if (growth > space) return SQLITE_FULL;
        space -= growth;
      }
      return real(f)->pMethods->xWrite(real(f), p, n, at);
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 to) {
      change();
      sqlite3_int64 size = 0;
      if (int rc = real(f)->pMethods->xFileSize(real(f), &size); rc != SQLITE_OK) return rc;
      const int rc = real(f)->pMethods->xTruncate(real(f), to);
      std::atomic<std::int64_t>& space = state().freeBytes;
      if (rc == SQLITE_OK && to < size && space != kUnlimited) space += size - to;
      return rc;
    };
    // A sync counts as a step of the work but reaches no disk: the faults here are a full disk and a
    // killed process, whose writes the system keeps; a power cut is not one of them.
    m.xSync = [](sqlite3_file*, int) {
      change();
      return SQLITE_OK;
    };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); };
    m.xLock = [](sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); };
    m.xUnlock = [](sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); };
    m.xCheckReservedLock = [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); };
    m.xFileControl = [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); };
    m.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
    m.xDeviceCharacteristics = [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); };
    m.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
      return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
    };
    m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    };
    m.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
    m.xShmUnmap = [](sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); };
    // No memory-mapped reads: every page goes through xRead.
    m.iVersion = std::min(r->iVersion, 2);
    m.xFetch = nullptr;
    m.xUnfetch = nullptr;
  }
};

}  // namespace qv::test
