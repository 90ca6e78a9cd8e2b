/*
 * Builds file-backed keychains for the security tests over a given folder. Each one gets a
 * scripted authenticator, few derivation rounds and an optional hand-moved clock. It also builds
 * item dictionaries for a plain generic password and for one that needs the owner present. Tests
 * add the protected kind to exercise passcode-gated reads and deletion.
 */
#pragma once
// A temporary keychain folder and a keychain over it for the security tests.

#include "platform/security/FileKeychain.h"
#include "platform/security/KeychainAttributes.h"
#include "tests/support/ScriptedAuthenticator.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace qv::test {

// Few rounds: the tests check behaviour, not cost.
inline constexpr int kTestIterations = 1000;

// `clock` null: the system clock.
inline std::shared_ptr<FileKeychain> makeKeychain(const std::filesystem::path& folder,
                                                  std::shared_ptr<Authenticator> authenticator,
                                                  std::shared_ptr<Clock> clock = nullptr) {
  FileKeychain::Options options;
  options.authenticator = std::move(authenticator);
  // Overrides the keychain's passcode derivation round count so every keychain opened in the tests
  // uses the same low value.
  options.passcodeIterations = kTestIterations;
  options.clock = std::move(clock);
  return std::make_shared<FileKeychain>(folder, options);
}

inline Value genericItem(const std::string& service, const std::string& account, const std::string& value) {
  // Returns a generic-password item with its service and account attributes, and the value stored
  // as keychain data.
  return Value{{kSecClass, kSecClassGenericPassword},
               {kSecAttrService, service},
               {kSecAttrAccount, account},
               {kSecValueData, keychainData(value)}};
}

// Adds access control needing user presence, usable only while a passcode is set on this device.
// The result of makeAccessControl is dereferenced without a check, and nullptr asks for no error
// back.
inline Value protectedItem(const std::string& service, const std::string& account, const std::string& value) {
  Value item = genericItem(service, account, value);
  item[kSecAttrAccessControl] =
      *makeAccessControl(kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly, kSecAccessControlUserPresence, nullptr);
  return item;
}

}  // namespace qv::test
