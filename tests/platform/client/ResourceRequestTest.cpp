// Resource requests end to end: the URL a text addresses, the query and body the server receives,
// where the authorisation goes, and how every kind of failure reaches the completion.

#include "platform/client/CurlTransport.h"
#include "platform/client/ResourceRequest.h"
#include "platform/foundation/URL.h"
#include "tests/platform/client/TestHttpServer.h"
#include "tests/support/ExpectRaises.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

namespace qv::test {
namespace {

// The authorisation is set only when one is given; otherwise the configuration has none.
ClientConfiguration configuration(std::string serverURL, std::optional<std::string> authorization = std::nullopt) {
  ClientConfiguration c;
  c.serverURL = std::move(serverURL);
  if (authorization) c.authorization.emplace(*authorization);
  return c;
}

// A transport that only keeps what it is handed.
class KeepingTransport : public HttpTransport {
 public:
  // perform stores the request and never calls the completion, so nothing is answered.
  void perform(HttpRequest request, Completion) override { requests.push_back(std::move(request)); }
  std::vector<HttpRequest> requests;
};

struct Delivered {
  int calls = 0;
  bool onMainThread = true;
  ResourceResponse response;
  std::optional<Error> error;
  // Gives empty text when there was no error, so it can be streamed after any expectation.
  std::string description() const { return error ? error->localizedDescription() : std::string(); }
};

// The completion counts calls, notes whether each ran on the main thread, and keeps the last
// response and error.
ResourceRequest::Completion recordInto(const std::shared_ptr<Delivered>& delivered) {
  return [delivered](const ResourceResponse& response, const std::optional<Error>& error) {
    ++delivered->calls;
    delivered->onMainThread = delivered->onMainThread && MainLoop::isMainThread();
    delivered->response = response;
    delivered->error = error;
  };
}

// What the server saw of one request.
struct Received {
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Names are compared ignoring letter case, length first and then each character lowercased, so
  // "content-type" finds "Content-Type".
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return v;
      }
    }
    return std::nullopt;
  }
};

// A server that records every request and answers /status/<n> with that status and body "body <n>",
// anything else with the JSON {"ok": true}.
class RecordingServer {
 public:
  RecordingServer()
      : server_([this](httplib::Server& s) {
          // The handler records under the mutex, because the server calls it on its own threads
          // while the test reads received().
          auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            {
              std::lock_guard<std::mutex> lock(mutex_);
              Received r{req.method, req.target, req.body, {}};
              for (const auto& [n, v] : req.headers) r.headers.emplace_back(n, v);
              received_.push_back(std::move(r));
            }
            if (req.path.rfind("/status/", 0) == 0) {
              // The 8 characters of "/status/" are skipped to read the status: "/status/404"
              // answers 404 with body "body 404".
              res.status = std::stoi(req.path.substr(8));
              res.set_content("body " + req.path.substr(8), "text/plain");
            } else {
              res.set_content(R"({"ok":true})", "application/json");
            }
          };
          // The ".*" pattern routes every path of these four methods to the one handler.
          s.Get(".*", handler);
          s.Post(".*", handler);
          s.Put(".*", handler);
          s.Delete(".*", handler);
        }) {}

  std::string url() const { return server_.url(); }
  int port() const { return server_.port(); }
  std::vector<Received> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  Received last() const {
    auto all = received();
    // Returns an empty Received when nothing arrived, so callers see empty fields and none of the
    // expected values.
    return all.empty() ? Received{} : all.back();
  }

 private:
  // mutable so the const received() can lock it.
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  // Declared last, so it is built after the mutex and vector its handler uses and is destroyed
  // before them.
  TestHttpServer server_;
};

class ResourceRequestTest : public ::testing::Test {
 protected:
  std::shared_ptr<ResourceClient> client(ClientConfiguration c) {
    return std::make_shared<ResourceClient>(std::move(c), transport);
  }

  // Sends `request` (with `json` as its body when given) and runs the main loop until it is answered.
  Delivered send(ResourceRequest& request, const std::optional<Value>& json = std::nullopt) {
    auto delivered = std::make_shared<Delivered>();
    if (json)
      request.sendWithJSON(*json, recordInto(delivered));
    else
      request.send(recordInto(delivered));
    EXPECT_EQ(delivered->calls, 0) << "answered on the caller's thread";
    runUntil(MainLoop::main(), [&] { return delivered->calls > 0; });
    MainLoop::main().runPending();
    EXPECT_EQ(delivered->calls, 1);
    EXPECT_TRUE(delivered->onMainThread);
    return *delivered;
  }

