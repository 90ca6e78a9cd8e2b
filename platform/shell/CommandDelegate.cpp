/*
 * Supplies the default preference lookup on top of settings(), matching keys without regard to
 * case.
 */
#include "platform/shell/CommandDelegate.h"

#include "platform/shell/ShellConfig.h"

namespace qv {

std::optional<Value> CommandDelegate::preference(const std::string& key) const {
  const Value& prefs = settings();
  if (!prefs.is_object()) return std::nullopt;
  // Only the requested key is lower-cased, which matches the lower-cased keys of settings();
  // settings that are not a dictionary give nullopt.
  auto it = prefs.find(ShellConfig::lowercased(key));
  if (it == prefs.end()) return std::nullopt;
  return *it;
}

}  // namespace qv
