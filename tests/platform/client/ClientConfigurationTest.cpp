// The client's configuration file and its environment override: what is read, what is refused as
// damaged, and that a refusal names the file and the key but never a value.

#include "platform/client/ClientConfiguration.h"
#include "platform/client/CurlTransport.h"
#include "platform/client/Logger.h"
#include "platform/client/ResourceClient.h"
#include "tests/support/ScopedLogCapture.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// Sets (or, with nullopt, unsets) an environment variable for its lifetime and puts back what was
// there before.
class ScopedEnvironment {
 public:
  // Any current value is saved before the change so that the destructor can restore it; a null
  // from getenv leaves previous_ empty, meaning the variable was unset.
  ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = std::string(old);
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  // Puts back the saved value or unsets the variable, so that one case's setting cannot reach
  // later cases or tests.
  ~ScopedEnvironment() {
    if (previous_)
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  // Copying is deleted so that only one object ever restores a given variable.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Writes the text byte for byte in binary mode; an empty string gives an empty file, which the
// "empty file" case relies on. The temporary stream is closed at the end of the statement, before
// load reads it.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The defaults are a 30000 ms time-out, a 10000 ms connect time-out, no authorization and empty
// server and origin, which is what a load with no server anywhere gives.
struct Expected {
  std::string serverURL;
  std::string origin;
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connectTimeout{10000};
  std::optional<std::string> authorization = std::nullopt;
};

// A nullopt in expected means load has to fail with code. key has to appear in the error text, and
// secret, when not empty, must not.
struct Case {
  const char* name;
  std::optional<std::string> file;         // nullopt: no file
  std::optional<std::string> environment;  // QUORVEX_SERVER_URL; nullopt: unset
  std::optional<Expected> expected;        // nullopt: refused
  std::int64_t code = 0;
  const char* key = "";     // named in the refusal
  const char* secret = "";  // never in the refusal
};

TEST(ClientConfigurationTest, ReadsTheFileAndTheEnvironmentOrRefusesThem) {
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt, Expected{}},
      {"no file, server from the environment", std::nullopt, "https://env.example/base/",
       Expected{"https://env.example/base", "https://env.example"}},
      {"an empty variable is not set", std::nullopt, "", Expected{}},
      {"server only", R"({"serverURL": "https://Example.COM:8443/api/"})", std::nullopt,
       Expected{"https://example.com:8443/api", "https://example.com:8443"}},
      {"default port", R"({"serverURL": "HTTPS://h:443"})", std::nullopt, Expected{"https://h:443", "https://h"}},
      {"every key",
       R"({"serverURL": "http://127.0.0.1:8080", "timeoutSeconds": 5, "connectTimeoutSeconds": 2.5,
           "authorization": "Bearer abc", "later": {"unknown": true}})",
       std::nullopt,
       Expected{"http://127.0.0.1:8080", "http://127.0.0.1:8080", std::chrono::milliseconds(5000),
                std::chrono::milliseconds(2500), "Bearer abc"}},
      {"the environment wins over the file", R"({"serverURL": "https://file.example", "timeoutSeconds": 600})",
       "http://env.example:81", Expected{"http://env.example:81", "http://env.example:81", std::chrono::seconds(600)}},
      {"no server in the file, one in the environment", R"({"timeoutSeconds": 1})", "https://env.example",
       Expected{"https://env.example", "https://env.example", std::chrono::seconds(1)}},

