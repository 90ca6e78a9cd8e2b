/*
 * A registry of factories keyed by class name, guarded by one mutex. add replaces any earlier
 * entry. create copies the factory out under the lock and calls it after releasing the lock.
 */
#include "platform/shell/PluginRegistry.h"

#include "platform/shell/Plugin.h"

namespace qv {

PluginRegistry& PluginRegistry::shared() {
  // The registry is allocated once and never destroyed, so it stays usable during static
  // destruction at exit.
  static PluginRegistry* registry = new PluginRegistry();
  return *registry;
}

void PluginRegistry::add(const std::string& className, Factory factory) {
  std::lock_guard lock(mutex_);
  factories_[className] = std::move(factory);
}

void PluginRegistry::remove(const std::string& className) {
  std::lock_guard lock(mutex_);
  factories_.erase(className);
}

bool PluginRegistry::contains(const std::string& className) const {
  std::lock_guard lock(mutex_);
  return factories_.count(className) != 0;
}

std::vector<std::string> PluginRegistry::classNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  // The names come out sorted, in std::map order.
  for (const auto& entry : factories_) names.push_back(entry.first);
  return names;
}

std::shared_ptr<Plugin> PluginRegistry::create(const std::string& className) const {
  Factory factory;
  {
    std::lock_guard lock(mutex_);
    auto it = factories_.find(className);
    if (it == factories_.end()) return nullptr;
    // The factory is called outside the lock. A factory that itself uses the registry therefore
    // does not deadlock on the non-recursive mutex, and a concurrent remove cannot destroy the
    // factory while it runs.
    factory = it->second;
  }
  return factory();
}

}  // namespace qv
