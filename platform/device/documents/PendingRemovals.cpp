/*
 * Keeps the pending-removal list as a JSON-lines file that each call reads in full, edits in
 * memory and rewrites through writeDocumentAtomically; nothing is cached between calls. add,
 * withdraw and sweepEarlierRuns all reach the file through readOrSetAside, so each stops at a
 * symbolic link and each sets a damaged list aside before going on with an empty one. Entries
 * carry the run identifier given at construction; shared() gives its list a random UUID per
 * process and sweeps at once, so entries of any other run are removed on first use.
 */
#include "platform/device/documents/PendingRemovals.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Uuid.h"
#include "platform/foundation/Value.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace qv {

namespace {

// The lines of `file`, each a JSON object with the four fields; an empty list when the file does not
// exist; nullopt when it exists but cannot be read as such a list.
std::optional<std::vector<Value>> readList(const std::filesystem::path& file) {
  std::error_code ec;
  // A missing list counts as empty; exists also answers false when it cannot check, so that case
  // is taken as empty too.
  if (!std::filesystem::exists(file, ec)) return std::vector<Value>{};
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::vector<Value> entries;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines are skipped; any other line that is not an object with string run and path and
    // unsigned device and inode makes the whole list unreadable, so it is set aside rather than
    // partly kept.
    if (line.empty()) continue;
    Value entry;
    if (!parseJSON(line, &entry) || !entry.is_object() || !entry.contains("run") || !entry["run"].is_string() ||
        !entry.contains("path") || !entry["path"].is_string() || !entry.contains("device") ||
        !entry["device"].is_number_unsigned() || !entry.contains("inode") || !entry["inode"].is_number_unsigned()) {
      return std::nullopt;
    }
    entries.push_back(std::move(entry));
  }
  // bad() tells a read error from the normal end of file, which getline also reports by failing.
  if (in.bad()) return std::nullopt;
  return entries;
}

bool writeList(const std::filesystem::path& file, const std::vector<Value>& entries) {
  std::string text;
  for (const auto& entry : entries) text += entry.dump() + "\n";
  std::string why;
  // Going through writeDocumentAtomically leaves either the old list or the whole new one.
  if (writeDocumentAtomically(file, Bytes::fromString(text), &why)) return true;
  DeviceLog::write("pending removals: the list " + file.string() + " cannot be written: " + why);
  return false;
}

// The list's entries, a damaged list moved aside first. Nullopt when a symbolic link stands in the
// list's place: the list it points to could name any file for removal, so it is not read, moved or
// replaced, and nothing is listed or removed while it is there.
std::optional<std::vector<Value>> readOrSetAside(const std::filesystem::path& file) {
  if (std::error_code ec; std::filesystem::is_symlink(file, ec)) {
    DeviceLog::write("pending removals: " + file.string() +
                     " is a symbolic link, not followed; it is left as it is and nothing is listed or removed");
    return std::nullopt;
  }
  if (auto entries = readList(file)) return *entries;
  std::filesystem::path aside = file;
  aside += ".corrupt-" + std::to_string(std::time(nullptr));
  std::error_code ec;
  std::filesystem::rename(file, aside, ec);
  DeviceLog::write("pending removals: " + file.string() + " is unreadable; moved aside to " + aside.string());
  return std::vector<Value>{};
}

}  // namespace

PendingRemovals::PendingRemovals(std::filesystem::path listFile, std::string runId)
    : listFile_(std::move(listFile)), runId_(std::move(runId)) {}

std::shared_ptr<PendingRemovals> PendingRemovals::shared() {
  // The function-local static is built once per process; the sweep runs inside its initialiser, so
  // later calls never sweep again.
  static std::shared_ptr<PendingRemovals> instance = [] {
    auto removals = std::make_shared<PendingRemovals>(
        AppFolders::ensureDirectory(AppFolders::caches()) / "PendingDocumentRemovals.jsonl", Uuid::random().text());
    removals->sweepEarlierRuns();
    return removals;
  }();
  return instance;
}

bool PendingRemovals::add(const std::filesystem::path& path, const FileIdentity& identity) {
  std::optional<std::vector<Value>> listed = readOrSetAside(listFile_);
  if (!listed) return false;
  std::vector<Value>& entries = *listed;
  Value entry = Value::object();
  entry["run"] = runId_;
  entry["path"] = path.string();
  entry["device"] = static_cast<std::uint64_t>(identity.device);
  entry["inode"] = static_cast<std::uint64_t>(identity.inode);
  entries.push_back(std::move(entry));
  return writeList(listFile_, entries);
}

bool PendingRemovals::withdraw(const std::filesystem::path& path, const FileIdentity& identity) {
  std::optional<std::vector<Value>> listed = readOrSetAside(listFile_);
  if (!listed) return false;
  std::vector<Value>& entries = *listed;
  // All four fields must match, so only this run's entry for the same file is taken, and only the
  // first when it was listed twice.
  auto found = std::find_if(entries.begin(), entries.end(), [&](const Value& entry) {
    return entry["run"].get<std::string>() == runId_ && entry["path"].get<std::string>() == path.string() &&
           entry["device"].get<std::uint64_t>() == static_cast<std::uint64_t>(identity.device) &&
           entry["inode"].get<std::uint64_t>() == static_cast<std::uint64_t>(identity.inode);
  });
  if (found == entries.end()) return false;
  entries.erase(found);
  return writeList(listFile_, entries);
}

std::size_t PendingRemovals::sweepEarlierRuns() {
  std::optional<std::vector<Value>> listed = readOrSetAside(listFile_);
  if (!listed) return 0;
  std::vector<Value>& entries = *listed;
  std::vector<Value> kept;
  std::size_t removed = 0;
  for (auto& entry : entries) {
    // This run's entries stay: their documents may still be opening.
    if (entry["run"].get<std::string>() == runId_) {
      kept.push_back(std::move(entry));
      continue;
    }
    FileIdentity identity{static_cast<dev_t>(entry["device"].get<std::uint64_t>()),
                          static_cast<ino_t>(entry["inode"].get<std::uint64_t>())};
    // The entry leaves the list whether or not its file was removed, so a path that now names
    // another file or nothing is not tried again.
    if (removeDocumentIfSame(entry["path"].get<std::string>(), identity)) ++removed;
  }
  // Rewritten only when an entry was dropped.
  if (kept.size() != entries.size()) writeList(listFile_, kept);
  return removed;
}

}  // namespace qv
