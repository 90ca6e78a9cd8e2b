/*
 * Reads the first line of the kernel's boot id and then CLOCK_BOOTTIME, returning nullopt when the
 * id is unreadable or empty or the clock call fails.
 */
#include "platform/security/BootTime.h"

#include <time.h>

#include <fstream>

namespace qv {

std::optional<BootTime> BootTime::system() {
  BootTime reading;
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  if (!std::getline(in, reading.bootId) || reading.bootId.empty()) return std::nullopt;
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
  reading.seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  return reading;
}

}  // namespace qv
