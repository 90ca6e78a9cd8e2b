#include "Features/Kovalt/KovaltUserName.h"

namespace qv {

bool KovaltUserName::isUsableAsFileName(std::string_view userName) {
  if (userName.empty() || userName == "." || userName == "..") return false;
  return userName.find('/') == std::string_view::npos && userName.find('\0') == std::string_view::npos;
}

}  // namespace qv
