#pragma once
// The store user's name becomes a file name ("<user>.sqlite" in the store folder) and a keychain
// account, so it must not be able to reach another path. Every place that turns a user name into a
// path (opening a user's file, destroying one user's store) goes through this one check.

#include <string_view>

namespace qv {

class KovaltUserName {
 public:
  // False for a name that is empty, is "." or "..", or contains "/" or a NUL character.
  static bool isUsableAsFileName(std::string_view userName);
};

}  // namespace qv
