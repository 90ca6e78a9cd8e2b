/*
 * Builds the reserved-keys record from the owners' own constants: exact keys in one list, and
 * prefixes that reserve every key starting with them.
 */
#include "app/NativeDefaultsKeys.h"

#include "Features/Kovalt/KovaltCollection.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "app/CredentialStore.h"
#include "backgroundsync/BackgroundSyncSettings.h"
#include "platform/marketing/MarketingService.h"
#include "plugins/Zelmora.h"

namespace qv {

ReservedDefaultsKeys nativeDefaultsKeys() {
  ReservedDefaultsKeys reserved;
  // Each entry is the owner's constant rather than a copied text, so a key changed in its owner
  // stays reserved.
  reserved.keys = {
      Zelmora::kAppInstalledKey,
      Zelmora::kInstallVerifiedKey,
      KOV_ALT_VERSION_LABEL,
      KOV_ALT_SECURITY_VERSION_LABEL,
      BackgroundSyncSettings::kSyncStartTimeKey,
      BackgroundSyncSettings::kRunningFlagKey,
      BackgroundSyncSettings::kFetchStatusKey,
      CredentialStore::kInstalledDefault,
      MarketingService::kVariableCacheKey,
      MarketingService::kDeviceIdKey,
  };
  // Every collection's key starts with what an unnamed collection's key is.
  reserved.prefixes = {KovaltCollection::downstreamSequenceIdKey("")};
  // A fresh record is built and returned by value on each call.
  return reserved;
}

}  // namespace qv
