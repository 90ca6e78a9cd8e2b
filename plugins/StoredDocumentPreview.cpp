/*
 * Answers previewPdfAsFile by turning the name and sub-folder arguments into a checked path inside
 * the web-content folder, handing that file to the previewer and answering at once. storedPdf
 * builds the relative path and asks the command delegate to resolve it. It then resolves links on
 * both the folder and the file, so the two can be compared component by component.
 * previewPdfAsFile only maps storedPdf's nullopt to the not-found answer.
 */
#include "plugins/StoredDocumentPreview.h"

#include "platform/shell/WebViewController.h"
#include "plugins/DocumentDownload.h"

#include <algorithm>

namespace qv {

StoredDocumentPreview::StoredDocumentPreview(Options options) : options_(std::move(options)) {
  if (!options_.previewer) options_.previewer = DocumentPreviewer::systemDefault();
  addAction("previewPdfAsFile", &StoredDocumentPreview::previewPdfAsFile);
}

std::optional<std::filesystem::path> StoredDocumentPreview::storedPdf(const std::string& name,
                                                                      const std::string& subfolder) const {
  if (subfolder.find('\0') != std::string::npos || !viewController()) return std::nullopt;
  std::filesystem::path relative;
  // relative_path drops the leading "/", so "/docs/./guides/" becomes "docs/guides": "." and the
  // empty component left by a trailing slash are skipped, and any ".." refuses the whole path.
  for (const auto& part : std::filesystem::path(subfolder).relative_path()) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    relative /= part;
  }
  relative /= name + ".pdf";
  auto found = commandDelegate()->pathForResource(relative.string());
  if (!found) return std::nullopt;
  // pathForResource refuses "..", but a link inside the folder could still lead out of it.
  std::error_code ec;
  auto root = std::filesystem::canonical(viewController()->wwwFolder(), ec);
  if (ec) return std::nullopt;
  auto real = std::filesystem::canonical(*found, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return std::nullopt;
  // A component-wise prefix test: for the folder /app/www, the file /app/www2/a.pdf differs at
  // "www2" and is refused, where a plain text prefix would let it through.
  auto [rootEnd, realIt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (rootEnd != root.end()) return std::nullopt;
  return real;
}

void StoredDocumentPreview::previewPdfAsFile(const CommandRecord& command) {
  auto name = fileNameArgument(command, 0);
  if (!name) {
    return commandDelegate()->sendPluginResult(PluginResult(CommandStatus::Error, kInvalidFileNameText),
                                               command.callbackId());
  }
  Value subfolder = command.argumentAtIndex(1, Value());
  auto file = subfolder.is_string() ? storedPdf(*name, subfolder.get<std::string>()) : std::nullopt;
  if (!file) {
    return commandDelegate()->sendPluginResult(PluginResult(CommandStatus::Error, kFileNotFoundText),
                                               command.callbackId());
  }
  // A file of the bundle: never to be removed.
  options_.previewer->present(*file, AfterUse::Keep, [] {});
  // Answered as soon as the previewer has the file, not when its preview closes.
  commandDelegate()->sendPluginResult(PluginResult(CommandStatus::OK, "Ok"), command.callbackId());
}

}  // namespace qv
