/*
 * Sets up the bridge when the view loads, and afterwards hands out plug-in instances. Setters
 * store dependencies before loading. viewDidLoad fills each one still unset with a default, builds
 * the command delegate and queue from them, attaches the plug-ins already kept, starts the onload
 * services and loads the start page. Instances are created on demand through instanceForService
 * and kept in plugins_ by class name. They are attached to the delegate and web view only once
 * loaded_ is set, so instances made earlier are attached during viewDidLoad.
 */
#include "platform/shell/WebViewController.h"

#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MainLoop.h"
#include "platform/shell/Application.h"
#include "platform/shell/Plugin.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/RecordingWebView.h"

#include <exception>

namespace qv {

WebViewController::WebViewController()
    : registry_(&PluginRegistry::shared()), mainLoop_(nullptr), background_(nullptr) {
  launchView_.setAlpha(0.0);
}

WebViewController::~WebViewController() {
  // Background work may still use the plug-ins: let it finish before they go.
  if (commandDelegate_) commandDelegate_->shutDown();
  // Releases the queue, then the plug-ins, then the delegate, while the web view is still alive;
  // the web view goes last, with the remaining members.
  commandQueue_.reset();
  plugins_.clear();
  commandDelegate_.reset();
}

void WebViewController::setConfiguration(ShellConfig config) { configOverride_ = std::move(config); }

void WebViewController::setLoops(MainLoop& mainLoop, BackgroundQueue& background) {
  mainLoop_ = &mainLoop;
  background_ = &background;
}

void WebViewController::setWebView(std::unique_ptr<WebView> webView) { webView_ = std::move(webView); }

std::string WebViewController::startPageURL() const {
  const std::string& page = startPage_.empty() ? config_.startPage() : startPage_;
  if (page.find("://") != std::string::npos) return page;
  std::filesystem::path path(page);
  if (!path.is_absolute()) path = wwwFolder_ / path;
  return "file://" + path.lexically_normal().string();
}

ShellCommandDelegate& WebViewController::shellCommandDelegate() {
  // Throws until viewDidLoad has created the delegate, so calls made before loading raise an
  // exception instead of answering a null reference.
  if (!commandDelegate_) throw InternalInconsistencyException("the web-view controller has not loaded its view");
  return *commandDelegate_;
}

CommandQueue& WebViewController::commandQueue() {
  if (!commandQueue_) throw InternalInconsistencyException("the web-view controller has not loaded its view");
  return *commandQueue_;
}

std::unique_ptr<ShellCommandDelegate> WebViewController::makeCommandDelegate() {
  // Dereferences mainLoop_ and background_, so it must run after viewDidLoad has filled them. The
  // web view goes in as a raw pointer and stays owned by webView_.
  return std::make_unique<ShellCommandDelegate>(*this, webView_.get(), *mainLoop_, *background_);
}

std::unique_ptr<CommandQueue> WebViewController::makeCommandQueue() { return std::make_unique<CommandQueue>(*this); }

void WebViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // A second call does nothing, so the configuration, delegate, queue and plug-ins are set up only
  // once.
  if (loaded_) return;
  // A configuration given through setConfiguration wins. Otherwise fromBundle catches its own
  // failures and answers defaults.
  config_ = configOverride_ ? *configOverride_ : ShellConfig::fromBundle(Bundle::main());
  // The main bundle's folder is absolute, so file:// start pages resolve whatever the working folder.
  if (wwwFolder_.empty()) wwwFolder_ = Bundle::main().path() / "www";
  if (!mainLoop_) mainLoop_ = &MainLoop::main();
  if (!background_) background_ = &BackgroundQueue::shared();
  // The web view must exist before the delegate and the plug-ins are made, because both receive
  // its pointer.
  if (!webView_) {
    Application& application = application_ ? *application_ : Application::shared();
    if (ApplicationHost* host = application.host()) webView_ = host->makeWebView(*this);
    if (!webView_) webView_ = std::make_unique<RecordingWebView>();
  }
  // The delegate is created before any attach, which passes commandDelegate_.get(). loaded_ is set
  // before the onload loop, so instanceForService attaches each new instance at once.
  commandDelegate_ = makeCommandDelegate();
  commandQueue_ = makeCommandQueue();
  loaded_ = true;

