#pragma once
// The marketing-automation service as the app's code sees it: configuration and start, events and
// states, the user's id and attributes, typed variables whose values the service delivers, and the
// device id. The service is an outside component; this seam fixes what passes to it. The app's one
// implementation on this platform is RecordingMarketingService.
//
// Values pass as the web content gave them (a Value of any kind, null for "none"); the service
// decides what it accepts. Keys of the service are secrets: an implementation never logs, records or
// echoes them.
//
// Threads: every member may be called from any thread.

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// The kinds a variable can be defined with. Untyped variables have no default.
enum class MarketingVariableKind {
  Untyped, Int, Float, Double, CGFloat, Short, Char, Bool, Integer, Long, LongLong, UnsignedChar, UnsignedLong,
  UnsignedLongLong, UnsignedShort, String, Number, File, Dictionary, Array, Color,
};

// "untyped", "int", ..., "color": the kind's name in records.
const char* marketingVariableKindName(MarketingVariableKind kind);

// One defined variable. The service keeps it and replaces its value when new values arrive.
class MarketingVariable {
 public:
  MarketingVariable(Value name, MarketingVariableKind kind, Value value)
      : name_(std::move(name)), kind_(kind), value_(std::move(value)) {}

  const Value& name() const { return name_; }
  MarketingVariableKind kind() const { return kind_; }
  Value value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // The value's description text (describe()).
  std::string stringValue() const;
  void setValue(Value value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  const Value name_;
  const MarketingVariableKind kind_;
  mutable std::mutex mutex_;
  Value value_;
};

class MarketingService {
 public:
  // The user-defaults entry that holds the service's variable cache (bytes), and the key the
  // unsealed cache files its variables dictionary under: {kVariableCacheKey: {name: value, ...}}.
  static constexpr const char* kVariableCacheKey = "MarketingVariableCache";
  // The user-defaults entry that holds the service's device id.
  static constexpr const char* kDeviceIdKey = "MarketingDeviceId";

  virtual ~MarketingService() = default;

  // Defines a variable named `name` (text, or as given) of `kind` with `defaultValue` (null for an
  // untyped one). Answers the variable, which the service keeps as well.
  virtual std::shared_ptr<MarketingVariable> defineVariable(const Value& name, MarketingVariableKind kind,
                                                            const Value& defaultValue) = 0;
  // Identifies the app to the service: its id and its development or production key.
  virtual void setAppId(const std::string& appId, const SecretString& key, bool development) = 0;
  // Fetches the app's resources in the background.
  virtual void syncResourcesAsync() = 0;
  // Fetches the resource files whose paths match `patterns` and none of `exclusions`.
  virtual void syncResourcePaths(const std::vector<std::string>& patterns, const std::vector<std::string>& exclusions,
                                 bool async) = 0;
  virtual void trackInAppPurchases() = 0;
  // Runs `block` each time the variables receive new values (on the thread that delivered them).
  virtual void onVariablesChanged(std::function<void()> block) = 0;
  // Starts a session. `handler` is called exactly once with whether the service started, on any thread
  // (possibly before start() returns).
  virtual void start(std::function<void(bool success)> handler) = 0;
  virtual void track(const Value& event) = 0;
  virtual void track(const Value& event, const Value& parameters) = 0;
  virtual void advanceTo(const Value& state, const Value& info, const Value& parameters) = 0;
  virtual void setUserAttributes(const Value& attributes) = 0;
  virtual void setUserId(const Value& userId, const Value& attributes) = 0;
  // Asks for the latest variable values; the cache in the user defaults is rewritten when they arrive.
  virtual void forceContentUpdate() = 0;
  virtual std::string deviceId() = 0;
  // Unseals the variable cache read from the user defaults: the archive's JSON text, or nullopt when
  // the bytes are not a cache of this service (damaged, foreign, empty).
  virtual std::optional<std::string> decryptVariableCache(const Bytes& cache) = 0;
  // The service's internal-error log: where the bridge reports what went wrong inside an action.
  virtual void logInternalError(const std::string& reason) = 0;
};

}  // namespace qv