      {"damaged JSON", R"({"serverURL": "https://h", )", std::nullopt, std::nullopt, kClientConfigurationMalformed,
       "malformed"},
      {"not an object", R"(["https://h"])", std::nullopt, std::nullopt, kClientConfigurationMalformed,
       "not a JSON object"},
      {"empty file", "", std::nullopt, std::nullopt, kClientConfigurationMalformed, "malformed"},
      {"no server anywhere", R"({"timeoutSeconds": 5})", std::nullopt, std::nullopt, kClientConfigurationBadKey,
       "\"serverURL\""},
      {"server is a number", R"({"serverURL": 42})", std::nullopt, std::nullopt, kClientConfigurationBadKey,
       "\"serverURL\""},
      {"server is not http", R"({"serverURL": "ftp://files.example/x"})", std::nullopt, std::nullopt,
       kClientConfigurationBadKey, "\"serverURL\"", "files.example"},
      {"server without a host", R"({"serverURL": "https:///api"})", std::nullopt, std::nullopt,
       kClientConfigurationBadKey, "\"serverURL\""},
      {"server with a password", R"({"serverURL": "https://user:pa55word@h/api"})", std::nullopt, std::nullopt,
       kClientConfigurationBadKey, "\"serverURL\"", "pa55word"},
      {"server with a query", R"({"serverURL": "https://h/api?key=k3y"})", std::nullopt, std::nullopt,
       kClientConfigurationBadKey, "\"serverURL\"", "k3y"},
      {"time-out as text", R"({"serverURL": "https://h", "timeoutSeconds": "30"})", std::nullopt, std::nullopt,
       kClientConfigurationBadKey, "\"timeoutSeconds\""},
      {"time-out as boolean", R"({"serverURL": "https://h", "timeoutSeconds": true})", std::nullopt, std::nullopt,
       kClientConfigurationBadKey, "\"timeoutSeconds\""},
      {"time-out zero", R"({"serverURL": "https://h", "timeoutSeconds": 0})", std::nullopt, std::nullopt,
       kClientConfigurationBadKey, "\"timeoutSeconds\""},
      {"time-out too long", R"({"serverURL": "https://h", "timeoutSeconds": 601})", std::nullopt, std::nullopt,
       kClientConfigurationBadKey, "\"timeoutSeconds\""},
      {"connect time-out negative", R"({"serverURL": "https://h", "connectTimeoutSeconds": -1})", std::nullopt,
       std::nullopt, kClientConfigurationBadKey, "\"connectTimeoutSeconds\""},
      {"authorisation as a number", R"({"serverURL": "https://h", "authorization": 7})", std::nullopt, std::nullopt,
       kClientConfigurationBadKey, "\"authorization\""},
      {"authorisation with a line break", R"({"serverURL": "https://h", "authorization": "Bearer t0k\r\nX: y"})",
       std::nullopt, std::nullopt, kClientConfigurationBadKey, "\"authorization\"", "t0k"},
      {"a damaged file is refused whatever the environment", R"({"serverURL": 1})", "https://env.example", std::nullopt,
       kClientConfigurationBadKey, "\"serverURL\""},
      {"environment not http", std::nullopt, "file:///etc/passwd", std::nullopt, kClientConfigurationBadKey,
       "QUORVEX_SERVER_URL", "passwd"},
      {"environment with a fragment", R"({"serverURL": "https://h"})", "https://env.example/#frag", std::nullopt,
       kClientConfigurationBadKey, "QUORVEX_SERVER_URL", "frag"},
  };
  // Each case gets a fresh folder and environment, and both are undone by their destructors at the
  // end of the iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const auto path = folder / "ClientConfiguration.json";
    // Without file text the path does not exist, and load then treats the configuration as absent
    // rather than damaged.
    if (c.file) writeFile(path, *c.file);
    ScopedEnvironment environment("QUORVEX_SERVER_URL", c.environment);

    Error error;
    auto loaded = ClientConfiguration::load(path, &error);
    // A mismatch ends the test here, and the message shows the error text to explain an unexpected
    // refusal.
    ASSERT_EQ(loaded.has_value(), c.expected.has_value()) << error.localizedDescription();
    if (c.expected) {
      EXPECT_EQ(loaded->serverURL, c.expected->serverURL);
      EXPECT_EQ(loaded->serverOrigin(), c.expected->origin);
      EXPECT_EQ(loaded->timeout, c.expected->timeout);
      EXPECT_EQ(loaded->connectTimeout, c.expected->connectTimeout);
      // Presence is compared first, so the value is only read through view() when both sides have
      // one.
      ASSERT_EQ(loaded->authorization.has_value(), c.expected->authorization.has_value());
      if (c.expected->authorization) {
        EXPECT_EQ(loaded->authorization->view(), *c.expected->authorization);
      }
      continue;
    }
    EXPECT_EQ(error.domain, kClientConfigurationErrorDomain);
    EXPECT_EQ(error.code, c.code);
    std::string text = error.localizedDescription();
    EXPECT_NE(text.find(c.key), std::string::npos) << text;
    // A refusal of the environment variable names the variable instead of the file, so the path is
    // only required for refusals that come from the file.
    if (std::string(c.key) != "QUORVEX_SERVER_URL") {
      EXPECT_NE(text.find(path.string()), std::string::npos) << text;
    }
    // An empty secret has a first character of zero, which skips the check.
    if (*c.secret) {
      EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
    }
  }
}

