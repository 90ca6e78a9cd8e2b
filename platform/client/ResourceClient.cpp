/*
 * Makes clients from a loaded configuration and keeps one process-wide client, created on first
 * use on a CurlTransport. resolve turns a relative path into a URL under the configured server and
 * refuses anything that is not http or https with a host. perform sets the time-outs, removes any
 * authorisation the caller supplied, and adds the configured one only for the server's own origin
 * before handing the request to the transport. A configuration that cannot be loaded gives a
 * client with no server, so relative URLs are refused.
 */
#include "platform/client/ResourceClient.h"

#include "platform/client/CurlTransport.h"
#include "platform/client/Logger.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"

#include <algorithm>
#include <mutex>

namespace qv {

namespace {

// The comparison ignores case, so "AUTHORIZATION" is caught as well.
bool isAuthorizationHeader(const std::string& name) { return equalsIgnoringAsciiCase(name, "authorization"); }

// The shared client. It is never destroyed: at exit its workers may still be in an exchange, and
// waiting for them there would hold the process up to a whole time-out.
struct Shared {
  std::mutex mutex;
  std::shared_ptr<ResourceClient> client;
};
Shared& sharedHolder() {
  static auto* instance = new Shared();
  return *instance;
}

// What a client is made on: `loaded`, or, when the file was refused, no server (and the refusal in
// `error` is logged).
ClientConfiguration usableConfiguration(std::optional<ClientConfiguration> loaded, const Error& error) {
  if (loaded) return std::move(*loaded);
  Logger::forPackage("QVCLIENT")
      .error("Client configuration not used, requests have no server: " + error.localizedDescription());
  return ClientConfiguration();
}

std::optional<std::string> refuse(std::string* why, const char* reason) {
  // The reason is written only when the caller passed a place for it.
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

}  // namespace

ResourceClient::ResourceClient(ClientConfiguration configuration, std::shared_ptr<HttpTransport> transport)
    : configuration_(std::move(configuration)), transport_(std::move(transport)) {
  // This makes transport_ non-null for every perform, and fromConfigurationFile with a null
  // transport throws here.
  if (!transport_) throw InvalidArgumentException("ResourceClient needs a transport");
}

std::shared_ptr<ResourceClient> ResourceClient::shared() {
  Shared& holder = sharedHolder();
  std::lock_guard<std::mutex> lock(holder.mutex);
  // The configuration is loaded once, under the mutex; a failed load is logged that one time and
  // the shared client keeps no server afterwards.
  if (!holder.client) {
    Error error;
    auto configuration = ClientConfiguration::loadDefault(&error);
    holder.client = std::make_shared<ResourceClient>(usableConfiguration(std::move(configuration), error),
                                                     std::make_shared<CurlTransport>());
  }
  return holder.client;
}

std::shared_ptr<ResourceClient> ResourceClient::fromConfigurationFile(const std::filesystem::path& file,
                                                                      std::shared_ptr<HttpTransport> transport) {
  Error error;
  auto configuration = ClientConfiguration::load(file, &error);
  return std::make_shared<ResourceClient>(usableConfiguration(std::move(configuration), error), std::move(transport));
}

bool ResourceClient::isAbsoluteURLText(std::string_view text) {
  return startsWithIgnoringAsciiCase(text, "http://") || startsWithIgnoringAsciiCase(text, "https://");
}

std::optional<std::string> ResourceClient::resolve(std::string_view urlText, std::string* why) const {
  std::string url;
  if (isAbsoluteURLText(urlText)) {
    url = urlText;
  } else {
    auto parsed = URL::parse(urlText);
    if (parsed && parsed->scheme()) return refuse(why, "only http and https URLs are sent");
    if (configuration_.serverURL.empty()) return refuse(why, "no server is configured for a relative URL");
    url = configuration_.serverURL;
    if (urlText.empty() || urlText.front() != '/') url += '/';
    url += urlText;
  }
  // Absolute and joined URLs both pass the same parse and origin checks.
  auto parsed = URL::parse(url);
  if (!parsed) return refuse(why, "not a valid URL");
  if (!httpOrigin(url)) return refuse(why, "not an http or https URL with a host");
  return url;
}

bool ResourceClient::isServerOrigin(std::string_view absoluteURL) const {
  std::string server = configuration_.serverOrigin();
  // With no server origin nothing matches, so no authorisation is ever attached.
  if (server.empty()) return false;
  auto origin = httpOrigin(absoluteURL);
  return origin && *origin == server;
}

void ResourceClient::perform(HttpRequest request, HttpTransport::Completion completion) const {
  perform(std::move(request), std::move(completion), std::nullopt);
}

void ResourceClient::perform(HttpRequest request, HttpTransport::Completion completion,
                             std::optional<std::chrono::milliseconds> timeout) const {
  // A per-call time-out replaces the configured one, but the connect time-out always comes from
  // the configuration.
  request.timeout = timeout.value_or(configuration_.timeout);
  request.connectTimeout = configuration_.connectTimeout;
  // Only this client adds the authorisation, and only where the server's own origin is addressed.
  std::erase_if(request.headers, [](const auto& header) { return isAuthorizationHeader(header.first); });
  request.authorization.reset();
  if (configuration_.authorization && isServerOrigin(request.url)) {
    request.authorization = configuration_.authorization->duplicate();
  }
  transport_->perform(std::move(request), std::move(completion));
}

}  // namespace qv
