#include "platform/shell/ShellCommandDelegate.h"

#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "platform/shell/WebView.h"
#include "platform/shell/WebViewController.h"

#include <exception>

namespace qv {

// Shared with the blocks posted to the main loop, so a block that runs after the delegate is gone finds
// the web view detached instead of a dangling pointer.
struct ShellCommandDelegate::Delivery {
  std::mutex mutex;
  WebView* webView = nullptr;
  std::size_t pending = 0;
};

ShellCommandDelegate::ShellCommandDelegate(WebViewController& controller, WebView* webView, MainLoop& loop,
                                           BackgroundQueue& background)
    : controller_(controller), loop_(loop), background_(background), delivery_(std::make_shared<Delivery>()) {
  delivery_->webView = webView;
}

ShellCommandDelegate::~ShellCommandDelegate() { shutDown(); }

void ShellCommandDelegate::openCallback(const std::string& callbackId) {
  std::lock_guard lock(mutex_);
  open_.insert(callbackId);
}

bool ShellCommandDelegate::isCallbackOpen(const std::string& callbackId) const {
  std::lock_guard lock(mutex_);
  return open_.count(callbackId) != 0;
}

std::size_t ShellCommandDelegate::openCallbackCount() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

void ShellCommandDelegate::sendPluginResult(const PluginResult& result, const std::string& callbackId) {
  std::lock_guard lock(mutex_);
  if (shutDown_) {
    DeviceLog::write("Shell: dropped an answer for callback " + callbackId + ": the shell has shut down");
    return;
  }
  if (open_.count(callbackId) == 0) {
    DeviceLog::write("Shell: dropped an answer (status " + std::to_string(result.statusCode()) +
                     ") for callback " + callbackId + ": the callback has ended or was never opened");
    return;
  }
  if (!result.keepCallback()) open_.erase(callbackId);
  {
    std::lock_guard deliveryLock(delivery_->mutex);
    ++delivery_->pending;
  }
  // Posting while holding mutex_ makes the loop's order the order in which answers were accepted.
  loop_.post([delivery = delivery_, result, callbackId] {
    // The count must drop however the delivery ends: a web view that throws would otherwise leave the
    // delegate busy for good, and the host waiting for it at shut-down.
    struct Delivered {
      Delivery& delivery;
      ~Delivered() {
        std::lock_guard deliveryLock(delivery.mutex);
        --delivery.pending;
      }
    } delivered{*delivery};
    WebView* webView;
    {
      std::lock_guard deliveryLock(delivery->mutex);
      webView = delivery->webView;
    }
    if (webView) webView->deliverResult(callbackId, result);
  });
}

void ShellCommandDelegate::runInBackground(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    if (shutDown_) {
      DeviceLog::write("Shell: background work refused: the shell has shut down");
      return;
    }
    ++running_;
  }
  background_.async([this, block = std::move(block)]() mutable {
    try {
      block();
    } catch (const std::exception& e) {
      DeviceLog::write(std::string("Shell: exception in background work: ") + e.what());
    } catch (...) {
      DeviceLog::write("Shell: unknown exception in background work");
    }
    // What the block holds goes before the work counts as finished: a plug-in's queue it kept alive
    // must not be torn down on this thread after the shell (or the process) has moved on.
    block = nullptr;
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  });
}

const Value& ShellCommandDelegate::settings() const { return controller_.settings(); }

std::shared_ptr<Plugin> ShellCommandDelegate::getCommandInstance(const std::string& serviceName) {
  return controller_.getCommandInstance(serviceName);
}

std::optional<std::filesystem::path> ShellCommandDelegate::pathForResource(const std::string& resourcePath) const {
  return controller_.pathForResource(resourcePath);
}

bool ShellCommandDelegate::isIdle() const {
  {
    std::lock_guard lock(mutex_);
    if (running_ != 0) return false;
  }
  std::lock_guard deliveryLock(delivery_->mutex);
  return delivery_->pending == 0;
}

void ShellCommandDelegate::shutDown() {
  std::unique_lock lock(mutex_);
  shutDown_ = true;
  idle_.wait(lock, [this] { return running_ == 0; });
  std::lock_guard deliveryLock(delivery_->mutex);
  delivery_->webView = nullptr;
}

}  // namespace qv
