#pragma once
// A request for a server resource, built by its caller step by step and sent once:
//
//   ResourceRequest request("/adapters/x/modifications/", ResourceRequest::Method::Post, client);
//   request.setQueryParameter("people", "db_name");
//   request.sendWithJSON(Value{{"json", "[]"}}, [](const ResourceResponse& r, const std::optional<Error>& e) {...});
//
// The URL text is relative to the configured server or absolute (ResourceClient.h). Query
// parameters are appended in the order set, names and values percent-encoded over their UTF-8 bytes
// (everything but letters, digits, "-", ".", "_" and "~"); a parameter set again under the same name
// is sent twice. The JSON body is written compactly with "Content-Type: application/json"; a body
// that cannot be written as JSON (invalid UTF-8 in a text) fails the request before sending.
//
// Completion: exactly once per send, on the main loop, with the response and nullopt on success
// (status 200-299), else the error (HttpTransport.h; an HTTP status error still has its response).
// A request refused before sending (a URL the client refuses, a body that is not JSON) is answered
// the same way (kHttpRefusedError, an empty response), on MainLoop::main(), never on the caller's
// thread. Other answers come where the client's transport delivers them (the main loop for the
// shared client).
//
// Threads: build and send on one thread; the request may be dropped once sent. A second send of
// the same request raises InternalInconsistencyException.

#include "platform/client/HttpTransport.h"
#include "platform/client/ResourceClient.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class ResourceResponse {
 public:
  ResourceResponse() = default;
  explicit ResourceResponse(HttpResponse response) : response_(std::move(response)) {}

  long status() const { return response_.status; }
  // The body as text (its bytes as received).
  const std::string& responseText() const { return response_.body; }
  // The body parsed as JSON (within the value depth limit); nullopt when it is empty or not JSON.
  std::optional<Value> responseJSON() const;
  const HttpResponse& raw() const { return response_; }

 private:
  HttpResponse response_;
};

class ResourceRequest {
 public:
  enum class Method { Get, Post, Put, Delete };
  using Completion = std::function<void(const ResourceResponse& response, const std::optional<Error>& error)>;

  // `client` null: ResourceClient::shared().
  ResourceRequest(std::string url, Method method, std::shared_ptr<ResourceClient> client = nullptr);

  void setQueryParameter(const std::string& value, const std::string& name);

  // Sends `json` as the body.
  void sendWithJSON(const Value& json, Completion completion);
  // Sends no body at all.
  void send(Completion completion);

  const std::string& url() const { return url_; }
  Method method() const { return method_; }
  const std::vector<std::pair<std::string, std::string>>& queryParameters() const { return query_; }

 private:
  void start(std::optional<std::string> body, Completion completion);

  std::string url_;
  Method method_;
  std::shared_ptr<ResourceClient> client_;
  std::vector<std::pair<std::string, std::string>> query_;
  bool sent_ = false;
};

}  // namespace qv
