#pragma once
// A transport that sends nothing: it keeps every request with its completion, and the test answers
// them when and how it chooses, on its own thread. Services that talk to the server through the
// back-end client are tested through it without timing or network.

#include "platform/client/ClientConfiguration.h"
#include "platform/client/HttpTransport.h"
#include "platform/client/ResourceClient.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

class RecordingTransport final : public HttpTransport {
 public:
  struct Sent {
    std::string method;
    std::string url;  // absolute, with the query
    std::optional<std::string> body;
    bool authorized = false;

    // The URL without its query.
    std::string path() const { return url.substr(0, url.find('?')); }
    std::vector<QueryItem> query() const {
      auto parsed = URL::parse(url);
      return parsed ? parsed->queryItems() : std::vector<QueryItem>{};
    }
  };

  void perform(HttpRequest request, Completion completion) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({request.method, request.url, request.body, request.authorization.has_value()});
    waiting_.push_back(std::move(completion));
  }

  // What answersWaiting() answers from now on: a test plays answers queued behind the one it gives.
  void setAnswersWaiting(std::size_t count) { waitingCount_ = count; }
  std::size_t answersWaiting() const override { return waitingCount_; }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }
  // True while request `index` has not been answered.
  bool isWaiting(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < waiting_.size() && waiting_[index] != nullptr;
  }

  // Answers request `index` with this status and body (a status outside 200-299 as the real
  // transport reports it: an HTTP status error that still carries the response).
  void answer(std::size_t index, long status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    std::optional<Error> error;
    if (status < 200 || status > 299)
      error = Error{kHttpErrorDomain, kHttpStatusError,
                    Value{{"NSLocalizedDescription", "HTTP status " + std::to_string(status)}, {"status", status}}};
    take(index)(std::move(response), std::move(error));
  }
  // Fails request `index` as a transport failure with this text.
  void fail(std::size_t index, const std::string& text) {
    take(index)(HttpResponse{}, Error{kHttpErrorDomain, kHttpTransportError, Value{{"NSLocalizedDescription", text}}});
  }

 private:
  Completion take(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= waiting_.size() || !waiting_[index]) throw std::logic_error("no such request waiting");
    return std::exchange(waiting_[index], nullptr);
  }

  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  std::vector<Completion> waiting_;
  std::atomic<std::size_t> waitingCount_{0};
};

// A client for `serverURL` over `transport`.
inline std::shared_ptr<ResourceClient> clientOver(std::shared_ptr<HttpTransport> transport,
                                                  const std::string& serverURL) {
  ClientConfiguration configuration;
  configuration.serverURL = serverURL;
  return std::make_shared<ResourceClient>(std::move(configuration), std::move(transport));
}

}  // namespace qv::test
