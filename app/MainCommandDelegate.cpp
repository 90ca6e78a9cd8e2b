/*
 * Forwards plug-in lookup and resource lookup unchanged to the shell's delegate, so each override
 * starts from the shell's behaviour.
 */
#include "app/MainCommandDelegate.h"

namespace qv {

std::shared_ptr<Plugin> MainCommandDelegate::getCommandInstance(const std::string& serviceName) {
  return ShellCommandDelegate::getCommandInstance(serviceName);
}

std::optional<std::filesystem::path> MainCommandDelegate::pathForResource(const std::string& resourcePath) const {
  return ShellCommandDelegate::pathForResource(resourcePath);
}

}  // namespace qv
