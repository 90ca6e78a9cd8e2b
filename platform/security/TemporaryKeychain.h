#pragma once
// A keychain in a fresh temporary folder, installed as the app's shared keychain for the guard's
// lifetime (tests only). It asks a ScriptedAuthenticator, derives passcodes with few rounds, and
// deletes its folder when it goes; the previous shared keychain comes back.
//
//   TemporaryKeychain keychain;                 // Keychain::shared() is now this one
//   keychain->setPasscode(std::nullopt, "2468");
//   keychain.authenticator().enter("2468");     // the next prompt is answered with "2468"

#include "platform/security/FileKeychain.h"
#include "platform/security/ScriptedAuthenticator.h"

#include <filesystem>
#include <memory>

namespace qv {

class TemporaryKeychain {
 public:
  // Throws std::runtime_error when no temporary folder can be made.
  TemporaryKeychain();
  ~TemporaryKeychain();
  TemporaryKeychain(const TemporaryKeychain&) = delete;
  TemporaryKeychain& operator=(const TemporaryKeychain&) = delete;

  FileKeychain* operator->() const { return keychain_.get(); }
  const std::shared_ptr<FileKeychain>& keychain() const { return keychain_; }
  ScriptedAuthenticator& authenticator() const { return *authenticator_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<ScriptedAuthenticator> authenticator_;
  std::shared_ptr<FileKeychain> keychain_;
  std::shared_ptr<Keychain> previous_;
};

}  // namespace qv
