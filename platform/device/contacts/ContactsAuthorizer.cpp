/*
 * Keeps the contacts access decision as one word in a file and maps that file to an authorization
 * status. authorizationStatus() reads the file afresh on every call, without the mutex.
 * requestAccess() holds the mutex, reads the status that way, and only on NotDetermined asks
 * through ask_. It records a yes or no with writeDecision().
 */
#include "platform/device/contacts/ContactsAuthorizer.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

namespace qv {
namespace fs = std::filesystem;
namespace {

// One byte more than this is read so that a longer file can be told apart: a 100-byte file reads
// 65 bytes and counts as damaged.
constexpr std::size_t kMaxDecisionBytes = 64;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool writeDecision(const fs::path& file, const std::string& word, std::string& failure) {
  std::error_code ec;
  try {
    AppFolders::ensureDirectory(file.parent_path());
  } catch (const fs::filesystem_error& e) {
    failure = e.code().message();
    return false;
  }
  // The word goes to a sibling temporary file first, and rename() swaps it in whole, so a reader
  // sees the old word or the new one, never part of one.
  const fs::path tmp = file.string() + ".tmp";
  // O_NOFOLLOW makes open fail on a symbolic link at the temporary path, and the fchmod below sets
  // 0600 even on a leftover temporary file whose mode O_CREAT would not change.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    failure = std::strerror(errno);
    return false;
  }
  const std::string text = word + "\n";
  const bool written =
      ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!written) failure = std::strerror(errno);
  const bool closed = ::close(fd) == 0;
  // A close error is reported only when the write succeeded, so the first cause is the one kept.
  if (written && !closed) failure = std::strerror(errno);
  if (!written || !closed) {
    fs::remove(tmp, ec);
    return false;
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    failure = ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace

fs::path StoredContactsAuthorizer::defaultFile() { return AppFolders::library() / "ContactsAccess"; }

StoredContactsAuthorizer::StoredContactsAuthorizer(fs::path file, Ask ask)
    : file_(std::move(file)), ask_(std::move(ask)) {}

ABAuthorizationStatus StoredContactsAuthorizer::authorizationStatus() {
  std::error_code ec;
  // symlink_status does not follow links, so a link in place of the file is not a plain file and
  // counts as Restricted.
  const fs::file_status status = fs::symlink_status(file_, ec);
  if (status.type() == fs::file_type::not_found) return ABAuthorizationStatus::NotDetermined;
  const auto unreadable = [&](const std::string& why) {
    DeviceLog::write("Contacts: the access decision " + file_.string() + " " + why +
                     "; access stays restricted until it is mended");
    return ABAuthorizationStatus::Restricted;
  };
  if (ec) return unreadable("cannot be read (" + ec.message() + ")");
  if (!fs::is_regular_file(status)) return unreadable("is not a plain file");
  std::ifstream in(file_, std::ios::binary);
  std::string text(kMaxDecisionBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return unreadable("cannot be read");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxDecisionBytes) return unreadable("is damaged");
  const std::string word = trimmed(text);
  if (word == "granted") return ABAuthorizationStatus::Authorized;
  if (word == "denied") return ABAuthorizationStatus::Denied;
  if (word == "restricted") return ABAuthorizationStatus::Restricted;
  return unreadable("is damaged");
}

bool StoredContactsAuthorizer::requestAccess() {
  std::lock_guard lock(mutex_);
  switch (authorizationStatus()) {
    case ABAuthorizationStatus::Authorized: return true;
    case ABAuthorizationStatus::Restricted:
    case ABAuthorizationStatus::Denied: return false;
    case ABAuthorizationStatus::NotDetermined: break;
  }
  std::optional<bool> answer;
  if (ask_) {
    try {
      // An exception from ask_ counts as no answer, which keeps requestAccess() from throwing.
      answer = ask_();
    } catch (...) {
      answer.reset();
    }
  }
  if (!answer) return false;
  std::string failure;
  // When the write fails, the next status read still finds no file and says NotDetermined, so the
  // user may be asked again.
  if (!writeDecision(file_, *answer ? "granted" : "denied", failure)) {
    DeviceLog::write("Contacts: the access decision could not be kept in " + file_.string() + ": " + failure);
  }
  return *answer;
}

}  // namespace qv
