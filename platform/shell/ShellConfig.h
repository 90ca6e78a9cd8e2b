#pragma once
// The shell's configuration file ("config.json" in the bundle folder):
//
//   {
//     "startPage": "index.html",
//     "preferences": {"Debuggable": "false", ...},
//     "services": {
//       "Zelmora":       {"class": "Zelmora", "onload": true},
//       "StoragePlugin": {"class": "StoragePlugin"}
//     }
//   }
//
// Service names and preference keys are matched without regard to case. Services marked "onload" are
// created when the web-view controller loads, in file order; the others on their first call.

#include "platform/foundation/Value.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Bundle;

class ShellConfig {
 public:
  static constexpr const char* kFileName = "config.json";

  // An empty configuration: no preferences, no services, start page "index.html".
  ShellConfig();

  // Reads the configuration from its JSON form. Throws InvalidArgumentException naming the first entry
  // of the wrong kind.
  static ShellConfig fromJSON(const Value& json);
  // Reads `file`. Throws InvalidArgumentException when it is missing, is not JSON or has an entry of the
  // wrong kind (the text names the file and the problem).
  static ShellConfig fromFile(const std::filesystem::path& file);
  // The bundle's "config.json"; on any failure logs the reason and answers an empty configuration, so a
  // damaged file leaves every service unknown (status 2) rather than stopping the app.
  static ShellConfig fromBundle(const Bundle& bundle);

  const std::string& startPage() const { return startPage_; }
  // Lower-cased keys.
  const Value& preferences() const { return preferences_; }
  std::optional<Value> preference(const std::string& key) const;

  // The class registered for `serviceName`; nullopt when the configuration has no such service.
  std::optional<std::string> classNameForService(const std::string& serviceName) const;
  // The service names marked onload, in file order.
  const std::vector<std::string>& onloadServices() const { return onload_; }
  std::vector<std::string> serviceNames() const;

  // Adds or replaces a service (tests and hosts that assemble a shell by hand).
  void setService(const std::string& serviceName, const std::string& className, bool onload = false);
  void setPreference(const std::string& key, Value value);

  static std::string lowercased(std::string text);

 private:
  std::string startPage_ = "index.html";
  Value preferences_ = Value::object();
  Value services_ = Value::object();  // lower-cased service name -> {"name", "class"}
  std::vector<std::string> onload_;
};

}  // namespace qv
