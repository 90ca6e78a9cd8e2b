#pragma once
// The base of every plug-in: a native service that the web content calls by service name and action.
//
// The shell creates one instance per plug-in class, on the first call to one of its services or at
// start for services marked onload, and keeps it for the life of the process (of its web-view
// controller). After setting the plug-in's command delegate, view controller and web view it calls
// pluginInitialize() once, on the main thread. Actions are member functions taking the command record;
// a subclass lists them in its constructor:
//
//   class EchoPlugin : public Plugin {
//    public:
//     EchoPlugin() { addAction("echo", &EchoPlugin::echo); }
//     void echo(const CommandRecord& command) {
//       commandDelegate()->sendPluginResult(PluginResult::ok(command.argumentAtIndex(0)),
//                                           command.callbackId());
//     }
//   };
//
// The shell calls actions on the main thread. An exception escaping an action is logged and answered
// with status 9 and {"error": reason}; plug-ins that owe a different answer catch their own.

#include "platform/shell/CommandRecord.h"
#include "platform/shell/CommandDelegate.h"
#include "platform/shell/PluginResult.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qv {

class WebView;
class WebViewController;

class Plugin {
 public:
  using Action = std::function<void(const CommandRecord&)>;

  Plugin() = default;
  virtual ~Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The shell's one-time set-up call, after the command delegate, view controller and web view are set.
  // Subclasses that override it call the base first. Main thread.
  virtual void pluginInitialize() {}

  // The shell's command delegate; null until the shell has attached the plug-in.
  CommandDelegate* commandDelegate() const { return commandDelegate_; }
  WebViewController* viewController() const { return viewController_; }
  WebView* webView() const { return webView_; }
  // The class name the plug-in was registered under (empty until attached).
  const std::string& className() const { return className_; }

  bool hasAction(const std::string& action) const { return actions_.count(action) != 0; }
  std::vector<std::string> actionNames() const;
  // Runs the action named `action` with `command`. Throws InvalidArgumentException when the plug-in has
  // no such action; anything the action throws passes through. Main thread.
  void execute(const std::string& action, const CommandRecord& command);

  // Attaches the plug-in to a shell: sets the three references and, the first time only, runs
  // pluginInitialize(). A process-wide plug-in (one instance for every creation) may be attached again by
  // a later shell; it is initialised once. Called by the shell; tests that drive a plug-in by hand call
  // it too. Main thread.
  void attach(const std::string& className, CommandDelegate* commandDelegate,
              WebViewController* viewController, WebView* webView);
  bool isInitialized() const { return initialized_; }

 protected:
  template <class P>
  void addAction(const std::string& name, void (P::*method)(const CommandRecord&)) {
    P* self = static_cast<P*>(this);
    actions_[name] = [self, method](const CommandRecord& command) { (self->*method)(command); };
  }
  void addAction(const std::string& name, Action action) { actions_[name] = std::move(action); }

  // Answers `command` once with what `work` returns; when `work` throws, with status 8 (JSON error) and
  // {"error": reason} instead ("Unknown error" for an exception that is not a std::exception). For the
  // plug-ins whose web content reads failures that way.
  void answerGuarded(const CommandRecord& command, const std::function<PluginResult()>& work);

 private:
  std::map<std::string, Action> actions_;
  CommandDelegate* commandDelegate_ = nullptr;
  WebViewController* viewController_ = nullptr;
  WebView* webView_ = nullptr;
  std::string className_;
  bool initialized_ = false;
};

}  // namespace qv
