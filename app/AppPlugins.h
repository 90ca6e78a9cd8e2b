#pragma once
// The app's plug-in list.

namespace qv {

class PluginRegistry;

// Registers every plug-in class of the app in `registry`. main() calls it once, before start-up; tests
// that run the whole app call it too. Idempotent.
void registerAppPlugins(PluginRegistry& registry);

}  // namespace qv
