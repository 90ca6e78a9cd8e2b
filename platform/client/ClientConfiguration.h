#pragma once
// Where the back-end client talks to, and how long it waits.
//
// Read from the JSON file "ClientConfiguration.json" in the app's Library folder:
//   {"serverURL": "https://host[:port][/base path]",   required unless QUORVEX_SERVER_URL is set
//    "timeoutSeconds": 30,                              optional, 1..600
//    "connectTimeoutSeconds": 10,                       optional, 1..600
//    "authorization": "Bearer ..."}                     optional; sent only to the server's origin
// The environment variable QUORVEX_SERVER_URL, when set and not empty, takes the place of
// "serverURL". Without a file and without the variable the configuration has no server: relative
// requests then fail (kHttpRefusedError), absolute ones still go out, without authorisation.
//
// The authorisation value is a secret: it is kept in a SecretString, never logged, never part of an
// error text.

#include "platform/foundation/Error.h"
#include "platform/foundation/Secret.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The error domain of load(); the description names the file (or the environment variable) and the
// key, never a value.
inline constexpr const char* kClientConfigurationErrorDomain = "QVClientConfiguration";
inline constexpr std::int64_t kClientConfigurationUnreadable = 1;  // the file exists but cannot be read
inline constexpr std::int64_t kClientConfigurationMalformed = 2;   // not JSON, or not a JSON object
inline constexpr std::int64_t kClientConfigurationBadKey = 3;      // a key of the wrong kind or out of range

// "<scheme>://<host>[:<port>]" of an absolute http or https URL: scheme and host in lower case, the
// scheme's default port (80, 443) left out, so "HTTPS://H:443/x" and "https://h/y" share an origin.
// nullopt for any other text (another scheme, no host, not a URL). Any thread.
std::optional<std::string> httpOrigin(std::string_view url);

struct ClientConfiguration {
  // Normalised: scheme and host in lower case, no trailing "/" (a base path such as "https://h/api"
  // is kept). A server URL with user information, a query or a fragment is refused by load(), since
  // relative texts are appended to it. Empty when there is no server.
  std::string serverURL;
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connectTimeout{10000};
  std::optional<SecretString> authorization;

  ClientConfiguration() = default;
  ClientConfiguration(ClientConfiguration&&) noexcept = default;
  ClientConfiguration& operator=(ClientConfiguration&&) noexcept = default;

  // "<scheme>://<host>[:<port>]" of serverURL with the default port left out; empty without a server.
  std::string serverOrigin() const;

  // Reads `file` and then the environment variable. A missing file is no error (an empty
  // configuration, or the variable's server). A file that cannot be read, is not a JSON object,
  // or holds a key of the wrong kind or out of range, or a server URL that is not http or https
  // with a host, answers nullopt and writes an error (domain "QVClientConfiguration", the file's
  // path and the offending key in the description, never a value) into *error when not null.
  static std::optional<ClientConfiguration> load(const std::filesystem::path& file, Error* error);
  // load() of <Library>/ClientConfiguration.json (AppFolders::library()); a Library folder that
  // cannot be made answers nullopt with kClientConfigurationUnreadable.
  static std::optional<ClientConfiguration> loadDefault(Error* error);
};

}  // namespace qv
