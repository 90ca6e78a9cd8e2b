#include "platform/client/CurlTransport.h"

#include "platform/client/ClientConfiguration.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

namespace qv {

namespace {

// Headers are not limited by maxResponseBytes (a small body limit must not fail on headers), but a
// server may not send without end either.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// curl_global_init is not thread-safe and must run once before the first handle, whichever
// transport makes it.
bool globalInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

Error transportError(const std::string& description, CURLcode code) {
  Error error = httpError(kHttpTransportError, description);
  error.userInfo["curlCode"] = static_cast<int>(code);
  return error;
}

Error statusError(long status) {
  Error error = httpError(kHttpStatusError, "HTTP status " + std::to_string(status));
  error.userInfo["status"] = status;
  return error;
}

bool holdsLineBreak(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// Why `request` must not be sent, or empty when it may be.
std::string refusalReason(const HttpRequest& request) {
  static constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "DELETE"};
  if (std::find(std::begin(kMethods), std::end(kMethods), request.method) == std::end(kMethods)) {
    return "method not supported";
  }
  if (!httpOrigin(request.url)) return "only http and https URLs with a host are sent";
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find(':') != name.npos || holdsLineBreak(name) || holdsLineBreak(value)) {
      return "a header holds a line break or is not a header";
    }
  }
  if (request.authorization && holdsLineBreak(request.authorization->view())) {
    return "the authorisation holds a line break";
  }
  return {};
}

// libcurl's text for a failure. libcurl may name the host and port, never the query or a header
// value; should that ever change, the fixed text for the code is given instead.
std::string failureText(const char* message, CURLcode code, const HttpRequest& request) {
  std::string text = message[0] != '\0' ? message : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  auto mentions = [&text](std::string_view part) { return !part.empty() && text.find(part) != text.npos; };
  bool leaks = false;
  if (auto q = request.url.find('?'); q != std::string::npos)
    leaks = mentions(std::string_view(request.url).substr(q + 1));
  for (const auto& header : request.headers) leaks = leaks || mentions(header.second);
  if (request.authorization) leaks = leaks || mentions(request.authorization->view());
  if (request.body) leaks = leaks || mentions(*request.body);
  return leaks || text.empty() ? std::string(curl_easy_strerror(code)) : text;
}

// What the callbacks of one exchange fill in.
struct Exchange {
  HttpResponse* response;
  std::size_t maxBodyBytes;
  std::size_t headerBytes = 0;
  bool tooLarge = false;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  std::string& body = exchange.response->body;
  if (n > exchange.maxBodyBytes - body.size()) {
    exchange.tooLarge = true;
    return 0;  // libcurl ends the exchange
  }
  try {
    body.append(data, n);
  } catch (...) {  // no exception may cross libcurl's C frames
    return 0;
  }
  return n;
}

std::size_t writeHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  exchange.headerBytes += n;
  if (exchange.headerBytes > kMaxHeaderBytes) {
    exchange.tooLarge = true;
    return 0;
  }
  try {
    std::string_view line(data, n);
    auto& headers = exchange.response->headers;
    // A status line starts the headers of a new answer (after "100 Continue", say).
    if (line.substr(0, 5) == "HTTP/") {
      headers.clear();
      return n;
    }
    auto colon = line.find(':');
    if (colon == line.npos) return n;
    std::string name = asciiLowercase(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
    headers.emplace_back(std::move(name), std::string(value));
  } catch (...) {
    return 0;
  }
  return n;
}

// The request's header lines for libcurl. libcurl frees the lines without clearing them, and one
// of them may be the authorisation, so each is wiped first.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* node = list_; node != nullptr; node = node->next)
      detail::wipeMemory(node->data, std::strlen(node->data));
    curl_slist_free_all(list_);
  }
  bool append(const char* line) {
    curl_slist* next = curl_slist_append(list_, line);
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

long clampedMilliseconds(std::chrono::milliseconds ms) {
  return static_cast<long>(std::max<std::int64_t>(1, ms.count()));
}

// When an exchange of `request` that starts now has ended at the latest.
WorkInFlight::TimePoint latestEnd(const HttpRequest& request) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(clampedMilliseconds(request.timeout));
}

}  // namespace

CurlTransport::CurlTransport(Options options) : options_(options) {
  options_.workers = std::max<std::size_t>(1, options_.workers);
  globalInit();
  try {
    workers_.reserve(options_.workers);
    for (std::size_t i = 0; i < options_.workers; ++i) workers_.emplace_back([this] {
      try {
        workerLoop();
      } catch (...) {
        // Nothing in the loop is expected to throw; should it, the thread ends instead of the process.
      }
    });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
    throw;
  }
}

CurlTransport::~CurlTransport() {
  std::deque<Job> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    left.swap(waiting_);
  }
  wake_.notify_all();
  for (auto& job : left) {
    finish(std::move(job.completion), HttpResponse{}, httpError(kHttpRefusedError, "transport shut down"),
           std::move(job.inFlight));
  }
  for (auto& worker : workers_) {
    // A completion that drops the last reference runs on the loop, not here; a worker never ends
    // its own transport, but joining itself would abort the process, so it is left to end.
    if (worker.get_id() == std::this_thread::get_id())
      worker.detach();
    else
      worker.join();
  }
}

