#pragma once
// The time since the machine started, for a passcode lockout that setting the wall clock forward
// cannot end (internal to the keychain).
//
// Within one boot this time only moves forward, at the pace of real time, suspend included
// (CLOCK_BOOTTIME); nobody can set it. It starts again at every boot, so a reading is only compared
// with another of the same boot (the kernel's boot id tells them apart).

#include <optional>
#include <string>

namespace qv {

struct BootTime {
  std::string bootId;    // the kernel's id of this boot
  double seconds = 0;    // since this boot began

  // The system's reading; nullopt when the kernel cannot say (no /proc, for instance).
  static std::optional<BootTime> system();
};

}  // namespace qv
