#pragma once
// A temporary keychain folder and a keychain over it for the security tests.

#include "platform/security/FileKeychain.h"
#include "platform/security/KeychainAttributes.h"
#include "platform/security/ScriptedAuthenticator.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

namespace qv::test {

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-security-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Few rounds: the tests check behaviour, not cost.
inline constexpr int kTestIterations = 1000;

inline std::shared_ptr<FileKeychain> makeKeychain(const std::filesystem::path& folder,
                                                  std::shared_ptr<Authenticator> authenticator) {
  FileKeychain::Options options;
  options.authenticator = std::move(authenticator);
  options.passcodeIterations = kTestIterations;
  return std::make_shared<FileKeychain>(folder, options);
}

inline Value genericItem(const std::string& service, const std::string& account, const std::string& value) {
  return Value{{kSecClass, kSecClassGenericPassword},
               {kSecAttrService, service},
               {kSecAttrAccount, account},
               {kSecValueData, keychainData(value)}};
}

inline Value protectedItem(const std::string& service, const std::string& account, const std::string& value) {
  Value item = genericItem(service, account, value);
  item[kSecAttrAccessControl] =
      *makeAccessControl(kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly, kSecAccessControlUserPresence, nullptr);
  return item;
}

}  // namespace qv::test
