#include "platform/security/Keychain.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/security/FileKeychain.h"

#include <cstdlib>
#include <mutex>

namespace qv {

namespace {
std::mutex sharedMutex;
// Never destroyed: the database engine and the crypto library shut down at exit in an order of their
// own, and closing the keychain after them would crash. The files are consistent after every call.
std::shared_ptr<Keychain>& sharedKeychain() {
  static auto* keychain = new std::shared_ptr<Keychain>();
  return *keychain;
}

// Never closed, the keychain has its log folded in at exit instead, so that keychain.db alone holds
// every item once the program has ended. Registered once the keychain has opened, and so after the
// crypto library registered its own clean-up at exit: this one runs before that. It logs nothing,
// since the device log may be torn down already; a log not folded in loses nothing.
void checkpointAtExit() {
  std::lock_guard lock(sharedMutex);
  if (auto* keychain = dynamic_cast<FileKeychain*>(sharedKeychain().get())) keychain->checkpoint();
}
}  // namespace

bool PasscodeRules::isAcceptable(const std::string& passcode) {
  if (passcode.size() < kMinimumLength || passcode.size() > kMaximumLength) return false;
  for (unsigned char c : passcode)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

double passcodeLockoutSeconds(std::int64_t failures) {
  if (failures < 5) return 0;
  if (failures == 5) return 60;
  if (failures == 6) return 5 * 60;
  if (failures == 7) return 15 * 60;
  return 60 * 60;
}

std::shared_ptr<Keychain> Keychain::sharedPointer() {
  std::lock_guard lock(sharedMutex);
  auto& keychain = sharedKeychain();
  if (!keychain) {
    std::filesystem::path folder;
    try {
      folder = AppFolders::library() / "Keychains";
    } catch (const std::exception& e) {
      // The keychain then stays closed and answers errSecNotAvailable; the reason is logged here.
      DeviceLog::write(std::string("keychain: the app's Library folder cannot be used: ") + e.what());
    }
    keychain = std::make_shared<FileKeychain>(folder);
    std::atexit(checkpointAtExit);
  }
  return keychain;
}

}  // namespace qv
