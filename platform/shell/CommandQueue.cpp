/*
 * Dispatches one web-content call to its plug-in and guarantees a reply. The callback is opened
 * first. Lookup and action failures each answer with an error dictionary. Any exception the action
 * throws is caught, logged and answered with status Error. Only a normal return from the action
 * yields true, and the action sends its own success answer.
 */
#include "platform/shell/CommandQueue.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/shell/Plugin.h"
#include "platform/shell/ShellCommandDelegate.h"
#include "platform/shell/WebViewController.h"

#include <exception>

namespace qv {

CommandQueue::CommandQueue(WebViewController& controller) : controller_(controller) {}

bool CommandQueue::execute(const CommandRecord& command) {
  ShellCommandDelegate& delegate = controller_.shellCommandDelegate();
  const std::string& callbackId = command.callbackId();
  // The callback is opened before any failure path, because the delegate drops answers on callback
  // ids that no call opened; the error replies below rely on this.
  delegate.openCallback(callbackId);
  // Sends the error and yields false, so each failure branch can return it directly.
  auto fail = [&](CommandStatus status, const std::string& reason) {
    delegate.sendPluginResult(PluginResult::errorDictionary(status, reason), callbackId);
    return false;
  };

  std::shared_ptr<Plugin> plugin;
  std::string failure;
  switch (controller_.instanceForService(command.className(), &plugin, &failure)) {
    case WebViewController::Lookup::Found:
      break;
    case WebViewController::Lookup::UnknownService:
      DeviceLog::write("Shell: " + failure);
      return fail(CommandStatus::ClassNotFoundException, failure);
    case WebViewController::Lookup::CreationFailed:
      DeviceLog::write("Shell: " + failure);
      return fail(CommandStatus::InstantiationException, failure);
  }

  const std::string& action = command.methodName();
  if (!plugin->hasAction(action)) {
    std::string reason = "The service " + command.className() + " has no action " + action;
    DeviceLog::write("Shell: " + reason);
    return fail(CommandStatus::InvalidAction, reason);
  }

  // reason is filled by whichever handler catches. Exception is tried before std::exception, and
  // the catch-all covers thrown values of any other type.
  std::string reason;
  try {
    plugin->execute(action, command);
    return true;
  } catch (const Exception& e) {
    reason = e.reason();
    DeviceLog::write("Shell: " + e.name() + " in " + command.className() + "." + action + ": " + reason);
  } catch (const std::exception& e) {
    reason = e.what();
    DeviceLog::write("Shell: exception in " + command.className() + "." + action + ": " + reason);
  } catch (...) {
    reason = "unknown exception";
    DeviceLog::write("Shell: unknown exception in " + command.className() + "." + action);
  }
  return fail(CommandStatus::Error, reason);
}

}  // namespace qv
