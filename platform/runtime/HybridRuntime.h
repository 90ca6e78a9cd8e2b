#pragma once
// The hybrid runtime: splash screen, the one initialisation of the web resources, the main HTML page,
// the action channel and the device-event analytics switch.
//
// Initialisation checks, on the background queue, that the bundle's web-resource folder and its main
// HTML page exist, then hands exactly one result to the delegate on the main loop. The result is posted,
// so it always arrives after initializeWebResources() has returned, even when the check is instant.

#include "platform/runtime/ActionChannel.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

class BackgroundQueue;
class MainLoop;

// The runtime's result record.
struct RuntimeResult {
  int statusCode = 0;  // 0 on success
  std::string message;
};

// Receives the initialisation result, once, on the main loop.
class RuntimeInitializationDelegate {
 public:
  virtual ~RuntimeInitializationDelegate() = default;
  virtual void runtimeInitializationDidComplete(const RuntimeResult& result) = 0;
};

// Device events the analytics can listen to.
enum class DeviceEvent { Network, Lifecycle };

class DeviceEventAnalytics {
 public:
  static DeviceEventAnalytics& shared();
  // Turns listening for `event` on. Any thread.
  void addDeviceEventListener(DeviceEvent event);
  bool isListening(DeviceEvent event) const;
  void reset();

 private:
  std::atomic<bool> network_{false};
  std::atomic<bool> lifecycle_{false};
};

class HybridRuntime {
 public:
  // Status codes of a failed initialisation.
  static constexpr int kStatusWebResourcesMissing = 2;
  static constexpr int kStatusMainPageMissing = 3;

  struct Options {
    // Empty: the main bundle's folder. A relative folder is made absolute against the working folder
    // when the runtime is created.
    std::filesystem::path bundlePath;
    std::string webFolder = "www";
    std::string mainPage = "index.html";  // a file name in the web folder, or a URL with a scheme
    MainLoop* mainLoop = nullptr;         // null: MainLoop::main()
    BackgroundQueue* background = nullptr;  // null: BackgroundQueue::shared()
    ActionChannel* actionChannel = nullptr;  // null: ActionChannel::shared()
    DeviceEventAnalytics* analytics = nullptr;  // null: DeviceEventAnalytics::shared()
  };

  // The process's runtime over the main bundle.
  static HybridRuntime& shared();

  explicit HybridRuntime(Options options);
  // A result not delivered yet is dropped.
  ~HybridRuntime();
  HybridRuntime(const HybridRuntime&) = delete;
  HybridRuntime& operator=(const HybridRuntime&) = delete;

  // Shows the splash screen (a log line in this stand-in). Any thread.
  void showSplashScreen();
  bool isSplashScreenShown() const { return splashShown_.load(); }

  // Starts the one initialisation; `delegate` receives its result on the main loop and must stay alive
  // until then (or until this runtime is destroyed). A second call is logged and ignored: the first
  // initialisation's single result stands. Any thread.
  void initializeWebResources(RuntimeInitializationDelegate* delegate);

  // The main HTML page: a web address as it is, else the absolute path of the page inside the
  // web-resource folder (absolute even when the bundle was given relative). Meaningful after a
  // successful initialisation.
  std::string mainHtmlFilePath() const;
  std::filesystem::path webResourcesFolder() const;

  ActionChannel& actionChannel() const { return *channel_; }
  DeviceEventAnalytics& analytics() const { return *analytics_; }

 private:
  struct Pending;
  Options options_;
  std::filesystem::path bundle_;
  MainLoop& loop_;
  BackgroundQueue& background_;
  ActionChannel* channel_;
  DeviceEventAnalytics* analytics_;
  std::atomic<bool> splashShown_{false};
  std::atomic<bool> started_{false};
  std::shared_ptr<Pending> pending_;
};

}  // namespace qv
