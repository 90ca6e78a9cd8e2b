#pragma once
// The real transport: libcurl easy handles run by a fixed pool of worker threads.
//
// Safety rules, applied to every request whatever its caller asked:
//   - only http and https (both for the request and for any redirect, which is never followed: a
//     3xx answer is an answer, reported as a status error);
//   - TLS peer and host verification on;
//   - the body of an answer is read up to Options::maxResponseBytes; a longer one fails the request
//     (kHttpTransportError, "response too large") and nothing of it is given;
//   - curl_global_init runs once per process, before the first handle is made.
//
// Requests wait in a FIFO queue until one of Options::workers threads is free (at least one), so a
// caller that sends 500 requests at once makes no more threads and no more concurrent exchanges
// than that. Each worker keeps one easy handle, so a worker's connection to a server is reused.
//
// perform() refuses before queuing, with kHttpRefusedError, a method other than GET, POST, PUT and
// DELETE, a URL that is not http or https with a host, and a header name or value (authorisation
// included) holding a line break or a NUL, which would otherwise add header lines of its own.
// A time-out below 1 ms is taken as 1 ms (libcurl reads 0 as "no time-out"). Completions are posted to
// Options::loop (MainLoop::main() when null) in the order the exchanges end.
//
// Lifetime: the destructor stops taking requests, lets the exchanges in progress end (each within
// its time-out), answers every request still waiting with kHttpRefusedError ("transport shut
// down"), and joins the workers. Completions already posted still run on the loop; they must not
// refer to the transport.
//
// Answers waiting: answersWaiting() counts the completions posted to the loop that have not begun,
// so a completion can tell whether more answers are queued right behind it.
//
// Work in flight: every request counts in Options::workInFlight from perform() until its completion
// has run on the loop (or has been dropped), with its time-out as its latest end, counted from when a
// worker takes it up. So whoever ends the run can wait for the answers still to come, and no longer
// than their time-outs.
//
// Threads: perform() from any thread.

#include "platform/client/HttpTransport.h"
#include "platform/foundation/WorkInFlight.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

class MainLoop;

class CurlTransport final : public HttpTransport {
 public:
  struct Options {
    std::size_t workers = 4;
    std::size_t maxResponseBytes = 64u << 20;
    MainLoop* loop = nullptr;  // where completions run; null: MainLoop::main()
    WorkInFlight* workInFlight = nullptr;  // where requests count until answered; null: WorkInFlight::shared()
  };

  explicit CurlTransport(Options options);
  CurlTransport() : CurlTransport(Options{}) {}
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  void perform(HttpRequest request, Completion completion) override;
  // Answers posted to the loop whose completions have not begun (HttpTransport::answersWaiting).
  std::size_t answersWaiting() const override;

 private:
  struct Job {
    HttpRequest request;
    Completion completion;
    std::shared_ptr<WorkInFlight::Piece> inFlight;
  };
  void workerLoop();
  // Posts `completion` to the loop; `inFlight` ends once it has run there.
  void finish(Completion completion, HttpResponse response, std::optional<Error> error,
              std::shared_ptr<WorkInFlight::Piece> inFlight);
  // One exchange on `handle` (a worker's own libcurl easy handle, null when none could be made).
  static void run(void* handle, const HttpRequest& request, std::size_t maxResponseBytes, HttpResponse& response,
                  std::optional<Error>& error);

  Options options_;
  // Shared with the posted completions, which may run after the transport has gone.
  std::shared_ptr<std::atomic<std::size_t>> answersWaiting_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace qv
