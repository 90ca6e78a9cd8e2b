#pragma once
// The cellular carrier of the device, where there is one.
//
// TelephonyNetworkInfo is the seam the services ask; a Linux desktop has no cellular subscription that
// the app may read, so NoTelephony (the default) answers no carrier, and tests hand a service a fake.

#include <optional>
#include <string>

namespace qv {

class TelephonyNetworkInfo {
 public:
  virtual ~TelephonyNetworkInfo() = default;
  // The subscriber's carrier name; nullopt when the device has no carrier (or no telephony at all).
  // Never fails. Any thread.
  virtual std::optional<std::string> carrierName() const = 0;
};

class NoTelephony : public TelephonyNetworkInfo {
 public:
  std::optional<std::string> carrierName() const override { return std::nullopt; }
};

}  // namespace qv