  // Plug-ins installed by hand before the view loaded.
  for (auto& [className, plugin] : plugins_) attach(className, plugin);

  // Onload failures are only logged, and the page still loads. A service whose class was
  // registered by hand is found in plugins_ and is not attached a second time.
  for (const std::string& service : config_.onloadServices()) {
    std::shared_ptr<Plugin> plugin;
    std::string failure;
    if (instanceForService(service, &plugin, &failure) != Lookup::Found) {
      DeviceLog::write("Shell: onload service " + service + " not started: " + failure);
    }
  }
  // The page loads last, after every onload plug-in that could be created has been attached.
  webView_->loadRequest(startPageURL());
}

std::optional<std::filesystem::path> WebViewController::pathForResource(const std::string& resourcePath) const {
  std::filesystem::path relative(resourcePath);
  // Refuses, by its text alone, anything that could leave the web-resource folder: an empty,
  // absolute or rooted path, or any ".." component. Example: "img/a.png" gives <www>/img/a.png
  // when it exists, while "img/../a.png" is refused even though it stays inside.
  if (resourcePath.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  std::filesystem::path full = wwwFolder_ / relative;
  // The error_code overload keeps exists from throwing, and an error counts as not found.
  std::error_code ec;
  if (!std::filesystem::exists(full, ec)) return std::nullopt;
  return full;
}

std::shared_ptr<Plugin> WebViewController::getCommandInstance(const std::string& serviceName) {
  std::shared_ptr<Plugin> plugin;
  std::string failure;
  if (instanceForService(serviceName, &plugin, &failure) != Lookup::Found) {
    DeviceLog::write("Shell: " + failure);
    return nullptr;
  }
  return plugin;
}

WebViewController::Lookup WebViewController::instanceForService(const std::string& serviceName,
                                                                 std::shared_ptr<Plugin>* plugin,
                                                                 std::string* failure) {
  // The lookup is by service name, but instances are kept by class name, so two services naming
  // the same class share one instance.
  auto className = config_.classNameForService(serviceName);
  if (!className) {
    *failure = "Class not found: no service " + serviceName;
    return Lookup::UnknownService;
  }
  if (auto it = plugins_.find(*className); it != plugins_.end()) {
    *plugin = it->second;
    return Lookup::Found;
  }
  // Both missing cases report UnknownService; only a factory that throws or answers null gives
  // CreationFailed.
  if (!registry_->contains(*className)) {
    *failure = "Class not found: " + *className + " (service " + serviceName + ")";
    return Lookup::UnknownService;
  }
  try {
    std::shared_ptr<Plugin> created = registry_->create(*className);
    if (!created) throw InternalInconsistencyException("the factory answered no instance");
    // Stored before attaching. If attach throws, the catch below removes the entry again, so the
    // next call retries creation.
    plugins_[*className] = created;
    if (loaded_) attach(*className, created);
    *plugin = created;
    return Lookup::Found;
  } catch (const std::exception& e) {
    plugins_.erase(*className);
    *failure = "Cannot create " + *className + ": " + e.what();
    return Lookup::CreationFailed;
  }
}

void WebViewController::attach(const std::string& className, const std::shared_ptr<Plugin>& plugin) {
  // Passes the delegate and web view as raw pointers. Before viewDidLoad both would be null, which
  // is why every caller attaches only when loaded_ is set.
  plugin->attach(className, commandDelegate_.get(), this, webView_.get());
}

void WebViewController::registerPlugin(const std::string& className, std::shared_ptr<Plugin> plugin) {
  // Replaces any instance already kept for the class; the old one is only dropped from the map.
  plugins_[className] = plugin;
  if (loaded_) attach(className, plugin);
}

std::shared_ptr<Plugin> WebViewController::pluginForClass(const std::string& className) const {
  auto it = plugins_.find(className);
  return it == plugins_.end() ? nullptr : it->second;
}

}  // namespace qv
