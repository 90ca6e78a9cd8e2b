/*
 * Builds the shell's configuration from JSON, from a file or from the main bundle, and answers
 * lookups on it. fromFile reads and parses the text and hands it to fromJSON, which checks each
 * entry and stores it through setPreference and setService. fromBundle wraps fromFile and falls
 * back to a default configuration. Preferences and services are stored under lower-cased keys, and
 * every lookup lower-cases its argument the same way, so names match whatever their case.
 */
#include "platform/shell/ShellConfig.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Codec.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace qv {

ShellConfig::ShellConfig() = default;

std::string ShellConfig::lowercased(std::string text) { return asciiLowercase(text); }

ShellConfig ShellConfig::fromJSON(const Value& json) {
  if (!json.is_object()) throw InvalidArgumentException("the shell configuration must be a JSON object");
  ShellConfig config;
  // startPage is optional: when absent, the default from the member initialiser stays. When
  // present it must be a non-empty string, so "" is rejected rather than clearing it.
  if (auto it = json.find("startPage"); it != json.end()) {
    if (!it->is_string() || it->get<std::string>().empty()) {
      throw InvalidArgumentException("\"startPage\" must be a non-empty text");
    }
    config.startPage_ = it->get<std::string>();
  }
  if (auto it = json.find("preferences"); it != json.end()) {
    if (!it->is_object()) throw InvalidArgumentException("\"preferences\" must be a dictionary");
    // Keys that differ only in case land on the same lower-cased key, so the one iterated later
    // replaces the earlier one.
    for (const auto& [key, value] : it->items()) config.setPreference(key, value);
  }
  if (auto it = json.find("services"); it != json.end()) {
    if (!it->is_object()) throw InvalidArgumentException("\"services\" must be a dictionary");
    for (const auto& [name, entry] : it->items()) {
      if (name.empty()) throw InvalidArgumentException("a service name must not be empty");
      std::string className;
      bool onload = false;
      // A service is either a plain class name, as in "Zelmora": "Zelmora", or an object with a
      // string "class" and an optional boolean "onload". The short form is never onload, and an
      // object whose "class" is missing or not a string falls to the error below.
      if (entry.is_string()) {
        className = entry.get<std::string>();
      } else if (entry.is_object() && entry.contains("class") && entry["class"].is_string()) {
        className = entry["class"].get<std::string>();
        if (auto o = entry.find("onload"); o != entry.end()) {
          if (!o->is_boolean()) {
            throw InvalidArgumentException("\"onload\" of the service " + name + " must be a boolean");
          }
          onload = o->get<bool>();
        }
      } else {
        throw InvalidArgumentException("the service " + name + " needs a \"class\" text");
      }
      // Checked after both forms, so "" and {"class": ""} are rejected alike.
      if (className.empty()) throw InvalidArgumentException("the service " + name + " has an empty class");
      // setService replaces any earlier entry whose name lower-cases the same, so {"Foo": ...,
      // "foo": ...} keeps only the one iterated last.
      config.setService(name, className, onload);
    }
  }
  return config;
}

ShellConfig ShellConfig::fromFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InvalidArgumentException("cannot read the shell configuration " + file.string());
  std::stringstream text;
  // Reads the whole stream into memory before parsing; an unopenable file was already reported by
  // the stream check above.
  text << in.rdbuf();
  Value json;
  if (!parseJSON(text.str(), &json)) {
    throw InvalidArgumentException("the shell configuration " + file.string() + " is not valid JSON");
  }
  try {
    return fromJSON(json);
  } catch (const InvalidArgumentException& e) {
    throw InvalidArgumentException("the shell configuration " + file.string() + ": " + e.reason());
  }
}

ShellConfig ShellConfig::fromBundle(const Bundle& bundle) {
  try {
    return fromFile(bundle.path() / kFileName);
  } catch (const Exception& e) {
    DeviceLog::write("Shell: " + e.reason() + "; starting without services");
    return ShellConfig();
  }
}

std::optional<Value> ShellConfig::preference(const std::string& key) const {
  auto it = preferences_.find(lowercased(key));
  if (it == preferences_.end()) return std::nullopt;
  // Answers a copy of the stored value, not a reference into preferences_.
  return *it;
}

std::optional<std::string> ShellConfig::classNameForService(const std::string& serviceName) const {
  auto it = services_.find(lowercased(serviceName));
  if (it == services_.end()) return std::nullopt;
  // Entries are written only by setService, which always stores a string "class", so this get
  // always meets a string.
  return (*it)["class"].get<std::string>();
}

std::vector<std::string> ShellConfig::serviceNames() const {
  std::vector<std::string> names;
  // Returns the names as first spelled (the "name" field), not the lower-cased keys, in the
  // iteration order of services_.
  for (const auto& [key, entry] : services_.items()) names.push_back(entry["name"].get<std::string>());
  return names;
}

void ShellConfig::setService(const std::string& serviceName, const std::string& className, bool onload) {
  // All bookkeeping goes by the lower-cased key. The services_ entry is overwritten, and any
  // onload_ entry with the same lower-cased name is removed before the new one is appended.
  // Example: setService("Foo", "A", true) then setService("foo", "B", false) leaves one service
  // under "foo" with class B and an empty onload_.
  std::string key = lowercased(serviceName);
  services_[key] = Value{{"name", serviceName}, {"class", className}};
  auto known = std::find_if(onload_.begin(), onload_.end(),
                            [&](const std::string& s) { return lowercased(s) == key; });
  // Every call removes the old match before adding, so at most one match exists and erasing the
  // first is enough.
  if (known != onload_.end()) onload_.erase(known);
  // Re-registering an onload service moves it to the end, so onload_ follows the order of the
  // latest setService calls.
  if (onload) onload_.push_back(serviceName);
}

void ShellConfig::setPreference(const std::string& key, Value value) {
  preferences_[lowercased(key)] = std::move(value);
}

}  // namespace qv
