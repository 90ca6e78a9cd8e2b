#include "platform/client/ClientConfiguration.h"

#include "platform/foundation/Text.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace qv {

namespace {

constexpr const char* kFileName = "ClientConfiguration.json";
constexpr const char* kServerVariable = "QUORVEX_SERVER_URL";
// A configuration is a few lines; anything far larger is not one, and is not read into memory.
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;
constexpr double kMinSeconds = 1;
constexpr double kMaxSeconds = 600;

bool isPlainHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {  // an IPv6 literal
    if (host.size() < 3 || host.back() != ']') return false;
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; });
}

// The parts of an http or https URL that make its origin, or nullopt.
struct Origin {
  std::string scheme;
  std::string host;         // lower case
  std::optional<int> port;  // left out when it is the scheme's default
};

std::optional<Origin> originParts(const URL& url) {
  auto scheme = url.scheme();
  auto host = url.host();
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  if (!host || !isPlainHost(*host)) return std::nullopt;
  Origin origin{*scheme, asciiLowercase(*host), url.port()};
  if (origin.port == (origin.scheme == "https" ? 443 : 80)) origin.port.reset();
  return origin;
}

std::string originText(const Origin& origin) {
  std::string text = origin.scheme + "://" + origin.host;
  if (origin.port) text += ":" + std::to_string(*origin.port);
  return text;
}

// The server URL as kept in the configuration (see serverURL), or nullopt when `text` is not an
// http or https URL with a host, or carries user information, a query or a fragment.
std::optional<std::string> normalisedServerURL(std::string_view text) {
  auto url = URL::parse(text);
  if (!url) return std::nullopt;
  auto origin = originParts(*url);
  if (!origin || url->query() || url->fragment()) return std::nullopt;
  // User information ("user:password@") would put a credential into every URL made from this one.
  std::string_view afterScheme = text.substr(text.find("//") + 2);
  if (afterScheme.substr(0, afterScheme.find('/')).find('@') != std::string_view::npos) return std::nullopt;
  std::string path = url->percentEncodedPath();
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string out = origin->scheme + "://" + origin->host;
  if (url->port()) out += ":" + std::to_string(*url->port());
  return out + path;
}

Error configurationError(std::int64_t code, const std::string& description) {
  Error error{kClientConfigurationErrorDomain, code, Value::object()};
  error.userInfo["NSLocalizedDescription"] = description;
  return error;
}

std::optional<ClientConfiguration> fail(Error* out, std::int64_t code, const std::string& description) {
  if (out != nullptr) *out = configurationError(code, description);
  return std::nullopt;
}

std::string keyProblem(const fs::path& file, const char* key, const char* expected) {
  return file.string() + ": key \"" + key + "\" " + expected;
}

// Reads a time-out key in seconds into *out; false when it is there but not a number in range.
bool readSeconds(const Value& object, const char* key, std::chrono::milliseconds* out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_number()) return false;
  double seconds = it->get<double>();
  if (!(seconds >= kMinSeconds && seconds <= kMaxSeconds)) return false;
  *out = std::chrono::milliseconds(std::llround(seconds * 1000));
  return true;
}

// Wipes a text held in a parsed Value before the Value lets go of it.
void wipeText(Value& value) {
  if (!value.is_string()) return;
  auto& text = value.get_ref<std::string&>();
  detail::wipeMemory(text.data(), text.size());
}

}  // namespace

std::optional<std::string> httpOrigin(std::string_view url) {
  auto parsed = URL::parse(url);
  if (!parsed) return std::nullopt;
  auto origin = originParts(*parsed);
  if (!origin) return std::nullopt;
  return originText(*origin);
}

std::string ClientConfiguration::serverOrigin() const {
  if (serverURL.empty()) return {};
  return httpOrigin(serverURL).value_or(std::string());
}

std::optional<ClientConfiguration> ClientConfiguration::load(const fs::path& file, Error* error) {
  ClientConfiguration configuration;
  bool hasServer = false;

  std::error_code ec;
  auto status = fs::status(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return fail(error, kClientConfigurationUnreadable, file.string() + ": cannot be read");
  }
  if (fs::exists(status)) {
    auto size = fs::is_regular_file(status) ? fs::file_size(file, ec) : 0;
    if (!fs::is_regular_file(status) || ec) {
      return fail(error, kClientConfigurationUnreadable, file.string() + ": cannot be read");
    }
    if (size > kMaxFileBytes) {
      return fail(error, kClientConfigurationMalformed, file.string() + ": too large for a configuration");
    }
    std::ifstream in(file, std::ios::binary);
    std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !in.is_open())
      return fail(error, kClientConfigurationUnreadable, file.string() + ": cannot be read");
    // The file holds the authorisation value; its text does not outlive the parse.
    PlainSecretText text(std::move(read));

    Value object;
    std::string why;
    if (!parseJSON(text.text(), &object, &why)) {
      return fail(error, kClientConfigurationMalformed, file.string() + ": " + why);
    }
    if (!object.is_object()) {
      return fail(error, kClientConfigurationMalformed, file.string() + ": not a JSON object");
    }
    struct Wipe {
      Value& value;
      ~Wipe() {
        if (auto it = value.find("authorization"); it != value.end()) wipeText(*it);
      }
    } wipe{object};

    if (auto it = object.find("serverURL"); it != object.end()) {
      auto server = it->is_string() ? normalisedServerURL(it->get_ref<const std::string&>()) : std::nullopt;
      if (!server) {
        return fail(error, kClientConfigurationBadKey,
                    keyProblem(file, "serverURL", "must be an http or https URL with a host and no query"));
      }
      configuration.serverURL = std::move(*server);
      hasServer = true;
    }
    if (!readSeconds(object, "timeoutSeconds", &configuration.timeout)) {
      return fail(error, kClientConfigurationBadKey,
                  keyProblem(file, "timeoutSeconds", "must be a number from 1 to 600"));
    }
    if (!readSeconds(object, "connectTimeoutSeconds", &configuration.connectTimeout)) {
      return fail(error, kClientConfigurationBadKey,
                  keyProblem(file, "connectTimeoutSeconds", "must be a number from 1 to 600"));
    }
    if (auto it = object.find("authorization"); it != object.end()) {
      // A line break would let the value add header lines of its own.
      if (!it->is_string() || it->get_ref<const std::string&>().empty() ||
          it->get_ref<const std::string&>().find_first_of("\r\n") != std::string::npos) {
        return fail(error, kClientConfigurationBadKey,
                    keyProblem(file, "authorization", "must be a non-empty text on one line"));
      }
      configuration.authorization.emplace(it->get_ref<const std::string&>());
    }
  }

  const char* variable = std::getenv(kServerVariable);
  if (variable != nullptr && *variable != '\0') {
    auto server = normalisedServerURL(variable);
    if (!server) {
      return fail(error, kClientConfigurationBadKey,
                  std::string(kServerVariable) + " must be an http or https URL with a host and no query");
    }
    configuration.serverURL = std::move(*server);
  } else if (!hasServer && fs::exists(status)) {
    return fail(error, kClientConfigurationBadKey, keyProblem(file, "serverURL", "is missing"));
  }
  return configuration;
}

std::optional<ClientConfiguration> ClientConfiguration::loadDefault(Error* error) {
  fs::path library;
  try {
    library = AppFolders::library();
  } catch (const fs::filesystem_error& e) {
    return fail(error, kClientConfigurationUnreadable, e.path1().string() + ": the Library folder cannot be made");
  }
  return load(library / kFileName, error);
}

}  // namespace qv
