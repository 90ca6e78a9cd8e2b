/*
 * Rejects an empty opener at construction; target() calls it under mutex_ on first use and keeps a
 * non-null keychain for every later call.
 */
#include "platform/security/DeferredKeychain.h"

#include "platform/foundation/Error.h"

namespace qv {

DeferredKeychain::DeferredKeychain(Opener open) : open_(std::move(open)) {
  if (!open_) throw InvalidArgumentException("DeferredKeychain: no way to open the keychain");
}

Keychain& DeferredKeychain::target() {
  std::lock_guard lock(mutex_);
  if (!target_) {
    target_ = open_();
    if (!target_) throw InvalidArgumentException("DeferredKeychain: the keychain could not be made");
  }
  return *target_;
}

}  // namespace qv
