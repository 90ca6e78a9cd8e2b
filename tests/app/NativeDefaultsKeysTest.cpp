// The app's preferences service never lets the web content change a user-defaults key that the native
// code owns, and still lets it read one.

#include "Features/Kovalt/KovaltCollection.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "app/AppPlugins.h"
#include "app/CredentialStore.h"
#include "backgroundsync/BackgroundSyncSettings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/marketing/MarketingService.h"
#include "platform/shell/PluginRegistry.h"
#include "plugins/ZelPreferencesPlugin.h"
#include "plugins/Zelmora.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::test {
namespace {

// Registers the real app plugins and serves only the preferences plugin, created through the app's
// registry as the app creates it, so the reserved-key rule under test is the one the app ships
// with.
TEST(NativeDefaultsKeysTest, TheAppsPreferencesRefuseToChangeNativeKeys) {
  TestEnvironment environment;
  PluginRegistry app;
  registerAppPlugins(app, environment.app());
  PluginHarness shell;
  shell.addPlugin("ZelPreferencesPlugin", [&] { return app.create("ZelPreferencesPlugin"); });

  // Includes the sequence key of an empty collection name, so the key built for "" is held
  // reserved too, not only one for a named collection.
  const std::string nativeKeys[] = {
      Zelmora::kAppInstalledKey,
      Zelmora::kInstallVerifiedKey,
      KOV_ALT_VERSION_LABEL,
      KOV_ALT_SECURITY_VERSION_LABEL,
      KovaltCollection::downstreamSequenceIdKey("quotes"),
      KovaltCollection::downstreamSequenceIdKey(""),
      BackgroundSyncSettings::kSyncStartTimeKey,
      BackgroundSyncSettings::kRunningFlagKey,
      BackgroundSyncSettings::kFetchStatusKey,
      CredentialStore::kInstalledDefault,
      MarketingService::kVariableCacheKey,
      MarketingService::kDeviceIdKey,
  };
  for (const std::string& key : nativeKeys) {
    SCOPED_TRACE(key);
    // Seeds each key first, so that after the refused calls the stored value can be compared
    // against a known "native".
    environment.defaults().setString(key, "native");
    // Both argument shapes, with and without a value, go to both write and remove: four refused
    // calls per key, each answering once.
    for (Value arguments : {Value::array({{{"key", key}, {"value", "web"}}}), Value::array({{{"key", key}}})}) {
      for (const char* action : {"write", "remove"}) {
        auto answers = shell.call("ZelPreferencesPlugin", action, arguments);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status(), CommandStatus::JSONException);
        // The refusal is a JSON exception whose message is an object with the reserved-key text
        // under "error".
        EXPECT_EQ(answers[0].message(), (Value{{"error", ZelPreferencesPlugin::kReservedKeyText}}));
      }
    }
    EXPECT_EQ(environment.defaults().stringForKey(key), "native");
    // Reading stays open: the answer is an object mapping the key to its stored value.
    auto read = shell.call("ZelPreferencesPlugin", "read", Value::array({{{"key", key}}}));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].message(), (Value{{key, "native"}}));
  }

  // The web content's own keys, even ones that look alike, stay writable.
  for (const char* key : {"appInstalledByUser", "lastRemoteDownstreamSyncSeqID", "BackgroundSyncAdapter"}) {
    // These names resemble native keys but are not on the list, so a write must answer OK.
    SCOPED_TRACE(key);
    auto answers = shell.call("ZelPreferencesPlugin", "write", Value::array({{{"key", key}, {"value", 1}}}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status(), CommandStatus::OK);
  }
}

}  // namespace
}  // namespace qv::test
