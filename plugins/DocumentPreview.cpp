/*
 * Implements the two preview actions. Each checks the file name, obtains the bytes (decoded from
 * Base64 or downloaded) and passes them to preview. preview writes the file, records it under a
 * fresh id and asks the previewer to show it. The previewer's close callback calls cleanupDocument
 * with that id, which hands the recorded path and file identity to the previewer for removal.
 * Every reply goes through answer, and the callbacks hold only a weak reference, so none of them
 * runs on a destroyed plug-in.
 */
#include "plugins/DocumentPreview.h"

#include "platform/foundation/Bundle.h"
#include "plugins/DocumentDownload.h"
#include "platform/client/SecurityHelper.h"

namespace qv {

DocumentPreview::DocumentPreview(Options options) : options_(std::move(options)) {
  // Missing collaborators are filled here, so every later use of previewer and client can
  // dereference them.
  if (!options_.previewer) options_.previewer = DocumentPreviewer::systemDefault();
  if (!options_.client) options_.client = ResourceClient::shared();
  addAction("previewAsEncodedString", &DocumentPreview::previewAsEncodedString);
  addAction("previewAsURL", &DocumentPreview::previewAsURL);
}

const std::filesystem::path& DocumentPreview::documentsFolder() {
  // The folder is resolved and created on first use, not in the constructor, and is remembered
  // afterwards.
  if (options_.documentsFolder.empty()) options_.documentsFolder = AppFolders::ensureDirectory(AppFolders::documents());
  return options_.documentsFolder;
}

void DocumentPreview::answer(const std::string& callbackId, CommandStatus status, const std::string& text) {
  commandDelegate()->sendPluginResult(PluginResult(status, text), callbackId);
}

void DocumentPreview::previewAsEncodedString(const CommandRecord& command) {
  auto fileName = fileNameArgument(command, 0);
  if (!fileName) return answer(command.callbackId(), CommandStatus::Error, kInvalidFileNameText);
  Value text = command.argumentAtIndex(1, Value());
  // Anything that is not a string, or that fromBase64 rejects, becomes nullopt, which preview
  // answers with kNoDocumentText.
  std::optional<Bytes> bytes = text.is_string() ? SecurityHelper::fromBase64(text.get<std::string>()) : std::nullopt;
  preview(*fileName, bytes, command.callbackId());
}

void DocumentPreview::previewAsURL(const CommandRecord& command) {
  auto fileName = fileNameArgument(command, 0);
  if (!fileName) return answer(command.callbackId(), CommandStatus::Error, kInvalidFileNameText);
  Value url = command.argumentAtIndex(1, Value());
  std::weak_ptr<DocumentPreview> weak = weak_from_this();
  // The && short-circuits, so a URL that is not a string never reaches the client and is answered
  // kInvalidURLText, like a refused one.
  bool started =
      url.is_string() &&
      startDocumentDownload(*options_.client, url.get<std::string>(),
                            [weak, fileName = *fileName, callbackId = command.callbackId()](DocumentDownload download) {
                              auto self = weak.lock();
                              // When the plug-in is gone, the result is dropped without any
                              // answer.
                              if (!self) return;
                              if (download.error) {
                                return self->answer(callbackId, CommandStatus::Error, kDownloadFailedText);
                              }
                              // The body is copied into Bytes; an empty body is answered
                              // kNoDocumentText by preview.
                              self->preview(fileName, Bytes::fromString(download.response.body), callbackId);
                            });
  if (!started) answer(command.callbackId(), CommandStatus::Error, kInvalidURLText);
}

void DocumentPreview::preview(const std::string& fileName, const std::optional<Bytes>& bytes,
                              const std::string& callbackId) {
  if (!bytes || bytes->empty()) return answer(callbackId, CommandStatus::Error, kNoDocumentText);
  std::filesystem::path path = documentsFolder() / fileName;
  std::string why;
  auto identity = writeDocumentAtomically(path, *bytes, &why);
  if (!identity) return answer(callbackId, CommandStatus::Error, kNotSavedText);
  // Each preview gets its own id, so two previews of the same name keep separate records. Ids
  // start at 1 and only grow.
  std::uint64_t id = nextPreview_++;
  previews_[id] = Preview{path, *identity};
  std::weak_ptr<DocumentPreview> weak = weak_from_this();
  // The close callback holds the id, not the path, so cleanup finds exactly the record written
  // here.
  options_.previewer->present(path, AfterUse::Discard, [weak, id] {
    if (auto self = weak.lock()) self->cleanupDocument(id);
  });
  // The OK answer is sent once present has been called, not when the preview closes.
  answer(callbackId, CommandStatus::OK, "Ok");
}

void DocumentPreview::cleanupDocument(std::uint64_t previewId) {
  auto found = previews_.find(previewId);
  if (found == previews_.end()) return;
  // The record is taken out before discard is called, so a repeated close for the same id finds
  // nothing and discards only once.
  Preview preview = std::move(found->second);
  previews_.erase(found);
  options_.previewer->discard(preview.path, preview.identity);
}

}  // namespace qv
