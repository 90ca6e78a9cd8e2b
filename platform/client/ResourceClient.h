#pragma once
// The back-end client: the configured server and the transport every exchange goes through.
//
// A resource request (ResourceRequest.h) is addressed by a relative or an absolute URL text:
//   - absolute: it begins with "http://" or "https://" (case-insensitive) and is used unchanged;
//   - any other text is a path relative to the server: it is appended to the server URL as it
//     stands ("/adapters/x" on "https://h/api" is "https://h/api/adapters/x"; a missing "/" between
//     them is added), so a base path is never dropped as RFC 3986 resolution would drop it.
// Every other scheme (file:, ftp:, ...) is refused. The authorisation header of the configuration
// goes only to URLs whose origin (scheme, host, port) is the server's.
//
// ResourceClient::shared() is the process's client: ClientConfiguration::loadDefault() and a
// CurlTransport. A configuration file that cannot be read leaves the shared client without a
// server (logged once, at error level, under "QVCLIENT"); fromConfigurationFile() makes such a client
// on a file and a transport of the caller's choice. Tests build their own client on a configuration
// and a transport of their choice.
//
// Threads: every function may be called from any thread; the client is immutable once made.

#include "platform/client/ClientConfiguration.h"
#include "platform/client/HttpTransport.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class ResourceClient {
 public:
  // Throws InvalidArgumentException when `transport` is null.
  ResourceClient(ClientConfiguration configuration, std::shared_ptr<HttpTransport> transport);

  // Made on first use (thread-safe). It lives until the end of the process, and is not torn down
  // at exit (its workers are not waited for there).
  static std::shared_ptr<ResourceClient> shared();

  // A client on ClientConfiguration::load() of `file` and on `transport`. A file that cannot be used
  // leaves the client without a server, and is logged at error level under "QVCLIENT" (the file and
  // the key, never a value). Throws InvalidArgumentException when `transport` is null.
  static std::shared_ptr<ResourceClient> fromConfigurationFile(const std::filesystem::path& file,
                                                               std::shared_ptr<HttpTransport> transport);

  const ClientConfiguration& configuration() const { return configuration_; }
  const std::shared_ptr<HttpTransport>& transport() const { return transport_; }

  // True when `text` begins with "http://" or "https://" in any case: an absolute request text.
  static bool isAbsoluteURLText(std::string_view text);
  // The absolute URL a request text addresses (rules above), or nullopt with *why set (a short
  // reason without the URL's query) when it is refused: another scheme, no server for a relative
  // text, a text that is not a URL.
  std::optional<std::string> resolve(std::string_view urlText, std::string* why) const;
  // True when `absoluteURL`'s origin is the configured server's.
  bool isServerOrigin(std::string_view absoluteURL) const;

  // Fills in the time-outs and, for the server's origin only, the authorisation of `request`, whose
  // url is absolute, and hands it to the transport. An authorisation the caller put in `request`
  // (as its field or as a header) is dropped first. Completion as HttpTransport::perform.
  void perform(HttpRequest request, HttpTransport::Completion completion) const;
  // The same, with `timeout` (when given) in place of the configured time-out of the exchange.
  void perform(HttpRequest request, HttpTransport::Completion completion,
               std::optional<std::chrono::milliseconds> timeout) const;

 private:
  ClientConfiguration configuration_;
  std::shared_ptr<HttpTransport> transport_;
};

}  // namespace qv
