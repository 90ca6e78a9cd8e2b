/*
 * Turns a built ResourceRequest into one exchange. start resolves the URL text through the client,
 * appends the query and the JSON headers, and hands the HttpRequest to ResourceClient::perform.
 * perform's answer is wrapped as a ResourceResponse for the caller's completion. A request that
 * cannot be sent is answered through refuse instead, posted to the main loop with
 * kHttpRefusedError and an empty response. sent_ is set before any of this, so each request goes
 * out at most once.
 */
#include "platform/client/ResourceRequest.h"

#include "platform/foundation/MainLoop.h"
#include "platform/foundation/URL.h"

namespace qv {

namespace {

// The return after the switch covers a Method value outside the four named ones.
const char* methodName(ResourceRequest::Method method) {
  switch (method) {
    case ResourceRequest::Method::Get: return "GET";
    case ResourceRequest::Method::Post: return "POST";
    case ResourceRequest::Method::Put: return "PUT";
    case ResourceRequest::Method::Delete: return "DELETE";
  }
  return "GET";
}

// `url` with the query parameters appended; a fragment, which is never sent, is dropped first.
std::string withQuery(std::string url, const std::vector<std::pair<std::string, std::string>>& query) {
  if (auto hash = url.find('#'); hash != std::string::npos) url.erase(hash);
  if (query.empty()) return url;
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  // A URL already ending in "?" or "&" gets no second separator before the first parameter; every
  // later parameter is joined with "&".
  if (url.back() == '?' || url.back() == '&') separator = '\0';
  for (const auto& [name, value] : query) {
    if (separator != '\0') url += separator;
    url += percentEncode(name);
    url += '=';
    url += percentEncode(value);
    separator = '&';
  }
  return url;
}

// Answers a request that is never sent, on the main loop like every other answer.
void refuse(ResourceRequest::Completion completion, const std::string& why) {
  // An empty completion means nobody listens, so nothing is posted; posting keeps the answer off
  // the caller's stack.
  if (!completion) return;
  MainLoop::main().post(
      [completion = std::move(completion), why] { completion(ResourceResponse(), httpError(kHttpRefusedError, why)); });
}

}  // namespace

std::optional<Value> ResourceResponse::responseJSON() const {
  Value value;
  // An empty body gives nullopt without being parsed.
  if (response_.body.empty() || !parseJSON(response_.body, &value)) return std::nullopt;
  return value;
}

ResourceRequest::ResourceRequest(std::string url, Method method, std::shared_ptr<ResourceClient> client)
    : url_(std::move(url)), method_(method), client_(client ? std::move(client) : ResourceClient::shared()) {}

void ResourceRequest::setQueryParameter(const std::string& value, const std::string& name) {
  query_.emplace_back(name, value);
}

void ResourceRequest::sendWithJSON(const Value& json, Completion completion) {
  if (sent_) throw InternalInconsistencyException("A resource request is sent once");
  std::string body;
  try {
    body = jsonText(json);
  } catch (const InvalidArgumentException& e) {
    // sent_ is set even when the body cannot be written, so a retry on this request raises instead
    // of sending.
    sent_ = true;
    refuse(std::move(completion), "The request body cannot be written as JSON: " + e.reason());
    return;
  }
  start(std::move(body), std::move(completion));
}

void ResourceRequest::send(Completion completion) {
  if (sent_) throw InternalInconsistencyException("A resource request is sent once");
  start(std::nullopt, std::move(completion));
}

void ResourceRequest::start(std::optional<std::string> body, Completion completion) {
  // Set before resolving, so a refused URL also uses up the single send.
  sent_ = true;
  std::string why;
  auto resolved = client_->resolve(url_, &why);
  if (!resolved) {
    refuse(std::move(completion), "Request refused: " + why);
    return;
  }
  HttpRequest request;
  request.method = methodName(method_);
  request.url = withQuery(std::move(*resolved), query_);
  request.headers.emplace_back("Accept", "application/json");
  // Content-Type goes out only with a body; send() passes nullopt, so its request has neither.
  if (body) request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  // The client drops any caller authorisation and adds the configured one only for the server's
  // origin; an empty completion still sends the request, its answer then being discarded.
  client_->perform(std::move(request),
                   [completion = std::move(completion)](HttpResponse response, std::optional<Error> error) {
                     if (completion) completion(ResourceResponse(std::move(response)), error);
                   });
}

}  // namespace qv
