/*
 * Checks the options of each preferences call and throws InvalidArgumentException, carrying the
 * answer's reason, for any bad one; only then does it touch the user defaults. Each action's work
 * runs as a lambda handed to answerGuarded together with the command. write and remove pass the
 * save outcome through answerSaved, so OK means the change is in the file.
 */
#include "plugins/ZelPreferencesPlugin.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/UserDefaults.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

namespace {

// What stands for the options of a call without arguments: it names no key.
const Value& placeholderOptions() {
  // Holds "_key" and not "key", so a call without arguments passes optionsOf and then fails in
  // keyOf with kMissingKeyText.
  static const Value options = {{"_key", "_value"}};
  return options;
}

const Value& optionsOf(const CommandRecord& command) {
  // Only argument 0 is read; any further arguments are ignored.
  const Value& options = command.argumentCount() == 0 ? placeholderOptions() : command.argumentAtIndex(0);
  if (!options.is_object()) throw InvalidArgumentException("The options are not a dictionary.");
  return options;
}

std::string keyOf(const Value& options) {
  auto key = options.find("key");
  if (key == options.end() || !key->is_string()) throw InvalidArgumentException(ZelPreferencesPlugin::kMissingKeyText);
  return key->get<std::string>();
}

// The user defaults hold no null: not as a value, not inside an array or dictionary. The walk keeps
// its own stack, so a deeply nested value cannot exhaust the thread's.
bool holdsNull(const Value& value) {
  // A depth-first walk: every array element or dictionary member value is pushed, and the first
  // null ends it. For {"a": [1, null]} it pushes the array, then 1 and null, and answers true.
  std::vector<const Value*> pending{&value};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    if (v->is_null()) return true;
    if (v->is_structured()) {
      for (const Value& element : *v) pending.push_back(&element);
    }
  }
  return false;
}

// A change is answered OK only once it is in the file; the user defaults have undone it otherwise.
PluginResult answerSaved(const std::optional<std::string>& failure) {
  if (!failure) return PluginResult::ok();
  return PluginResult::errorDictionary(CommandStatus::JSONException, ZelPreferencesPlugin::kNotSavedText + *failure);
}

}  // namespace

bool ReservedDefaultsKeys::contains(const std::string& key) const {
  // Exact keys are looked up first, then each prefix in order; an empty prefix would match every
  // key.
  if (keys.count(key) != 0) return true;
  for (const std::string& prefix : prefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

ZelPreferencesPlugin::ZelPreferencesPlugin(Options options) : options_(std::move(options)) {
  if (!options_.userDefaults) throw InvalidArgumentException("ZelPreferencesPlugin: Options.userDefaults is required");
  addAction("write", &ZelPreferencesPlugin::write);
  addAction("read", &ZelPreferencesPlugin::read);
  addAction("remove", &ZelPreferencesPlugin::remove);
}

UserDefaults& ZelPreferencesPlugin::defaults() const {
  return *options_.userDefaults;
}

void ZelPreferencesPlugin::write(const CommandRecord& command) {
  answerGuarded(command, [&] {
    const Value& options = optionsOf(command);
    const std::string key = keyOf(options);
    // Checked before the value, so a reserved key is refused whatever is sent with it.
    if (options_.reservedKeys.contains(key)) throw InvalidArgumentException(kReservedKeyText);
    auto value = options.find("value");
    if (value != options.end() && holdsNull(*value)) throw InvalidArgumentException("The user defaults cannot hold null.");
    // A missing "value" removes the entry; an explicit null never gets here, since holdsNull
    // refused it above.
    return answerSaved(value == options.end() ? defaults().saveRemoval(key) : defaults().saveObject(key, *value));
  });
}

void ZelPreferencesPlugin::read(const CommandRecord& command) {
  answerGuarded(command, [&] {
    const std::string key = keyOf(optionsOf(command));
    std::optional<DefaultsObject> object = defaults().objectForKey(key);
    // An absent key is still OK, only without a message, so the web content tells "not stored"
    // apart by the missing answer.
    if (!object) return PluginResult::ok();
    const Value* value = std::get_if<Value>(&*object);
    if (!value) throw InvalidArgumentException("The value is a date or bytes, which have no JSON form.");
    Value answer = Value::object();
    // Keyed by the requested key: a read of "theme" holding "dark" answers {"theme": "dark"}.
    answer[key] = *value;
    return PluginResult::ok(std::move(answer));
  });
}

void ZelPreferencesPlugin::remove(const CommandRecord& command) {
  answerGuarded(command, [&] {
    const std::string key = keyOf(optionsOf(command));
    if (options_.reservedKeys.contains(key)) throw InvalidArgumentException(kReservedKeyText);
    return answerSaved(defaults().saveRemoval(key));
  });
}

}  // namespace qv
