/*
 * Dispatches actions by name through the actions_ map that subclasses fill. It attaches the
 * plug-in to a shell and runs initialisation once. It also turns an action's exceptions into an
 * answer.
 */
#include "platform/shell/Plugin.h"

#include "platform/foundation/Error.h"

#include <exception>

namespace qv {

std::vector<std::string> Plugin::actionNames() const {
  std::vector<std::string> names;
  names.reserve(actions_.size());
  // The names come out in std::map order, sorted by string comparison.
  for (const auto& entry : actions_) names.push_back(entry.first);
  return names;
}

void Plugin::execute(const std::string& action, const CommandRecord& command) {
  auto it = actions_.find(action);
  if (it == actions_.end()) {
    throw InvalidArgumentException("the plug-in " + className_ + " has no action " + action);
  }
  it->second(command);
}

void Plugin::attach(const std::string& className, CommandDelegate* commandDelegate,
                    WebViewController* viewController, WebView* webView) {
  // The references are set before pluginInitialize so that initialisation can use them. A later
  // attach replaces them without initialising again.
  className_ = className;
  commandDelegate_ = commandDelegate;
  viewController_ = viewController;
  webView_ = webView;
  if (!initialized_) {
    initialized_ = true;
    pluginInitialize();
  }
}

void Plugin::answerGuarded(const CommandRecord& command, const std::function<PluginResult()>& work) {
  // A default PluginResult has status 0. Each path below replaces it before anything is sent.
  PluginResult result;
  try {
    result = work();
  } catch (const std::exception& e) {
    result = PluginResult::errorDictionary(CommandStatus::JSONException, e.what());
  } catch (...) {
    result = PluginResult::errorDictionary(CommandStatus::JSONException, "Unknown error");
  }
  // This relies on commandDelegate() having been set by attach. Exactly one answer is sent,
  // whichever path was taken.
  commandDelegate()->sendPluginResult(result, command.callbackId());
}

}  // namespace qv
