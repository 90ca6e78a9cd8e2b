#pragma once
// Documents whose removal waits for the next start of the app (in practice: the first use of the
// document services in a later run, which makes shared()).
//
// Once a document is handed to the desktop, an application outside ours may still be starting up to
// open it, and nothing tells us when it has. Removing the file then could pull it away from under
// that application; removing it at the next start cannot, since an application started by then has
// long had the file open (and a file stays readable to whoever holds it open after its name is
// removed). So such documents are listed here and removed by the first sweep of a later run.
//
// The list is a file of JSON lines, one per document: {"run": text, "path": text, "device": n,
// "inode": n}, rewritten atomically on every change. A document is removed only while its path still
// names the same regular file (DocumentFile.h), so a newer file of the same name stays. A list that
// cannot be read is moved aside as "<file>.corrupt-<unix time>" (logged) and a new one started: a
// damaged list is never taken as empty and overwritten. A symbolic link in the list's place is never
// followed: it is left as it is (logged), and while it is there nothing is listed (add and withdraw
// answer false) and nothing is removed.
//
// Threads: main thread only.

#include "platform/device/documents/DocumentFile.h"

#include <filesystem>
#include <memory>
#include <string>

namespace qv {

class PendingRemovals {
 public:
  // A list kept in `listFile`, for the run `runId` (entries of any other run count as earlier ones).
  PendingRemovals(std::filesystem::path listFile, std::string runId);

  // The app's list, "<Library>/Caches/PendingDocumentRemovals.jsonl" of the app home, for this process;
  // made on first use, when it also sweeps what earlier runs left.
  static std::shared_ptr<PendingRemovals> shared();

  // Lists `path` with `identity` for removal in a later run. Answers false (logged) when the list could
  // not be written; the file then simply stays.
  bool add(const std::filesystem::path& path, const FileIdentity& identity);

  // Takes one entry of this run for `path` with `identity` off the list again (the file is kept after
  // all, or is gone already). Answers true when there was one and the list was written; false when
  // there was none, or the list could not be written (logged).
  bool withdraw(const std::filesystem::path& path, const FileIdentity& identity);

  // Removes the documents that earlier runs listed (where the path still names the same regular file)
  // and drops them from the list; this run's entries stay. Answers how many files were removed.
  std::size_t sweepEarlierRuns();

  const std::filesystem::path& listFile() const { return listFile_; }

 private:
  std::filesystem::path listFile_;
  std::string runId_;
};

}  // namespace qv
