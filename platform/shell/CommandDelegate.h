#pragma once
// What a plug-in may ask of the shell: answer a call, run work in the background, read the shell's
// preferences, find another plug-in, find a file of the web content.

#include "platform/foundation/Value.h"
#include "platform/shell/PluginResult.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class Plugin;

class CommandDelegate {
 public:
  virtual ~CommandDelegate() = default;

  // Answers the call whose callback id is `callbackId`. Any thread. Answers reach the web content on the
  // main thread in the order they were sent. An answer without keep-callback is the callback's last:
  // later answers on the same callback id (and answers on a callback id that no call opened) are
  // dropped and logged, never delivered.
  virtual void sendPluginResult(const PluginResult& result, const std::string& callbackId) = 0;

  // Runs `block` on the shell's background queue (a small pool: blocks may run concurrently and in any
  // order) and returns at once. An exception escaping the block is logged and swallowed. Any thread.
  virtual void runInBackground(std::function<void()> block) = 0;

  // The shell's preferences from its configuration file: a dictionary whose keys are lower-cased.
  virtual const Value& settings() const = 0;
  // The preference named `key`, matched without regard to case; nullopt when absent.
  virtual std::optional<Value> preference(const std::string& key) const;

  // The plug-in registered for the service `serviceName` (matched without regard to case), created and
  // initialised now when this is its first use; nullptr when the configuration names no such service,
  // its class is unknown, or creating it failed (logged). Main thread.
  virtual std::shared_ptr<Plugin> getCommandInstance(const std::string& serviceName) = 0;

  // The path of the web content's file `resourcePath` (relative to the web-resource folder); nullopt when
  // it does not exist or the path leaves that folder (absolute paths, ".." components). Any thread.
  virtual std::optional<std::filesystem::path> pathForResource(const std::string& resourcePath) const = 0;
};

}  // namespace qv