// A path that exists but cannot be read as a configuration must fail, rather than fall back to the
// defaults that a missing file gives.
TEST(ClientConfigurationTest, FilesThatCannotBeReadAreNotTakenForMissing) {
  TemporaryFolder folder;
  // Unsetting the variable keeps a value from the surrounding environment from affecting these
  // loads.
  ScopedEnvironment environment("QUORVEX_SERVER_URL", std::nullopt);
  struct Unreadable {
    const char* name;
    std::filesystem::path path;
    std::int64_t code;
  };
  std::filesystem::create_directory(folder / "folder.json");
  // The padding is 100 * 1024 = 102400 characters inside otherwise valid JSON, so the file is
  // refused for its size alone and reported as malformed.
  writeFile(folder / "huge.json", "{\"serverURL\": \"https://h\", \"pad\": \"" + std::string(100 * 1024, 'x') + "\"}");
  const Unreadable cases[] = {
      {"a folder in its place", folder / "folder.json", kClientConfigurationUnreadable},
      {"far too large for a configuration", folder / "huge.json", kClientConfigurationMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    EXPECT_FALSE(ClientConfiguration::load(c.path, &error));
    EXPECT_EQ(error.code, c.code);
    EXPECT_NE(error.localizedDescription().find(c.path.string()), std::string::npos);
  }
  // A null error pointer is accepted; the load still fails and simply records no error.
  EXPECT_FALSE(ClientConfiguration::load(folder / "folder.json", nullptr)) << "no error record asked for";
}

// The scheme and host are lower-cased, and a port is dropped only when it is the scheme's default
// (80 for http, 443 for https). User info, path, query and fragment are all dropped. Other
// schemes, relative URLs, an empty host, a host containing an encoded slash and a host containing
// a space all give nullopt.
TEST(ClientConfigurationTest, HttpOriginNormalisesSchemeHostAndDefaultPort) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://h/x", "https://h"},         {"HTTPS://H.Example:443/x?y#z", "https://h.example"},
      {"http://h:80", "http://h"},          {"http://h:443", "http://h:443"},
      {"https://h:80", "https://h:80"},     {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"http://user@h/x", "http://h"},      {"ftp://h/x", std::nullopt},
      {"/relative", std::nullopt},          {"http://", std::nullopt},
      {"http://h%2Fother/x", std::nullopt}, {"http://h x/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(httpOrigin(c.url), c.origin);
  }
}

// A client made on a configuration file that cannot be used has no server, and says so once, without
// the file's contents; made again on the mended file, it has the file's server.
TEST(ClientConfigurationTest, AClientOnADamagedFileHasNoServerAndSaysSoOnce) {
  TemporaryFolder folder;
  ScopedEnvironment environment("QUORVEX_SERVER_URL", std::nullopt);
  const std::filesystem::path file = folder / "ClientConfiguration.json";
  writeFile(file, R"({"serverURL": "https://h", "authorization": 5})");
  ScopedLogCapture capture;
  const auto transport = std::make_shared<CurlTransport>();

  // A damaged file neither throws nor yields a null client; the client simply has an empty server
  // URL and keeps the transport it was given.
  auto client = ResourceClient::fromConfigurationFile(file, transport);
  EXPECT_EQ(client->configuration().serverURL, "");
  EXPECT_EQ(client->transport(), transport);
  std::string why;
  // With no server, nothing can be resolved, and the reason goes into why.
  EXPECT_FALSE(client->resolve("/adapters/x", &why));
  // Log entries are matched by the file name, so exactly one entry at Error level, which names the
  // bad key, must have been written.
  auto logged = capture->matching("ClientConfiguration.json");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].package, "QVCLIENT");
  EXPECT_EQ(logged[0].level, LogLevel::Error);
  EXPECT_NE(logged[0].message.find("\"authorization\""), std::string::npos) << logged[0].message;

  writeFile(file, R"({"serverURL": "https://h/api"})");
  // A new client is built on the mended file; the old one is replaced, not updated.
  client = ResourceClient::fromConfigurationFile(file, transport);
  EXPECT_EQ(client->configuration().serverURL, "https://h/api");
  EXPECT_EQ(client->resolve("adapters/x", &why), "https://h/api/adapters/x");
  // The count is still one, which shows that loading a usable file writes no log entry.
  EXPECT_EQ(capture->matching("ClientConfiguration.json").size(), 1u) << "a usable file is not logged";
}

}  // namespace
}  // namespace qv::test