  // A real curl transport shared by every client this fixture makes.
  std::shared_ptr<CurlTransport> transport = std::make_shared<CurlTransport>();
};

TEST(ResourceClientTest, ResolvesRelativeTextsOntoTheServerAndRefusesOtherSchemes) {
  struct Case {
    const char* server;
    const char* text;
    std::optional<std::string> url;  // nullopt: refused
  };
  // Rules shown by the cases: a relative text, with or without a leading slash, joins the server
  // URL with one slash; an empty text gives the server plus "/"; "//other.example" and
  // "@other.example" stay paths on the server rather than naming a new host; absolute http and
  // https URLs in any letter case pass unchanged; other schemes, malformed http URLs and texts
  // with spaces are refused; with no server only absolute URLs resolve.
  const std::vector<Case> cases = {
      {"https://h/api", "/adapters/x", "https://h/api/adapters/x"},
      {"https://h/api", "adapters/x", "https://h/api/adapters/x"},
      {"https://h/api", "/adapters/x/?a=1", "https://h/api/adapters/x/?a=1"},
      {"https://h/api", "", "https://h/api/"},
      {"https://h:8443", "/x", "https://h:8443/x"},
      {"https://h", "x", "https://h/x"},
      {"https://h", "//other.example/x", "https://h//other.example/x"},
      {"https://h", "@other.example/x", "https://h/@other.example/x"},
      {"https://h/api", "http://other.example:8080/x?y=1", "http://other.example:8080/x?y=1"},
      {"https://h/api", "HTTPS://Other.example/x", "HTTPS://Other.example/x"},
      {"", "https://other.example/x", "https://other.example/x"},
      {"", "/adapters/x", std::nullopt},
      {"", "adapters/x", std::nullopt},
      {"https://h/api", "file:///etc/passwd", std::nullopt},
      {"https://h/api", "FILE:///etc/passwd", std::nullopt},
      {"https://h/api", "ftp://h/x", std::nullopt},
      {"https://h/api", "mailto:someone@h", std::nullopt},
      {"https://h/api", "javascript:alert(1)", std::nullopt},
      {"https://h/api", "http:/x", std::nullopt},
      {"https://h/api", "http://", std::nullopt},
      {"https://h/api", "/a b", std::nullopt},
      {"https://h/api", "https://h/a b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " + " + c.text);
    ResourceClient client(configuration(c.server), std::make_shared<KeepingTransport>());
    std::string why;
    EXPECT_EQ(client.resolve(c.text, &why), c.url);
    // A refusal must come with a reason in why, and a success must leave why empty.
    EXPECT_EQ(why.empty(), c.url.has_value()) << why;
  }
}

TEST(ResourceClientTest, KnowsTheServersOriginWhateverTheSpelling) {
  struct Case {
    const char* server;
    const char* url;
    bool same;
  };
  // Same origin means same scheme, host and port compared without letter case, with 443 for https
  // and 80 for http counting as no port; the path and query are ignored. A different scheme, port
  // or host, an unparsable URL or an empty server gives false.
  const Case cases[] = {
      {"https://h/api", "https://h/other", true},
      {"https://h/api", "HTTPS://H/api/x", true},
      {"https://h/api", "https://h:443/x", true},
      {"http://h:80", "http://h/x", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/x?y", true},
      {"https://h/api", "http://h/api/x", false},
      {"https://h/api", "https://h:8443/api/x", false},
      {"https://h/api", "https://h.other.example/api", false},
      {"https://h/api", "https://other.example/h/api", false},
      {"https://h/api", "ftp://h/api", false},
      {"https://h/api", "not a url", false},
      {"", "https://h/api", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " / " + c.url);
    ResourceClient client(configuration(c.server), std::make_shared<KeepingTransport>());
    EXPECT_EQ(client.isServerOrigin(c.url), c.same);
  }
}

TEST(ResourceClientTest, AddsTimeoutsAndKeepsForeignAuthorisationOut) {
  auto transport = std::make_shared<KeepingTransport>();
  ClientConfiguration c = configuration("https://h/api", "Bearer token");
  c.timeout = std::chrono::milliseconds(1234);
  c.connectTimeout = std::chrono::milliseconds(567);
  ResourceClient client(std::move(c), transport);

  struct Case {
    const char* url;
    bool authorised;
  };
  const Case cases[] = {{"https://h/api/x", true}, {"https://other.example/x", false}};
  for (const auto& kase : cases) {
    SCOPED_TRACE(kase.url);
    HttpRequest request;
    request.url = kase.url;
    // The request arrives with its own Authorization header and authorization value; perform must
    // drop the header and replace the value with the configured one for the server's origin, or
    // with none for any other origin.
    request.headers.emplace_back("AUTHORIZATION", "Bearer planted");
    request.authorization.emplace("Bearer planted");
    client.perform(std::move(request), nullptr);
    const HttpRequest& sent = transport->requests.back();
    EXPECT_EQ(sent.timeout, std::chrono::milliseconds(1234));
    EXPECT_EQ(sent.connectTimeout, std::chrono::milliseconds(567));
    // An empty header list shows the planted header was removed even though its name is in
    // capitals.
    EXPECT_TRUE(sent.headers.empty());
    ASSERT_EQ(sent.authorization.has_value(), kase.authorised);
    if (kase.authorised) {
      EXPECT_EQ(sent.authorization->view(), "Bearer token");
    }
  }
}

TEST_F(ResourceRequestTest, QueryParametersArriveEncodedInTheOrderSet) {
  RecordingServer server;
  struct Case {
    const char* name;
    const char* path;
    // The pair holds the value first, in the same order as the arguments of setQueryParameter.
    std::vector<std::pair<std::string, std::string>> parameters;  // value, name
    const char* target;
  };
  // Cases: names and values are percent-encoded, with a space as %20 and '+', '&', '=', '/', '?'
  // and '#' escaped; UTF-8 is sent as its bytes; the order is kept and a repeated name is sent
  // twice; parameters are appended to an existing query with '&'; a fragment is dropped.
  const std::vector<Case> cases = {
      {"plain", "/q", {{"people", "db_name"}, {"0", "seqid"}}, "/q?db_name=people&seqid=0"},
      {"spaces, separators and plus",
       "/q",
       {{"a b", "sp ace"}, {"x&y=z", "amp"}, {"/+?#", "path"}},
       "/q?sp%20ace=a%20b&amp=x%26y%3Dz&path=%2F%2B%3F%23"},
      {"UTF-8 bytes", "/q", {{"é✓", "ü"}}, "/q?%C3%BC=%C3%A9%E2%9C%93"},
      {"empty value and a name set twice", "/q", {{"", "e"}, {"1", "n"}, {"2", "n"}}, "/q?e=&n=1&n=2"},
      {"after a query of the URL", "/q?fixed=1", {{"2", "more"}}, "/q?fixed=1&more=2"},
      {"a fragment is not sent", "/q#part", {{"1", "a"}}, "/q?a=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceRequest request(c.path, ResourceRequest::Method::Get, client(configuration(server.url())));
    for (const auto& [value, name] : c.parameters) request.setQueryParameter(value, name);
    Delivered delivered = send(request);
    EXPECT_FALSE(delivered.error) << delivered.description();
    EXPECT_EQ(server.last().target, c.target);
  }

  // Read back, the server gets exactly the texts set.
  auto items = URL::parse(server.received()[1].target)->queryItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (QueryItem{"sp ace", "a b"}));
  EXPECT_EQ(items[1], (QueryItem{"amp", "x&y=z"}));
  EXPECT_EQ(items[2], (QueryItem{"path", "/+?#"}));
}

TEST_F(ResourceRequestTest, PostSendsCompactJSONAndDeleteSendsNoBody) {
  RecordingServer server;
  auto c = client(configuration(server.url() + "/api"));

  ResourceRequest post("/adapters/x/modifications/", ResourceRequest::Method::Post, c);
  post.setQueryParameter("people", "db_name");
  // The body must arrive as compact JSON with keys in the order given, the nested quoted string
  // escaped and the non-ASCII text kept as is.
  Delivered posted = send(post, Value{{"json", "[{\"a\":1}]"}, {"n", 1}, {"t", "é"}});
  EXPECT_FALSE(posted.error) << posted.description();
  EXPECT_EQ(posted.response.status(), 200);
  EXPECT_EQ(posted.response.responseJSON(), (Value{{"ok", true}}));
  Received p = server.last();
  EXPECT_EQ(p.method, "POST");
  EXPECT_EQ(p.target, "/api/adapters/x/modifications/?db_name=people");
  EXPECT_EQ(p.body, "{\"json\":\"[{\\\"a\\\":1}]\",\"n\":1,\"t\":\"é\"}");
  EXPECT_EQ(p.header("Content-Type"), "application/json");

  ResourceRequest remove("/adapters/x/id1/1-abc", ResourceRequest::Method::Delete, c);
  remove.setQueryParameter("people", "db_name");
  Delivered removed = send(remove);
  EXPECT_FALSE(removed.error) << removed.description();
  Received d = server.last();
  EXPECT_EQ(d.method, "DELETE");
  EXPECT_EQ(d.target, "/api/adapters/x/id1/1-abc?db_name=people");
  // DELETE sends no body and neither a Content-Length nor a Content-Type header.
  EXPECT_EQ(d.body, "");
  EXPECT_EQ(d.header("Content-Length"), std::nullopt);
  EXPECT_EQ(d.header("Content-Type"), std::nullopt);
}

TEST_F(ResourceRequestTest, StatusOutsideSuccessIsAnErrorWithTheResponse) {
  RecordingServer server;
  auto c = client(configuration(server.url()));
  struct Case {
    int status;
    bool fails;
  };
  // Only 2xx succeeds, with 299 at the top of that range; 304 counts as a failure too.
  const Case cases[] = {{200, false}, {204, false}, {299, false}, {304, true}, {404, true}, {409, true}, {500, true}};
  for (const auto& kase : cases) {
    SCOPED_TRACE(kase.status);
    ResourceRequest request("/status/" + std::to_string(kase.status), ResourceRequest::Method::Post, c);
    Delivered delivered = send(request, Value::object());
    EXPECT_EQ(delivered.response.status(), kase.status);
    ASSERT_EQ(delivered.error.has_value(), kase.fails);
    if (!kase.fails) continue;
    EXPECT_EQ(delivered.error->domain, kHttpErrorDomain);
    EXPECT_EQ(delivered.error->code, kHttpStatusError);
    EXPECT_EQ(delivered.description(), "HTTP status " + std::to_string(kase.status));
    // A 304 reply carries no body under HTTP, so its text is not checked.
    if (kase.status != 304) {
      EXPECT_EQ(delivered.response.responseText(), "body " + std::to_string(kase.status));
    }
  }
}

TEST_F(ResourceRequestTest, AuthorisationGoesOnlyToTheServersOrigin) {
  RecordingServer configured;
  RecordingServer other;
  // The configured server has path /api, yet the authorisation must reach any path of its origin.
  auto c = client(configuration(configured.url() + "/api", "Bearer s3cret"));
  struct Case {
    std::string url;
    const RecordingServer* server;
    bool authorised;
  };
  // A relative URL and the same server in full are authorised, and so is the scheme in capitals;
  // another server, and "localhost" used in place of the numeric address at the same port, are
  // different origins and get no header.
  const std::vector<Case> cases = {
      {"/x", &configured, true},
      {configured.url() + "/x", &configured, true},
      {"HTTP://127.0.0.1:" + std::to_string(configured.port()) + "/y", &configured, true},
      {other.url() + "/x", &other, false},
      {"http://localhost:" + std::to_string(configured.port()) + "/x", &configured, false},
  };
  for (const auto& kase : cases) {
    SCOPED_TRACE(kase.url);
    ResourceRequest request(kase.url, ResourceRequest::Method::Get, c);
    Delivered delivered = send(request);
    EXPECT_FALSE(delivered.error) << delivered.description();
    auto header = kase.server->last().header("Authorization");
    EXPECT_EQ(header, kase.authorised ? std::optional<std::string>("Bearer s3cret") : std::nullopt);
  }
}

TEST_F(ResourceRequestTest, TimeoutFromTheConfigurationEndsAStalledExchange) {
  auto release = std::make_shared<Gate>();
  TestHttpServer server([&](httplib::Server& s) {
    s.Post("/stall", [&](const httplib::Request&, httplib::Response& res) {
      // The handler waits on the gate, so the exchange stalls until the client's 200 ms time-out
      // ends it.
      release->wait();
      res.set_content("late", "text/plain");
    });
  });
  OpenOnExit openAtEnd{release};
  ClientConfiguration c = configuration(server.url());
  c.timeout = std::chrono::milliseconds(200);
  // The query value must not appear in the error description.
  ResourceRequest request("/stall?token=querysecret", ResourceRequest::Method::Post, client(std::move(c)));
  Delivered delivered = send(request, Value{{"k", "v"}});
  ASSERT_TRUE(delivered.error);
  EXPECT_EQ(delivered.error->code, kHttpTransportError);
  EXPECT_EQ(delivered.error->userInfo.value("curlCode", 0), 28);  // timed out
  EXPECT_EQ(delivered.description().find("querysecret"), std::string::npos) << delivered.description();
  // A status of 0 means no response was received.
  EXPECT_EQ(delivered.response.status(), 0);
}

TEST_F(ResourceRequestTest, RefusalsComeOnTheMainLoopNeverOnTheCallersThread) {
  RecordingServer server;
  struct Case {
    const char* name;
    std::string server;
    std::string url;
    std::optional<Value> json;
  };
  // Refused cases: schemes other than http and https, a relative URL with no server, and a body
  // the case names as not UTF-8.
  const std::vector<Case> cases = {
      {"a file URL", server.url(), "file:///etc/passwd", std::nullopt},
      {"an ftp URL", server.url(), "ftp://127.0.0.1/x", Value::object()},
      {"a relative URL without a server", "", "/adapters/x", std::nullopt},
      {"a body that is not UTF-8", server.url(), "/x", Value{{"k", std::string("\xff\xfe")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceRequest request(c.url, ResourceRequest::Method::Post, client(configuration(c.server)));
    // The query value set here is checked below to be absent from the refusal's description.
    request.setQueryParameter("querysecret", "q");
    Delivered delivered = send(request, c.json);
    ASSERT_TRUE(delivered.error);
    EXPECT_EQ(delivered.error->domain, kHttpErrorDomain);
    EXPECT_EQ(delivered.error->code, kHttpRefusedError);
    EXPECT_EQ(delivered.description().find("querysecret"), std::string::npos) << delivered.description();
    EXPECT_EQ(delivered.response.status(), 0);
  }
  // None of the refused requests reached the server.
  EXPECT_TRUE(server.received().empty());
}

TEST_F(ResourceRequestTest, ARequestIsSentOnce) {
  RecordingServer server;
  ResourceRequest request("/x", ResourceRequest::Method::Get, client(configuration(server.url())));
  send(request);
  // A second send in either form raises; the first send still produces only one request.
  expectRaises([&] { request.send(nullptr); }, "NSInternalInconsistencyException", "A resource request is sent once");
  expectRaises([&] { request.sendWithJSON(Value::object(), nullptr); }, "NSInternalInconsistencyException",
               "A resource request is sent once");
  // Runs pending work so that any answer to the refused sends would happen before the count is
  // checked.
  MainLoop::main().runPending();
  EXPECT_EQ(server.received().size(), 1u);
}

TEST(ResourceResponseTest, BodyAsJSONOnlyWhenItIsJSON) {
  struct Case {
    const char* body;
    std::optional<Value> json;
  };
  // responseJSON gives a value only when the whole body parses: an empty, non-JSON or truncated
  // body gives none, while top-level arrays and strings count as JSON.
  const std::vector<Case> cases = {
      {"", std::nullopt},        {"not json", std::nullopt},
      {"{\"a\":", std::nullopt}, {"{\"a\":[1,2]}", Value{{"a", {1, 2}}}},
      {"[]", Value::array()},    {"\"text\"", Value("text")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    HttpResponse raw;
    raw.body = c.body;
    ResourceResponse response(raw);
    EXPECT_EQ(response.responseText(), c.body);
    EXPECT_EQ(response.responseJSON(), c.json);
  }
  HttpResponse deep;
  // One bracket level more than kMaxValueDepth; nesting past the limit is rejected rather than
  // parsed.
  deep.body = std::string(kMaxValueDepth + 1, '[') + std::string(kMaxValueDepth + 1, ']');
  EXPECT_EQ(ResourceResponse(deep).responseJSON(), std::nullopt) << "nesting beyond the limit";
}

}  // namespace
}  // namespace qv::test
