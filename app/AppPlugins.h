#pragma once
// The app's plug-in list.

namespace qv {

class PluginRegistry;
struct AppEnvironment;

// Registers every plug-in class of the app in `registry`, each made on what it needs of `environment`
// (the factories keep copies of those parts). main() calls it once, before start-up; tests that run the
// whole app call it too, with an environment of their own. Calling it again replaces the registrations.
void registerAppPlugins(PluginRegistry& registry, const AppEnvironment& environment);

}  // namespace qv
