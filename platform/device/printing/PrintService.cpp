/*
 * Chooses the app's print service from the environment and provides helpers shared by the
 * services: a PDF sniff test, building print errors, and writing a job to a private temporary
 * file.
 */
#include "platform/device/printing/PrintService.h"

#include "platform/device/printing/CupsPrintService.h"
#include "platform/device/printing/SpoolPrintService.h"
#include "platform/foundation/FileDescriptor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace qv {

bool PrintService::canPrintData(const Bytes& document) const { return isPdfDocument(document); }

std::shared_ptr<PrintService> PrintService::systemDefault() {
  const char* spool = std::getenv("QUORVEX_PRINT_SPOOL");
  // An empty value counts as unset, so the CUPS service is used.
  if (spool && *spool) {
    SpoolPrintService::Options options;
    options.folder = spool;
    return std::make_shared<SpoolPrintService>(std::move(options));
  }
  return std::make_shared<CupsPrintService>();
}

bool isPdfDocument(const Bytes& bytes) {
  constexpr std::string_view kHeader = "%PDF-";
  constexpr std::string_view kEnd = "%%EOF";
  constexpr std::size_t kTrailerWindow = 1024;
  // Anything shorter than the two markers together (10 bytes) cannot hold both and fails at once.
  if (bytes.size() < kHeader.size() + kEnd.size()) return false;
  std::string_view text(reinterpret_cast<const char*>(bytes.bytes()), bytes.size());
  if (!text.starts_with(kHeader)) return false;
  // The window is the last 1024 bytes, or the whole text when shorter; for a 5000-byte file the
  // search covers bytes 3976 onward.
  std::string_view tail = text.substr(text.size() - std::min(text.size(), kTrailerWindow));
  return tail.find(kEnd) != std::string_view::npos;
}

Error printError(std::int64_t code, const std::string& description) {
  Error error{kPrintErrorDomain, code, Value::object()};
  error.userInfo["NSLocalizedDescription"] = description;
  return error;
}

std::optional<std::filesystem::path> writeTemporaryPrintFile(const Bytes& document) {
  std::string file = (std::filesystem::temp_directory_path() / "quorvex-print-XXXXXX").string();
  // mkstemp replaces the XXXXXX in the string's own buffer and creates the file exclusively with
  // owner-only permissions, which is what makes the copy private.
  const int fd = ::mkstemp(file.data());
  if (fd < 0) return std::nullopt;
  const bool written = writeAll(fd, document.bytes(), document.size());
  ::close(fd);
  // A failed write removes the file, so nothing is left behind.
  if (!written) {
    ::unlink(file.c_str());
    return std::nullopt;
  }
  return std::filesystem::path(file);
}

}  // namespace qv
