#pragma once
// A point in time as seconds since the reference date 2001-01-01 00:00:00 UTC.

#include <compare>
#include <cstdint>

namespace qv {

class Clock;

class Date {
 public:
  // Seconds between 1970-01-01 and 2001-01-01, both UTC.
  static constexpr double kReferenceToUnix = 978307200.0;

  constexpr Date() = default;
  static constexpr Date fromReference(double seconds) { return Date(seconds); }
  static constexpr Date fromUnix(double seconds) { return Date(seconds - kReferenceToUnix); }
  // The current time of the given clock, or of the process clock (Clock::current()) when null.
  static Date now(const Clock* clock = nullptr);
  // The reference date itself, which several stored values use to mean "never" or "held off".
  static constexpr Date reference() { return Date(0); }

  constexpr double sinceReference() const { return seconds_; }
  constexpr double sinceUnix() const { return seconds_ + kReferenceToUnix; }
  constexpr Date addingSeconds(double s) const { return Date(seconds_ + s); }
  constexpr double secondsSince(Date other) const { return seconds_ - other.seconds_; }

  constexpr auto operator<=>(const Date&) const = default;

 private:
  constexpr explicit Date(double s) : seconds_(s) {}
  double seconds_ = 0;
};

}  // namespace qv
