/*
 * Holds the device-event analytics switches and the hybrid runtime, which takes its bundle folder,
 * main loop, background queue, action channel and analytics from Options, or from the shared
 * defaults when they are not given. initializeWebResources() runs only once. It stores the
 * delegate in a Pending record that the runtime shares with its queued work, checks the files on
 * the background queue, then posts the result to the main loop. That delivery takes and clears the
 * delegate under the record's mutex, so the delegate is called at most once, and after the
 * runtime's destructor has cleared it, not at all.
 */
#include "platform/runtime/HybridRuntime.h"

#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"

namespace qv {

DeviceEventAnalytics& DeviceEventAnalytics::shared() {
  // Allocated once and never deleted, so the reference stays valid until the process exits.
  static DeviceEventAnalytics* analytics = new DeviceEventAnalytics();
  return *analytics;
}

void DeviceEventAnalytics::addDeviceEventListener(DeviceEvent event) {
  (event == DeviceEvent::Network ? network_ : lifecycle_).store(true);
}

bool DeviceEventAnalytics::isListening(DeviceEvent event) const {
  return (event == DeviceEvent::Network ? network_ : lifecycle_).load();
}

void DeviceEventAnalytics::reset() {
  network_.store(false);
  lifecycle_.store(false);
}

// Shared with the background check and the posted delivery; the runtime's destructor detaches the
// delegate so a late delivery finds nobody to call.
struct HybridRuntime::Pending {
  std::mutex mutex;
  RuntimeInitializationDelegate* delegate = nullptr;
};

namespace {
bool isWebAddress(const std::string& page) { return page.find("://") != std::string::npos; }
}  // namespace

HybridRuntime& HybridRuntime::shared() {
  static HybridRuntime* runtime = new HybridRuntime(Options{});
  return *runtime;
}

HybridRuntime::HybridRuntime(Options options)
    : options_(std::move(options)),
      // The start page becomes a file:// address, which has no working folder to be relative to: a
      // relative bundle folder is taken against the working folder now, once, as the main bundle's is.
      bundle_(options_.bundlePath.empty() ? Bundle::main().path() : Bundle::absoluteFolder(options_.bundlePath)),
      loop_(options_.mainLoop ? *options_.mainLoop : MainLoop::main()),
      background_(options_.background ? *options_.background : BackgroundQueue::shared()),
      channel_(options_.actionChannel ? options_.actionChannel : &ActionChannel::shared()),
      analytics_(options_.analytics ? options_.analytics : &DeviceEventAnalytics::shared()),
      pending_(std::make_shared<Pending>()) {}

HybridRuntime::~HybridRuntime() {
  std::lock_guard lock(pending_->mutex);
  // A delivery still queued on the main loop then finds no delegate and calls nothing.
  pending_->delegate = nullptr;
}

void HybridRuntime::showSplashScreen() {
  splashShown_.store(true);
  DeviceLog::write("HybridRuntime: splash screen shown");
}

std::filesystem::path HybridRuntime::webResourcesFolder() const { return bundle_ / options_.webFolder; }

std::string HybridRuntime::mainHtmlFilePath() const {
  if (isWebAddress(options_.mainPage)) return options_.mainPage;
  return (webResourcesFolder() / options_.mainPage).string();
}

void HybridRuntime::initializeWebResources(RuntimeInitializationDelegate* delegate) {
  // exchange() lets exactly one caller through, even when several threads call at once.
  if (started_.exchange(true)) {
    DeviceLog::write("HybridRuntime: web resources are already initialising; the second request is ignored");
    return;
  }
  {
    std::lock_guard lock(pending_->mutex);
    pending_->delegate = delegate;
  }
  // The Pending record is captured by shared pointer, so it outlives the runtime; the folder and
  // the page are copied.
  background_.async([pending = pending_, folder = webResourcesFolder(), page = options_.mainPage,
                     &loop = loop_] {
    RuntimeResult result;
    std::error_code ec;
    // The error_code overloads report false instead of throwing, so an unreadable folder counts as
    // missing.
    if (!std::filesystem::is_directory(folder, ec)) {
      result = {kStatusWebResourcesMissing, "The web resources folder is missing: " + folder.string()};
    } else if (!isWebAddress(page) && !std::filesystem::is_regular_file(folder / page, ec)) {
      result = {kStatusMainPageMissing, "The main HTML page is missing: " + (folder / page).string()};
    }
    loop.post([pending, result] {
      RuntimeInitializationDelegate* target;
      {
        std::lock_guard lock(pending->mutex);
        target = pending->delegate;
        // Clearing the delegate while holding the lock makes this the only delivery.
        pending->delegate = nullptr;
      }
      if (target) target->runtimeInitializationDidComplete(result);
    });
  });
}

}  // namespace qv
