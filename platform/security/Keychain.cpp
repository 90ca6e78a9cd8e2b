#include "platform/security/Keychain.h"

#include "platform/foundation/Bundle.h"
#include "platform/security/FileKeychain.h"

#include <mutex>

namespace qv {

namespace {
std::mutex sharedMutex;
std::shared_ptr<Keychain> sharedKeychain;
}  // namespace

bool PasscodeRules::isAcceptable(const std::string& passcode) {
  if (passcode.size() < kMinimumLength || passcode.size() > kMaximumLength) return false;
  for (unsigned char c : passcode)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::shared_ptr<Keychain> Keychain::sharedPointer() {
  std::lock_guard lock(sharedMutex);
  if (!sharedKeychain) sharedKeychain = std::make_shared<FileKeychain>(AppFolders::library() / "Keychains");
  return sharedKeychain;
}

Keychain& Keychain::shared() {
  // The shared keychain is never destroyed while the process may still use it: a replaced one is
  // kept alive by whoever still holds sharedPointer().
  static thread_local std::shared_ptr<Keychain> keepAlive;
  keepAlive = sharedPointer();
  return *keepAlive;
}

void Keychain::setShared(std::shared_ptr<Keychain> keychain) {
  std::lock_guard lock(sharedMutex);
  sharedKeychain = std::move(keychain);
}

}  // namespace qv
