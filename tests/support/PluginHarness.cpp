/*
 * Drives a web-view controller in tests: addPlugin and setPreference fill the registry and
 * configuration, load passes the configuration over once, and send, waitFor and call push command
 * records through its queue and read answers from the recording web view.
 */
#include "tests/support/PluginHarness.h"

#include "platform/foundation/MainLoop.h"

namespace qv::test {

PluginHarness::PluginHarness() : controller_(std::make_unique<WebViewController>()) {
  auto web = std::make_unique<RecordingWebView>();
  // Keep a raw pointer before ownership moves into the controller; it lives as long as
  // controller_.
  web_ = web.get();
  controller_->setWebView(std::move(web));
  controller_->setPluginRegistry(registry_);
}

PluginHarness::~PluginHarness() {
  // Destroy the controller first, then run tasks already pending on the main loop.
  controller_.reset();
  MainLoop::main().runPending();
}

void PluginHarness::addPlugin(const std::string& className, PluginRegistry::Factory factory,
                              const std::string& serviceName, bool onload) {
  registry_.add(className, std::move(factory));
  config_.setService(serviceName.empty() ? className : serviceName, className, onload);
}

void PluginHarness::setPreference(const std::string& key, Value value) { config_.setPreference(key, std::move(value)); }

WebViewController& PluginHarness::load() {
  // Only the first load passes config_ on, so later addPlugin or setPreference calls are not
  // passed on by load.
  if (!loaded_) {
    loaded_ = true;
    controller_->setConfiguration(config_);
    controller_->view();
  }
  return *controller_;
}

std::string PluginHarness::send(const std::string& service, const std::string& action, Value arguments) {
  // Ids run harness-1, harness-2 and so on.
  std::string id = "harness-" + std::to_string(nextCallback_++);
  load().commandQueue().execute(CommandRecord(id, service, action, std::move(arguments)));
  return id;
}

std::vector<PluginResult> PluginHarness::waitFor(const std::string& callbackId, std::size_t count, double timeoutSeconds) {
  web_->waitForResults(MainLoop::main(), callbackId, count, timeoutSeconds);
  // After a time-out this may hold fewer than count answers.
  return web_->resultsFor(callbackId);
}

std::vector<PluginResult> PluginHarness::call(const std::string& service, const std::string& action, Value arguments,
                                              std::size_t count, double timeoutSeconds) {
  return waitFor(send(service, action, std::move(arguments)), count, timeoutSeconds);
}

}  // namespace qv::test
