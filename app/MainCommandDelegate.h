#pragma once
// The app's command delegate and command queue: the shell's own behaviour, kept as app-level classes so
// the app has a place to change it. Nothing creates them today.

#include "platform/shell/CommandQueue.h"
#include "platform/shell/ShellCommandDelegate.h"

namespace qv {

class MainCommandDelegate : public ShellCommandDelegate {
 public:
  using ShellCommandDelegate::ShellCommandDelegate;
  std::shared_ptr<Plugin> getCommandInstance(const std::string& serviceName) override;
  std::optional<std::filesystem::path> pathForResource(const std::string& resourcePath) const override;
};

}  // namespace qv
