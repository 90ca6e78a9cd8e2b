#pragma once
// The web-view controller: hosts the web content and owns everything the bridge needs — the
// configuration, the web view, the command delegate, the command queue and the plug-in instances.
//
// Loading its view (viewDidLoad) reads the configuration (unless one was set), asks the application's
// host for a web view (a RecordingWebView when there is no host and none was set), creates the command
// delegate and queue, creates the onload plug-ins in configuration order and loads the start page.
// Plug-ins live until the controller is destroyed; destroying it first waits for the background work
// started through its command delegate. Main thread throughout.

#include "platform/shell/CommandQueue.h"
#include "platform/shell/ShellCommandDelegate.h"
#include "platform/shell/ShellConfig.h"
#include "platform/shell/View.h"
#include "platform/shell/WebView.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class Application;
class BackgroundQueue;
class MainLoop;
class Plugin;
class PluginRegistry;

class WebViewController : public ViewController {
 public:
  WebViewController();
  ~WebViewController() override;

  // Set-up before the view loads; each has a default (bundle configuration, shared registry, main loop,
  // shared background queue, "<bundle>/www", the host's web view).
  void setConfiguration(ShellConfig config);
  void setPluginRegistry(PluginRegistry& registry) { registry_ = &registry; }
  void setLoops(MainLoop& mainLoop, BackgroundQueue& background);
  void setWwwFolder(std::filesystem::path folder) { wwwFolder_ = std::move(folder); }
  // The application whose host provides the web view (Application::shared() when not set).
  void setApplication(Application& application) { application_ = &application; }
  // Installs the web view (before the view loads). The controller owns it.
  void setWebView(std::unique_ptr<WebView> webView);

  // The page loaded at start: a file name inside the web-resource folder, an absolute file path, or a
  // URL with a scheme (taken as it is). Defaults to the configuration's "startPage".
  const std::string& startPage() const { return startPage_; }
  void setStartPage(std::string startPage) { startPage_ = std::move(startPage); }
  // The URL the start page resolves to.
  std::string startPageURL() const;

  // The launch-screen view shown over the web content while it loads.
  View& launchView() { return launchView_; }

  void viewDidLoad() override;

  // Valid once the view has loaded.
  WebView* webView() const { return webView_.get(); }
  CommandDelegate& commandDelegate() { return shellCommandDelegate(); }
  ShellCommandDelegate& shellCommandDelegate();
  CommandQueue& commandQueue();

  const ShellConfig& configuration() const { return config_; }
  const Value& settings() const { return config_.preferences(); }
  const std::filesystem::path& wwwFolder() const { return wwwFolder_; }
  std::optional<std::filesystem::path> pathForResource(const std::string& resourcePath) const;

  // The plug-in for a service, created and initialised on first use; nullptr when unknown or when
  // creation failed (logged).
  std::shared_ptr<Plugin> getCommandInstance(const std::string& serviceName);

  enum class Lookup { Found, UnknownService, CreationFailed };
  // getCommandInstance() that says why it found nothing (`*failure` gets the text).
  Lookup instanceForService(const std::string& serviceName, std::shared_ptr<Plugin>* plugin,
                            std::string* failure);

  // Installs a plug-in instance for `className` as if the shell had created it (attaching and
  // initialising it now when the view has loaded, else when it loads).
  void registerPlugin(const std::string& className, std::shared_ptr<Plugin> plugin);
  // The instance of `className` when one exists.
  std::shared_ptr<Plugin> pluginForClass(const std::string& className) const;

 protected:
  // Factories for subclasses that bring their own delegate or queue.
  virtual std::unique_ptr<ShellCommandDelegate> makeCommandDelegate();
  virtual std::unique_ptr<CommandQueue> makeCommandQueue();

 private:
  void attach(const std::string& className, const std::shared_ptr<Plugin>& plugin);

  std::optional<ShellConfig> configOverride_;
  ShellConfig config_;
  PluginRegistry* registry_;
  Application* application_ = nullptr;
  MainLoop* mainLoop_;
  BackgroundQueue* background_;
  std::filesystem::path wwwFolder_;
  std::string startPage_;
  View launchView_;
  std::unique_ptr<WebView> webView_;
  std::unique_ptr<ShellCommandDelegate> commandDelegate_;
  std::unique_ptr<CommandQueue> commandQueue_;
  std::map<std::string, std::shared_ptr<Plugin>> plugins_;  // by class name
  bool loaded_ = false;
};

}  // namespace qv
