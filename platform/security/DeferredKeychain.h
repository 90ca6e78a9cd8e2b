#pragma once
// A keychain that becomes another one when first used: every call goes to the keychain that `open`
// gives, and `open` runs once, on the first call that needs it (whichever thread that is; concurrent
// first calls wait for it). So a program hands its keychain to every service at start without opening
// the keychain's files, which a session that never touches a secret must not pay for.
//
// `open` must not return null (InvalidArgumentException from the call that asked for it otherwise, and
// `open` runs again on the next call). Any thread, like the keychain behind it.

#include "platform/security/Keychain.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

class DeferredKeychain : public Keychain {
 public:
  using Opener = std::function<std::shared_ptr<Keychain>()>;
  explicit DeferredKeychain(Opener open);

  OSStatus copyMatching(const Value& query, Value* result) override { return target().copyMatching(query, result); }
  OSStatus add(const Value& attributes, Value* result) override { return target().add(attributes, result); }
  OSStatus update(const Value& query, const Value& attributes) override { return target().update(query, attributes); }
  OSStatus remove(const Value& query) override { return target().remove(query); }
  bool hasPasscode() override { return target().hasPasscode(); }
  PasscodeState passcodeState() override { return target().passcodeState(); }
  PasscodeOutcome setPasscode(const std::optional<std::string>& current, const std::string& newPasscode) override {
    return target().setPasscode(current, newPasscode);
  }
  PasscodeOutcome removePasscode(const std::string& current, int* deletedItems) override {
    return target().removePasscode(current, deletedItems);
  }
  PasscodeOutcome authenticateOwner(const std::string& reason) override { return target().authenticateOwner(reason); }

 protected:
  // The keychain behind this one, opened now if it is not yet.
  Keychain& target();

 private:
  std::mutex mutex_;
  Opener open_;
  std::shared_ptr<Keychain> target_;
};

}  // namespace qv
