#pragma once
// Test helper: a document server on 127.0.0.1 (cpp-httplib, port chosen by the system) for the
// preview and share plug-ins. Every path answers what was put there with serve(); "/missing" and any
// path never served answer 404. Paths are compared as sent, percent-encoding included. A held path answers only once
// release() is called (or the server goes), so a test can keep one download running while others finish.
//
// Threads: the server answers on its own threads; the member functions may be called from any thread.

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace qv::test {

class DocumentServer {
 public:
  struct Document {
    Document(std::string body = "", int status = 200, std::string disposition = "", bool chunked = false)
        : body(std::move(body)), status(status), disposition(std::move(disposition)), chunked(chunked) {}
    std::string body;
    int status;
    std::string disposition;  // a Content-Disposition header when not empty
    bool chunked;             // sent without Content-Length
  };

  DocumentServer() {
    // One request per connection, so an idle client connection never holds the destructor.
    http_.set_keep_alive_max_count(1);
    http_.Get(".*",
              [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); });
    port_ = http_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the document server cannot bind 127.0.0.1");
    listener_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::yield();
  }
  ~DocumentServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    http_.stop();
    listener_.join();
  }
  DocumentServer(const DocumentServer&) = delete;
  DocumentServer& operator=(const DocumentServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void serve(const std::string& path, Document document) {
    std::lock_guard lock(mutex_);
    documents_[path] = std::move(document);
  }
  // Requests for `path` wait until release(path).
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
  }
  void release(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(path);
    }
    released_.notify_all();
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    // Paths are matched as sent (still percent-encoded), so a test can serve names that decode to
    // something else.
    std::string path = request.target.substr(0, request.target.find('?'));
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return stopping_ || held_.count(path) == 0; });
    auto found = documents_.find(path);
    if (found == documents_.end()) {
      response.status = 404;
      response.set_content("not here", "text/plain");
      return;
    }
    Document document = found->second;
    lock.unlock();
    response.status = document.status;
    if (!document.disposition.empty()) response.set_header("Content-Disposition", document.disposition);
    if (document.chunked) {
      response.set_chunked_content_provider("application/pdf", [body = document.body](size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size());
        sink.done();
        return true;
      });
      return;
    }
    response.set_content(document.body, "application/pdf");
  }

  httplib::Server http_;
  int port_ = 0;
  std::thread listener_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Document> documents_;
  std::set<std::string> held_;
  bool stopping_ = false;
};

}  // namespace qv::test
