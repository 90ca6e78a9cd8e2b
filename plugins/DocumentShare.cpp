/*
 * Control passes in two steps: openWith checks the URL argument and starts a download, and
 * downloadEnded runs when it finishes. downloadEnded checks the length, the suggested name and
 * whatever already sits at the target before writing the body and presenting the menu. The menu's
 * completion, not the plug-in, decides removal, using the identity returned by the write. The only
 * state kept across calls is options_, whose documents folder is filled in lazily.
 */
#include "plugins/DocumentShare.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Codec.h"
#include "plugins/DocumentDownload.h"

#include <algorithm>
#include <cctype>

namespace qv {

DocumentShare::DocumentShare(Options options) : options_(std::move(options)) {
  // Defaults are filled in once here, so every later use dereferences menu and client without a
  // check.
  if (!options_.menu) options_.menu = OpenInMenu::systemDefault();
  if (!options_.client) options_.client = ResourceClient::shared();
  addAction("openWith", &DocumentShare::openWith);
}

const std::filesystem::path& DocumentShare::documentsFolder() {
  // A caller-given folder is used as is; the default is looked up and ensured only when a download
  // first needs it.
  if (options_.documentsFolder.empty()) options_.documentsFolder = AppFolders::ensureDirectory(AppFolders::documents());
  return options_.documentsFolder;
}

void DocumentShare::answer(const std::string& callbackId, CommandStatus status, const std::string& text) {
  commandDelegate()->sendPluginResult(PluginResult(status, text), callbackId);
}

bool DocumentShare::keepsAfterSharing(const std::filesystem::path& file) {
  // Lowercased first, so "Film.MP4" and "a.Zip" are kept; a name without an extension gives an
  // empty string and is discarded.
  const std::string extension = asciiLowercase(file.extension().string());
  return extension == ".zip" || extension == ".mp4";
}

void DocumentShare::openWith(const CommandRecord& command) {
  Value url = command.argumentAtIndex(1, Value());
  Value type = command.argumentAtIndex(2, Value());
  // A missing or non-text type becomes the empty identifier passed to the menu.
  std::string typeIdentifier = type.is_string() ? type.get<std::string>() : std::string();
  std::weak_ptr<DocumentShare> weak = weak_from_this();
  // Short-circuit: a non-text URL never reaches the client, and a false result from either side is
  // answered below at once.
  bool started =
      url.is_string() &&
      startDocumentDownload(*options_.client, url.get<std::string>(),
                            [weak, typeIdentifier, callbackId = command.callbackId()](DocumentDownload download) {
                              // Type and callback id are captured by value; if the plug-in is gone
                              // the lock fails and no answer is sent.
                              if (auto self = weak.lock()) self->downloadEnded(download, typeIdentifier, callbackId);
                            });
  if (!started) answer(command.callbackId(), CommandStatus::Error, kInvalidURLText);
}

void DocumentShare::downloadEnded(const DocumentDownload& download, const std::string& typeIdentifier,
                                  const std::string& callbackId) {
  // A body whose length was not announced may have been cut short without anyone noticing.
  if (download.error || !download.contentLength()) return answer(callbackId, CommandStatus::Error, kDownloadFailedText);
  std::string name = download.suggestedFileName();
  if (!isSingleFileName(name)) return answer(callbackId, CommandStatus::Error, kInvalidFileNameText);
  std::filesystem::path path = documentsFolder() / name;
  std::error_code ec;
  // symlink_status does not follow links, so an existing entry is judged by itself and is accepted
  // only when regularFileIdentity returns a value for it.
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found &&
      !regularFileIdentity(path)) {
    return answer(callbackId, CommandStatus::Error, kInvalidFileNameText);
  }
  std::string why;
  auto identity = writeDocumentAtomically(path, Bytes::fromString(download.response.body), &why);
  if (!identity) return answer(callbackId, CommandStatus::Error, kDownloadFailedText);
  // The menu keeps this completion, so it holds the menu weakly.
  std::weak_ptr<OpenInMenu> weakMenu = options_.menu;
  // Uses the same extension rule as the completion check below, so the menu and the removal
  // decision agree.
  const AfterUse afterUse = keepsAfterSharing(path) ? AfterUse::Keep : AfterUse::Discard;
  options_.menu->present(path, typeIdentifier, afterUse, [weakMenu, path, identity = *identity](MenuOutcome outcome) {
    auto menu = weakMenu.lock();
    if (!menu || outcome == MenuOutcome::NoApplication || keepsAfterSharing(path)) return;
    menu->discard(path, identity);
  });
  answer(callbackId, CommandStatus::OK, "Ok");
}

}  // namespace qv
