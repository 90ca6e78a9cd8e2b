#pragma once
// A web view that keeps every page load and answer it receives, for tests and for running a shell with
// no host attached. Reading is safe from any thread.

#include "platform/shell/WebView.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class MainLoop;

class RecordingWebView : public WebView {
 public:
  struct Delivery {
    std::string callbackId;
    PluginResult result;
  };

  void loadRequest(const std::string& url) override;
  void deliverResult(const std::string& callbackId, const PluginResult& result) override;

  std::vector<std::string> loadedURLs() const;
  // Every answer in delivery order.
  std::vector<Delivery> deliveries() const;
  // The answers for one callback, in delivery order.
  std::vector<PluginResult> resultsFor(const std::string& callbackId) const;
  std::size_t deliveryCount() const;

  // Runs `loop` until `count` answers for `callbackId` have arrived or `timeoutSeconds` of real time
  // pass; returns whether they arrived. Call on the loop's thread.
  bool waitForResults(MainLoop& loop, const std::string& callbackId, std::size_t count = 1,
                      double timeoutSeconds = 10.0) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> loads_;
  std::vector<Delivery> deliveries_;
};

}  // namespace qv
