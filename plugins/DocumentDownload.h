#pragma once
// Fetching a document for the preview and share plug-ins, and the texts those plug-ins answer.
//
// A document URL is read with GET through the back-end client (platform/client/ResourceClient.h):
// an absolute http or https URL is used as it is (TLS verified, the client's authorisation only for
// the server's own origin), any other text is taken relative to the configured server, and every
// other scheme is refused. Each download carries its own state in its completion, so downloads that
// overlap never see each other's bytes.
//
// Threads: main thread; completions run on the main loop.

#include "platform/client/HttpTransport.h"
#include "platform/client/ResourceClient.h"
#include "platform/shell/CommandRecord.h"

#include <functional>
#include <optional>
#include <string>

namespace qv {

// Answers the document plug-ins give with status 9.
inline constexpr const char* kInvalidFileNameText = "Invalid file name.";
inline constexpr const char* kFileNotFoundText = "File not found.";
inline constexpr const char* kInvalidURLText = "The url for this file is invalid, please try again later.";
inline constexpr const char* kDownloadFailedText = "The file could not be downloaded, please try again later.";

// The file name at argument `index` of `command`: a text that is one path component
// (isSingleFileName, platform/device/documents/DocumentFile.h); nullopt for anything else, an absent
// argument included.
std::optional<std::string> fileNameArgument(const CommandRecord& command, std::size_t index);

struct DocumentDownload {
  std::string url;  // the absolute URL fetched
  HttpResponse response;
  std::optional<Error> error;  // the transport's error (a status outside 200-299 included); nullopt on success

  // The response's Content-Length as a number; nullopt when the server sent none (or an unreadable
  // one), that is when the length was not known before the body came.
  std::optional<std::uint64_t> contentLength() const;
  // The name the server suggests: the "filename" of a Content-Disposition header, else the last
  // segment of the URL's path, percent-decoded; "Unknown" when neither gives a text. Not checked:
  // callers check it with isSingleFileName.
  std::string suggestedFileName() const;
};

// Starts a GET of `urlText` through `client`. Answers false, with nothing started, when the client
// refuses the URL (not a text the client can address); else `done` runs once on the main loop.
bool startDocumentDownload(const ResourceClient& client, const std::string& urlText,
                           std::function<void(DocumentDownload)> done);

}  // namespace qv
