#pragma once
// How collections are opened: for which store user, with which password (which turns on the
// encrypted file), with analytics or not, and with which sync policy and adapter path.
//
// The password and the secure-random text are secrets: they live in wiping buffers, so the record
// can be moved but not copied. A plain record: fill it on one thread, then hand it to the facade.

#include "platform/foundation/Secret.h"

#include <optional>
#include <string>

namespace qv {

class KovaltOpenOptions {
 public:
  KovaltOpenOptions() = default;
  KovaltOpenOptions(KovaltOpenOptions&&) noexcept = default;
  KovaltOpenOptions& operator=(KovaltOpenOptions&&) noexcept = default;

  // The store user (file name and key owner); nullopt means the default user "kovalt".
  std::optional<std::string> username;
  // Turns on the encrypted database when not empty; wraps the data protection key.
  SecretString password;
  // When not empty, the source from which a new data protection key is derived; else a new key is
  // random.
  SecretString secureRandom;
  // Copied into the facade's analytics flag by every open.
  bool analytics = false;
  // 0 downstream sync on open and on sync, 1 upstream after changes, 2 none. Also decides whether
  // new tables get the revision columns.
  int syncPolicy = 2;
  // The server adapter path given to every opened collection; nullopt for none.
  std::optional<std::string> syncAdapterPath;
};

}  // namespace qv