void CurlTransport::perform(HttpRequest request, Completion completion) {
  WorkInFlight& work = options_.workInFlight != nullptr ? *options_.workInFlight : WorkInFlight::shared();
  std::shared_ptr<WorkInFlight::Piece> inFlight = work.begin(latestEnd(request));
  std::string refusal = refusalReason(request);
  if (refusal.empty()) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stopping_) {
      waiting_.push_back(Job{std::move(request), std::move(completion), std::move(inFlight)});
      lock.unlock();
      wake_.notify_one();
      return;
    }
    refusal = "transport shut down";
  }
  finish(std::move(completion), HttpResponse{}, httpError(kHttpRefusedError, refusal), std::move(inFlight));
}

void CurlTransport::finish(Completion completion, HttpResponse response, std::optional<Error> error,
                           std::shared_ptr<WorkInFlight::Piece> inFlight) {
  if (!completion) return;
  MainLoop& loop = options_.loop != nullptr ? *options_.loop : MainLoop::main();
  answersWaiting_->fetch_add(1);
  try {
    loop.post([completion = std::move(completion), response = std::move(response), error = std::move(error),
               inFlight = std::move(inFlight), waiting = answersWaiting_]() mutable {
      waiting->fetch_sub(1);
      completion(std::move(response), std::move(error));
      // The work counts as ended only once its answer has been delivered.
      inFlight.reset();
    });
  } catch (...) {
    // Only an allocation can fail here; a worker must not end the process over it.
    answersWaiting_->fetch_sub(1);
  }
}

std::size_t CurlTransport::answersWaiting() const { return answersWaiting_->load(); }

void CurlTransport::workerLoop() {
  std::unique_ptr<CURL, void (*)(CURL*)> handle(nullptr, curl_easy_cleanup);
  if (globalInit()) handle.reset(curl_easy_init());
  for (;;) {
    std::optional<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      job.emplace(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    // Its time-out runs from now, however long it waited for this worker.
    job->inFlight->setDeadline(latestEnd(job->request));
    HttpResponse response;
    std::optional<Error> error;
    try {
      run(handle.get(), job->request, options_.maxResponseBytes, response, error);
    } catch (...) {
      response = HttpResponse{};
      error = transportError("the exchange failed inside the client", CURLE_OUT_OF_MEMORY);
    }
    finish(std::move(job->completion), std::move(response), std::move(error), std::move(job->inFlight));
  }
}

void CurlTransport::run(void* handle, const HttpRequest& request, std::size_t maxResponseBytes, HttpResponse& response,
                        std::optional<Error>& error) {
  CURL* curl = static_cast<CURL*>(handle);
  if (curl == nullptr) {
    error = transportError("libcurl could not be initialised", CURLE_FAILED_INIT);
    return;
  }
  char message[CURL_ERROR_SIZE] = {};
  Exchange exchange{&response, maxResponseBytes};
  HeaderList headers;
  // The handle is reused for the worker's next exchange; it must not keep pointers into this frame.
  struct Reset {
    CURL* curl;
    ~Reset() { curl_easy_reset(curl); }
  } reset{curl};

  // Suppresses "Expect: 100-continue", which would hold a larger body back for a second.
  bool listed = headers.append("Expect:");
  std::string line;
  for (const auto& [name, value] : request.headers) {
    line.assign(name).append(": ").append(value);
    listed = listed && headers.append(line.c_str());
  }
  const bool sendsBody = request.body || request.method == "POST" || request.method == "PUT";
  // libcurl would label a body as a form; the body is the caller's to describe, or nobody's.
  if (sendsBody && std::none_of(request.headers.begin(), request.headers.end(),
                                [](const auto& header) { return equalsIgnoringAsciiCase(header.first, "content-type"); })) {
    listed = listed && headers.append("Content-Type:");
  }
  if (request.authorization) {
    SecretString authorization;
    authorization.reserve(request.authorization->size() + 16);
    authorization.append("Authorization: ").append(request.authorization->view());
    listed = listed && headers.append(authorization.c_str());
  }
  if (!listed) {
    error = transportError(curl_easy_strerror(CURLE_OUT_OF_MEMORY), CURLE_OUT_OF_MEMORY);
    return;
  }

  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_ERRORBUFFER, message);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, clampedMilliseconds(request.timeout));
  set(CURLOPT_CONNECTTIMEOUT_MS, clampedMilliseconds(request.connectTimeout));
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxResponseBytes));
  set(CURLOPT_WRITEFUNCTION, &writeBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
  set(CURLOPT_HEADERFUNCTION, &writeHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
  set(CURLOPT_HTTPHEADER, headers.get());
  if (sendsBody) {
    // libcurl reads the body from the request itself during the exchange, without copying it.
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    set(CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (code != CURLE_OK) {
    error = transportError(curl_easy_strerror(code), code);
    return;
  }

  code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  if (exchange.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    std::string().swap(response.body);
    error = transportError("response too large", code);
  } else if (code != CURLE_OK) {
    error = transportError(failureText(message, code, request), code);
  } else if (status < 200 || status > 299) {
    error = statusError(status);
  }
}

}  // namespace qv
