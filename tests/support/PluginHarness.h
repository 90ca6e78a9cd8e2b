#pragma once
// Test helper: drives plug-ins the way the web content does: a web-view controller with its own plug-in
// registry and configuration, a recording web view, calls by service and action, and waiting for the
// answers on the main loop.
//
//   PluginHarness shell;
//   shell.addPlugin<ZelPreferencesPlugin>("ZelPreferencesPlugin");
//   auto answers = shell.call("ZelPreferencesPlugin", "getValue", Value::array({{{"key", "k"}}}));
//   ASSERT_EQ(answers.size(), 1u);
//   EXPECT_EQ(answers[0].status(), CommandStatus::OK);
//
// Everything is called on the test's thread, which becomes the main thread. Destroying the harness
// waits for background work started through its command delegate.

#include "platform/shell/Plugin.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/RecordingWebView.h"
#include "platform/shell/ShellConfig.h"
#include "platform/shell/WebViewController.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

class PluginHarness {
 public:
  PluginHarness();
  ~PluginHarness();

  // Registers `className` with `factory` and maps the service `serviceName` (the class name when
  // empty) to it. Before the first call or load().
  void addPlugin(const std::string& className, PluginRegistry::Factory factory, const std::string& serviceName = "",
                 bool onload = false);
  template <class P>
  void addPlugin(const std::string& className, const std::string& serviceName = "", bool onload = false) {
    addPlugin(className, [] { return std::static_pointer_cast<Plugin>(std::make_shared<P>()); }, serviceName, onload);
  }
  void setPreference(const std::string& key, Value value);

  // Loads the controller (creating onload plug-ins) when it has not loaded yet, and answers it.
  WebViewController& load();

  // Sends a call with a fresh callback id and answers that id; answers arrive on the main loop.
  std::string send(const std::string& service, const std::string& action, Value arguments = Value::array());
  // Runs the main loop until `count` answers for `callbackId` have arrived or `timeoutSeconds` pass, then
  // answers every answer received for it so far.
  std::vector<PluginResult> waitFor(const std::string& callbackId, std::size_t count = 1, double timeoutSeconds = 10.0);
  // send() then waitFor().
  std::vector<PluginResult> call(const std::string& service, const std::string& action, Value arguments = Value::array(),
                                 std::size_t count = 1, double timeoutSeconds = 10.0);

  // The instance of `className` (created on first use).
  template <class P>
  std::shared_ptr<P> plugin(const std::string& className) {
    load();
    return std::dynamic_pointer_cast<P>(controller_->pluginForClass(className));
  }

  RecordingWebView& webView() { return *web_; }
  PluginRegistry& registry() { return registry_; }

 private:
  PluginRegistry registry_;
  ShellConfig config_;
  std::unique_ptr<WebViewController> controller_;
  RecordingWebView* web_ = nullptr;
  bool loaded_ = false;
  int nextCallback_ = 1;
};

}  // namespace qv::test
