/*
 * Appends each load and delivery to vectors under one mutex. Every reader takes the same lock and
 * gets a copy, so a test can read while answers still arrive.
 */
#include "platform/shell/RecordingWebView.h"

#include "platform/foundation/MainLoop.h"

namespace qv {

void RecordingWebView::loadRequest(const std::string& url) {
  std::lock_guard lock(mutex_);
  loads_.push_back(url);
}

void RecordingWebView::deliverResult(const std::string& callbackId, const PluginResult& result) {
  std::lock_guard lock(mutex_);
  deliveries_.push_back({callbackId, result});
}

std::vector<std::string> RecordingWebView::loadedURLs() const {
  std::lock_guard lock(mutex_);
  // Returning a copy lets the caller use the list after the lock is released.
  return loads_;
}

std::vector<RecordingWebView::Delivery> RecordingWebView::deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

// Scans every delivery and keeps those for this callback id, in the order they arrived.
std::vector<PluginResult> RecordingWebView::resultsFor(const std::string& callbackId) const {
  std::lock_guard lock(mutex_);
  std::vector<PluginResult> results;
  for (const auto& d : deliveries_) {
    if (d.callbackId == callbackId) results.push_back(d.result);
  }
  return results;
}

std::size_t RecordingWebView::deliveryCount() const {
  std::lock_guard lock(mutex_);
  return deliveries_.size();
}

bool RecordingWebView::waitForResults(MainLoop& loop, const std::string& callbackId, std::size_t count,
                                      double timeoutSeconds) const {
  // runUntil re-checks the predicate. Each check takes the lock only for the length of resultsFor,
  // so deliveries that the loop runs in the meantime are not blocked. The count includes answers
  // that arrived before the call.
  return loop.runUntil([&] { return resultsFor(callbackId).size() >= count; }, timeoutSeconds);
}

}  // namespace qv
