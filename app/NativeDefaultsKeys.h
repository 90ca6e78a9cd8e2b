#pragma once
// The user-defaults keys that the app's native code owns, gathered from their owners in one list:
// the web content may read them through the preferences service but never write or remove them.
//
//   the start-up install markers                          Zelmora
//   "KovaltVersion", "KovaltSecurityVersion"              the document store's migration markers
//   "lastRemoteDownstreamSyncSeqID-" + collection         the document store's downstream sync
//   the "BackgroundSyncAdapter." settings                 BackgroundSyncSettings
//   "credentialStoreInstalled"                            CredentialStore
//   the variable cache and device id                      the marketing service
//
// A new native key belongs here as soon as its owner defines it.

#include "plugins/ZelPreferencesPlugin.h"

namespace qv {

ReservedDefaultsKeys nativeDefaultsKeys();

}  // namespace qv
