#pragma once
// Test helper: a keychain that passes every call to another one. A test that needs one call to fail
// (or to be watched) overrides just that call.

#include "platform/security/Keychain.h"
#include "platform/security/SecurityStatus.h"

#include <memory>
#include <optional>
#include <string>

namespace qv::test {

class ForwardingKeychain : public Keychain {
 public:
  explicit ForwardingKeychain(std::shared_ptr<Keychain> inner) : inner_(std::move(inner)) {}

  OSStatus copyMatching(const Value& query, Value* result) override { return inner_->copyMatching(query, result); }
  OSStatus add(const Value& attributes, Value* result) override { return inner_->add(attributes, result); }
  OSStatus update(const Value& query, const Value& attributes) override { return inner_->update(query, attributes); }
  OSStatus remove(const Value& query) override { return inner_->remove(query); }
  bool hasPasscode() override { return inner_->hasPasscode(); }
  PasscodeState passcodeState() override { return inner_->passcodeState(); }
  PasscodeOutcome setPasscode(const std::optional<std::string>& current, const std::string& newPasscode) override {
    return inner_->setPasscode(current, newPasscode);
  }
  PasscodeOutcome removePasscode(const std::string& current, int* deletedItems) override {
    return inner_->removePasscode(current, deletedItems);
  }
  PasscodeOutcome authenticateOwner(const std::string& reason) override { return inner_->authenticateOwner(reason); }

 protected:
  Keychain& inner() { return *inner_; }

 private:
  std::shared_ptr<Keychain> inner_;
};

// Refuses the writes it is told to refuse (add, update, remove), with the status a locked keychain
// answers; everything else reaches the inner keychain.
class RefusingKeychain final : public ForwardingKeychain {
 public:
  using ForwardingKeychain::ForwardingKeychain;
  OSStatus add(const Value& attributes, Value* result) override {
    return failAdd ? errSecNotAvailable : ForwardingKeychain::add(attributes, result);
  }
  OSStatus update(const Value& query, const Value& attributes) override {
    return failUpdate ? errSecNotAvailable : ForwardingKeychain::update(query, attributes);
  }
  OSStatus remove(const Value& query) override {
    return failRemove ? errSecNotAvailable : ForwardingKeychain::remove(query);
  }
  void refuseWrites(bool refuse) { failAdd = failUpdate = failRemove = refuse; }

  bool failAdd = false;
  bool failUpdate = false;
  bool failRemove = false;
};

}  // namespace qv::test
