#pragma once
// The plug-in classes the shell can create, by class name.
//
// Registration is explicit: the app's plug-in list (app/AppPlugins.cpp, registerAppPlugins()) names
// every plug-in class of the application, one line each:
//
//   registry.add<StoragePlugin>("StoragePlugin");
//
// and the app calls it once at start, before the shell creates anything. (Static registration objects
// in a static library are dropped by the linker unless something references them, so we do not rely on
// them.) A class with one instance for the whole app registers a factory that makes it once and then
// answers that one instance (the marketing bridge's registration does so).
//
// The configuration file then maps service names to these class names.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class Plugin;

class PluginRegistry {
 public:
  using Factory = std::function<std::shared_ptr<Plugin>()>;

  // The process-wide registry that the shell uses unless given another.
  static PluginRegistry& shared();

  // Registers `factory` under `className`, replacing an earlier registration of that name. Any thread.
  void add(const std::string& className, Factory factory);
  template <class P>
  void add(const std::string& className) {
    add(className, [] { return std::static_pointer_cast<Plugin>(std::make_shared<P>()); });
  }
  void remove(const std::string& className);

  bool contains(const std::string& className) const;
  std::vector<std::string> classNames() const;

  // A new instance of `className` (or the process-wide one its factory answers); nullptr when the class
  // is not registered. Exceptions thrown by the factory pass through. Any thread.
  std::shared_ptr<Plugin> create(const std::string& className) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Factory> factories_;
};

}  // namespace qv
