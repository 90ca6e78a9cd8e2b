#pragma once
// Test helper: an app environment of temporary parts, so a test builds what it runs on instead of
// changing anything process-wide, and two app instances can run side by side in one process.
//
//   TestEnvironment env;                        // a fresh home, keychain, defaults and clock
//   Kovalt store(env.kovalt());                 // the store on it
//   ZelKeychainPlugin plugin({env.keychainPointer()});  // a service on the Options it takes
//   registerAppPlugins(registry, env.app());    // or the whole app's plug-in list
//   env.clock().advance(...);                   // time moves only by hand, on env.loop()
//
// The parts: a temporary app home (Documents and Library in it, removed with everything in it when
// the object goes), a keychain in <home>/Library/Keychains that asks a ScriptedAuthenticator and
// derives passcodes with few rounds, user defaults in <home>/Library/Preferences/<id>.json, a manual
// clock, a main loop on that clock, a notification centre of its own, the bundle of the build
// (QUORVEX_BUNDLE or the build's bundle folder) and a back-end client on a RecordingTransport that
// answers nothing until the test answers it. Nothing process-wide changes: the process clock, the
// shared keychain and the standard defaults are untouched.
//
// Replace parts before handing the environment out: setClient() (e.g. a client on a loopback server),
// reopenDefaults() (new user defaults on the same file, read again as a new launch would).

#include "Features/Kovalt/KovaltEnvironment.h"
#include "app/AppEnvironment.h"
#include "platform/client/ClientConfiguration.h"
#include "platform/client/ResourceClient.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/FileKeychain.h"
#include "tests/support/RecordingTransport.h"
#include "tests/support/ScriptedAuthenticator.h"
#include "tests/support/TemporaryFolder.h"

#include <filesystem>
#include <memory>

namespace qv::test {

class TestEnvironment {
 public:
  TestEnvironment()
      : clock_(std::make_shared<ManualClock>()),
        loop_(std::make_unique<MainLoop>(clock_)),
        center_(std::make_unique<NotificationCenter>()),
        authenticator_(std::make_shared<ScriptedAuthenticator>()),
        transport_(std::make_shared<RecordingTransport>()) {
    std::filesystem::create_directories(home_.path() / "Documents");
    std::filesystem::create_directories(home_.path() / "Library" / "Preferences");
    FileKeychain::Options keychainOptions;
    keychainOptions.authenticator = authenticator_;
    keychainOptions.passcodeIterations = 1000;
    keychainOptions.clock = clock_;
    keychain_ = std::make_shared<FileKeychain>(library() / "Keychains", keychainOptions);
    reopenDefaults();
    client_ = std::make_shared<ResourceClient>(ClientConfiguration{}, transport_);
  }
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;

  // The app home and its folders.
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path documents() const { return home_.path() / "Documents"; }
  std::filesystem::path library() const { return home_.path() / "Library"; }
  std::filesystem::path defaultsFile() const {
    return library() / "Preferences" / (std::string(Bundle::kIdentifier) + ".json");
  }

  ManualClock& clock() const { return *clock_; }
  const std::shared_ptr<ManualClock>& clockPointer() const { return clock_; }
  MainLoop& loop() const { return *loop_; }
  NotificationCenter& notificationCenter() const { return *center_; }
  ScriptedAuthenticator& authenticator() const { return *authenticator_; }
  const std::shared_ptr<ScriptedAuthenticator>& authenticatorPointer() const { return authenticator_; }
  FileKeychain& keychain() const { return *keychain_; }
  const std::shared_ptr<FileKeychain>& keychainPointer() const { return keychain_; }
  UserDefaults& defaults() const { return *defaults_; }
  const std::shared_ptr<UserDefaults>& defaultsPointer() const { return defaults_; }
  RecordingTransport& transport() const { return *transport_; }
  const std::shared_ptr<ResourceClient>& client() const { return client_; }
  // A client on another transport (a loopback server, a scripted one) from now on.
  void setClient(std::shared_ptr<ResourceClient> client) { client_ = std::move(client); }

  // New user defaults on the same file, read afresh (what the next launch would see).
  void reopenDefaults() { defaults_ = std::make_shared<UserDefaults>(defaultsFile()); }

  // The document store's environment on these parts: the app's projection of app().
  KovaltEnvironment kovalt() const { return app().kovalt(); }

  // The whole app's environment on these parts. The keychain asks authenticator(); plug-ins made from
  // it run their timers and answers on loop(), which the test runs.
  AppEnvironment app() const {
    AppEnvironment environment;
    environment.mainLoop = loop_.get();
    environment.notificationCenter = center_.get();
    environment.userDefaults = defaults_;
    environment.keychain = keychain_;
    environment.clock = clock_;
    environment.documentsFolder = documents();
    environment.libraryFolder = library();
    environment.bundle = std::make_shared<const Bundle>(Bundle::main());
    environment.resourceClient = client_;
    return environment;
  }

 private:
  TemporaryFolder home_;
  std::shared_ptr<ManualClock> clock_;
  std::unique_ptr<MainLoop> loop_;
  std::unique_ptr<NotificationCenter> center_;
  std::shared_ptr<ScriptedAuthenticator> authenticator_;
  std::shared_ptr<RecordingTransport> transport_;
  std::shared_ptr<FileKeychain> keychain_;
  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<ResourceClient> client_;
};

}  // namespace qv::test
