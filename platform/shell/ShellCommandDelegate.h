#pragma once
// The shell's command delegate: answers reach the web view on the main loop in send order, background
// work goes to the process's background queue.
//
// A callback is open from the moment the command queue hands its call to a plug-in until an answer
// without keep-callback is sent on it. Answers on a callback that is not open are dropped and logged.
// Deciding this at send time, under one lock, makes "sent after the last answer" well defined even when
// several threads answer at once.

#include "platform/shell/CommandDelegate.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace qv {

class BackgroundQueue;
class MainLoop;
class WebView;
class WebViewController;

class ShellCommandDelegate : public CommandDelegate {
 public:
  // Serves `controller` (which must outlive it) and delivers to `webView` (may be null: answers are then
  // dropped) on `loop`.
  ShellCommandDelegate(WebViewController& controller, WebView* webView, MainLoop& loop,
                       BackgroundQueue& background);
  // Shuts down (see shutDown()).
  ~ShellCommandDelegate() override;

  void sendPluginResult(const PluginResult& result, const std::string& callbackId) override;
  void runInBackground(std::function<void()> block) override;
  const Value& settings() const override;
  std::shared_ptr<Plugin> getCommandInstance(const std::string& serviceName) override;
  std::optional<std::filesystem::path> pathForResource(const std::string& resourcePath) const override;

  // Opens `callbackId` for answers; the command queue calls it before running an action. Opening a
  // callback that is already open keeps it open. Any thread.
  void openCallback(const std::string& callbackId);
  bool isCallbackOpen(const std::string& callbackId) const;
  std::size_t openCallbackCount() const;

  // True when no background block started here is running and no answer is waiting for delivery.
  bool isIdle() const;

  // Stops delivery (answers sent later are dropped) and waits until the background blocks started
  // through this delegate have finished. Must not be called from such a block. Idempotent.
  void shutDown();

 private:
  struct Delivery;

  WebViewController& controller_;
  MainLoop& loop_;
  BackgroundQueue& background_;
  std::shared_ptr<Delivery> delivery_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::set<std::string> open_;
  std::size_t running_ = 0;
  bool shutDown_ = false;
};

}  // namespace qv
