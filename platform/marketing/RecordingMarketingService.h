#pragma once
// The marketing service of this platform: nothing leaves the device. Every call is recorded as one
// JSON line, {"call": name, ...what was passed}, appended to a record file of the app home (0600, in a
// 0700 folder), so a test or a person can see exactly what the app asked of the service. Keys are
// never recorded: setAppId records the app id, the mode and whether a key was given.
//
// Behaviour:
//   - start() succeeds once setAppId() has given a non-empty app id and key. A successful start
//     delivers the defined variables' current values: it writes the variable cache to the user
//     defaults, then runs the variables-changed blocks, then calls the handler (all on the caller's
//     thread, before start() returns). A failed start calls the handler with false and changes nothing.
//   - forceContentUpdate() after a successful start delivers the values again the same way.
//   - The cache is the archive {kVariableCacheKey: {name: value}} as JSON text behind a short frame
//     that marks it as this service's; it is not encrypted. Bytes without the frame unseal to nothing.
//   - deviceId() is a random identifier kept in the user defaults under kDeviceIdKey.
//   - logInternalError() records the reason and writes it to the device log.
// A record line that cannot be written (file or folder not writable) is reported on the device log;
// the call itself goes on. The record file is only ever a regular file reached without following a
// symbolic link: a link (or a folder, FIFO, ...) in its place, or a link in the place of its folder
// inside the app home, is refused and left as it is, and the line is not recorded (device log). A
// value JSON cannot carry (a NaN default, say) is recorded as its description text.
//
// Any thread may call any member.

#include "platform/marketing/MarketingService.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace qv {

class UserDefaults;

class RecordingMarketingService : public MarketingService {
 public:
  struct Options {
    // Empty: <Library>/Marketing/calls.jsonl of the app home.
    std::filesystem::path recordFile;
    // Where the cache and device id live: the app's user defaults; required. Shared: the service keeps
    // them for as long as it lives.
    std::shared_ptr<UserDefaults> userDefaults;
  };

  // Throws InvalidArgumentException without userDefaults; without a recordFile, the
  // std::filesystem::filesystem_error of AppFolders::library() when the Library folder cannot be made
  // or is refused.
  explicit RecordingMarketingService(Options options);

  // The cache form of a variables dictionary, and its reverse (nullopt without the frame).
  static Bytes sealVariableCache(const std::string& archiveText);
  static std::optional<std::string> unsealVariableCache(const Bytes& cache);

  const std::filesystem::path& recordFile() const { return recordFile_; }

  std::shared_ptr<MarketingVariable> defineVariable(const Value& name, MarketingVariableKind kind,
                                                    const Value& defaultValue) override;
  void setAppId(const std::string& appId, const SecretString& key, bool development) override;
  void syncResourcesAsync() override;
  void syncResourcePaths(const std::vector<std::string>& patterns, const std::vector<std::string>& exclusions,
                         bool async) override;
  void trackInAppPurchases() override;
  void onVariablesChanged(std::function<void()> block) override;
  void start(std::function<void(bool success)> handler) override;
  void track(const Value& event) override;
  void track(const Value& event, const Value& parameters) override;
  void advanceTo(const Value& state, const Value& info, const Value& parameters) override;
  void setUserAttributes(const Value& attributes) override;
  void setUserId(const Value& userId, const Value& attributes) override;
  void forceContentUpdate() override;
  std::string deviceId() override;
  std::optional<std::string> decryptVariableCache(const Bytes& cache) override;
  void logInternalError(const std::string& reason) override;

 private:
  UserDefaults& defaults() const;
  void record(Value line);
  // Writes the cache and runs the changed blocks, when a session has started.
  void deliverVariables();

  std::filesystem::path recordFile_;
  std::shared_ptr<UserDefaults> userDefaults_;
  std::mutex fileMutex_;
  mutable std::mutex mutex_;
  std::string appId_;
  SecretString key_;
  bool started_ = false;
  std::vector<std::shared_ptr<MarketingVariable>> variables_;
  std::vector<std::function<void()>> changedBlocks_;
};

}  // namespace qv
