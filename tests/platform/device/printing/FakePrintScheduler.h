#pragma once
// Test helper: a print scheduler on 127.0.0.1 for the CUPS client library (point CUPS_SERVER at
// address()), with the destinations and the server's default the test gives it. It answers what the
// library asks to list destinations, to find the default, and to create a job and send its document, and
// keeps each job (its destination and document bytes) instead of printing it. Anything else is answered
// "operation not supported".
//
// Threads: the scheduler answers on the HTTP server's threads; jobs() may be called from any thread.

#include <cups/cups.h>
#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class FakePrintScheduler {
 public:
  struct Job {
    std::string destination;
    std::string document;
  };

  FakePrintScheduler(std::vector<std::string> destinations, std::optional<std::string> serverDefault)
      : destinations_(std::move(destinations)), serverDefault_(std::move(serverDefault)) {
    http_.Post(".*",
               [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); });
    // One request per connection: the client library keeps its connection open, which would otherwise hold
    // the destructor until the connection times out.
    http_.set_keep_alive_max_count(1);
    port_ = http_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake print scheduler cannot bind");
    // Bound and listening already: a client that connects before the loop runs waits for it.
    listener_ = std::thread([this] { http_.listen_after_bind(); });
  }
  ~FakePrintScheduler() {
    http_.stop();
    listener_.join();
  }
  FakePrintScheduler(const FakePrintScheduler&) = delete;
  FakePrintScheduler& operator=(const FakePrintScheduler&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Changes the destination the scheduler names as its default (nullopt: none).
  void setServerDefault(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    serverDefault_ = std::move(name);
  }

  std::vector<Job> jobs() const {
    std::lock_guard lock(mutex_);
    return jobs_;
  }

 private:
  struct Reader {
    const std::string& data;
    std::size_t offset = 0;
  };
  static ssize_t read(void* context, ipp_uchar_t* buffer, size_t bytes) {
    auto* reader = static_cast<Reader*>(context);
    const std::size_t count = std::min(bytes, reader->data.size() - reader->offset);
    std::memcpy(buffer, reader->data.data() + reader->offset, count);
    reader->offset += count;
    return static_cast<ssize_t>(count);
  }
  static ssize_t write(void* context, ipp_uchar_t* buffer, size_t bytes) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), bytes);
    return static_cast<ssize_t>(bytes);
  }

  static void addDestination(ipp_t* response, const std::string& name) {
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.c_str());
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr,
                 ("ipp://localhost/printers/" + name).c_str());
    ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-type", CUPS_PRINTER_LOCAL);
    ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    ippAddBoolean(response, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  }

  // The destination `request`'s printer URI names ("" for none).
  static std::string destinationOf(ipp_t* request) {
    ipp_attribute_t* uri = ippFindAttribute(request, "printer-uri", IPP_TAG_URI);
    const char* text = uri ? ippGetString(uri, 0, nullptr) : nullptr;
    const std::string path = text ? text : "";
    const std::size_t at = path.find("/printers/");
    return at == std::string::npos ? std::string() : path.substr(at + std::strlen("/printers/"));
  }

  // The job of `request`'s job-id, or null.
  Job* jobOf(ipp_t* request) {
    ipp_attribute_t* id = ippFindAttribute(request, "job-id", IPP_TAG_INTEGER);
    const int number = id ? ippGetInteger(id, 0) : 0;
    return number >= 1 && static_cast<std::size_t>(number) <= jobs_.size() ? &jobs_[number - 1] : nullptr;
  }

  void answer(const httplib::Request& http, httplib::Response& reply) {
    ipp_t* request = ippNew();
    Reader reader{http.body};
    if (ippReadIO(&reader, &FakePrintScheduler::read, 1, nullptr, request) != IPP_STATE_DATA) {
      ippDelete(request);
      reply.status = 400;
      return;
    }
    ipp_t* response = ippNewResponse(request);
    {
      std::lock_guard lock(mutex_);
      switch (ippGetOperation(request)) {
        case IPP_OP_CUPS_GET_DEFAULT:
          if (serverDefault_) {
            addDestination(response, *serverDefault_);
          } else {
            ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_FOUND);
          }
          break;
        case IPP_OP_GET_PRINTER_ATTRIBUTES: {
          const std::string name = destinationOf(request);
          if (std::find(destinations_.begin(), destinations_.end(), name) != destinations_.end()) {
            addDestination(response, name);
            static const char* const formats[] = {"application/pdf", "application/octet-stream"};
            ippAddStrings(response, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported", 2, nullptr,
                          formats);
            static const int operations[] = {IPP_OP_PRINT_JOB, IPP_OP_CREATE_JOB, IPP_OP_SEND_DOCUMENT,
                                             IPP_OP_GET_PRINTER_ATTRIBUTES};
            ippAddIntegers(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "operations-supported", 4, operations);
          } else {
            ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_FOUND);
          }
          break;
        }
        case IPP_OP_CUPS_GET_PRINTERS:
          for (std::size_t i = 0; i < destinations_.size(); ++i) {
            if (i > 0) ippAddSeparator(response);
            addDestination(response, destinations_[i]);
          }
          break;
        case IPP_OP_CREATE_JOB:
        case IPP_OP_PRINT_JOB: {
          const std::string destination = destinationOf(request);
          const bool withDocument = ippGetOperation(request) == IPP_OP_PRINT_JOB;
          jobs_.push_back({destination, withDocument ? http.body.substr(reader.offset) : std::string()});
          ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobs_.size()));
          ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_PENDING);
          break;
        }
        case IPP_OP_SEND_DOCUMENT:
          if (Job* job = jobOf(request)) {
            job->document += http.body.substr(reader.offset);
            ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id",
                          ippGetInteger(ippFindAttribute(request, "job-id", IPP_TAG_INTEGER), 0));
          } else {
            ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_FOUND);
          }
          break;
        default: ippSetStatusCode(response, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED); break;
      }
    }
    std::string body;
    ippSetState(response, IPP_STATE_IDLE);
    ippWriteIO(&body, &FakePrintScheduler::write, 1, nullptr, response);
    ippDelete(response);
    ippDelete(request);
    reply.set_content(body, "application/ipp");
  }

  std::vector<std::string> destinations_;
  std::optional<std::string> serverDefault_;
  httplib::Server http_;
  int port_ = 0;
  std::thread listener_;
  mutable std::mutex mutex_;
  std::vector<Job> jobs_;
};

}  // namespace qv::test
