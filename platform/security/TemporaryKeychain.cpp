/*
 * Builds a throwaway file keychain in a new temporary folder and installs it as the shared
 * keychain. The destructor restores the previous shared keychain and deletes the folder.
 */
#include "platform/security/TemporaryKeychain.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace qv {

TemporaryKeychain::TemporaryKeychain() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-keychain-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so pattern names the created
  // folder afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary keychain folder");
  folder_ = pattern;
  authenticator_ = std::make_shared<ScriptedAuthenticator>();
  FileKeychain::Options options;
  options.authenticator = authenticator_;
  options.passcodeIterations = 1000;
  keychain_ = std::make_shared<FileKeychain>(folder_ / "Keychains", options);
  previous_ = Keychain::setShared(keychain_);
}

TemporaryKeychain::~TemporaryKeychain() {
  // The previous keychain is reinstalled before this one is released. remove_all reports errors
  // through ec, so the destructor does not throw.
  Keychain::setShared(previous_);
  keychain_.reset();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

}  // namespace qv
