#pragma once
// Test helper: a keychain that passes every call to another one. A test that needs one call to fail
// (or to be watched) overrides just that call.

#include "platform/security/DeferredKeychain.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecurityStatus.h"

#include <memory>
#include <optional>
#include <string>

namespace qv::test {

class ForwardingKeychain : public DeferredKeychain {
 public:
  explicit ForwardingKeychain(std::shared_ptr<Keychain> inner)
      : DeferredKeychain([inner = std::move(inner)] { return inner; }) {}

 protected:
  Keychain& inner() { return target(); }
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
