#pragma once
// The back-end client's transport: one HTTP exchange per request, performed off the caller's
// thread, answered once on the main loop. Resource requests (ResourceRequest.h) and, later, the
// procedure calls of the background sync share one transport, so every exchange with the server
// goes through the same bounded set of workers and the same safety rules.
//
// The seam: the client's services call HttpTransport only. CurlTransport (CurlTransport.h) is the
// real one; tests put a recording transport in its place and complete requests when they choose.

#include "platform/foundation/Error.h"
#include "platform/foundation/Secret.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// The error domain of an exchange that did not succeed. Codes:
//   kHttpStatusError  the server answered with a status outside 200-299; the description is
//                     "HTTP status <n>" and userInfo["status"] holds n
//   kHttpTransportError  no answer: refused, timed out, name not found, TLS failure, a body over the
//                     size limit; the description is libcurl's text for the failure
//   kHttpRefusedError  the request was never sent: a scheme other than http and https, a URL that
//                     cannot be parsed, a transport that has been shut down
// No description ever holds a header, a token, a query or a body.
inline constexpr const char* kHttpErrorDomain = "QVHTTPErrorDomain";
inline constexpr std::int64_t kHttpStatusError = 1;
inline constexpr std::int64_t kHttpTransportError = 2;
inline constexpr std::int64_t kHttpRefusedError = 3;

// An error of kHttpErrorDomain whose localizedDescription() is exactly `description`.
inline Error httpError(std::int64_t code, const std::string& description) {
  Error error{kHttpErrorDomain, code, Value::object()};
  error.userInfo["NSLocalizedDescription"] = description;
  return error;
}

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "PUT" or "DELETE"
  std::string url;             // absolute, http or https, query already encoded
  // Header lines as name and value, sent in this order. Only the resource client adds the
  // authorisation header, and only for the configured server's origin.
  std::vector<std::pair<std::string, std::string>> headers;
  // Added as "Authorization: <value>" when set; never logged, never in an error text.
  std::optional<SecretString> authorization;
  std::optional<std::string> body;  // none: no body at all (a DELETE sends none)
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connectTimeout{10000};

  HttpRequest() = default;
  HttpRequest(HttpRequest&&) noexcept = default;
  HttpRequest& operator=(HttpRequest&&) noexcept = default;
};

struct HttpResponse {
  long status = 0;   // 0 when no answer arrived
  std::string body;  // the body as received (bytes)
  // Header names in lower case, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpTransport {
 public:
  // Called exactly once per request, on the main loop (MainLoop::main()), with the response as far
  // as it arrived and nullopt on success (a status in 200-299), else the error (domain above). A
  // status error still carries the whole response.
  using Completion = std::function<void(HttpResponse response, std::optional<Error> error)>;

  virtual ~HttpTransport() = default;

  // Starts the exchange and returns at once; the completion follows on the main loop, also when
  // the request is refused before sending. Any thread.
  virtual void perform(HttpRequest request, Completion completion) = 0;

  // How many answers have arrived and wait on the loop for their completions to run, the one
  // running now not counted: a hint for a completion that can do its work for a run of answers at
  // once (the count may grow at any time). 0 for a transport that does not know. Any thread.
  virtual std::size_t answersWaiting() const { return 0; }
};

}  // namespace qv
