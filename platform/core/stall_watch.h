#pragma once
// StallWatch: the one rule for a caller who has stopped taking output. While output waits for
// the caller, the count of what they have taken is watched; a count that has not moved for the
// stall limit means the caller is stalled, and the one who asked hangs them up. Used for each
// line of the machine (bytes the host has taken) and by the UART link (bytes the transmitter has
// taken from the driver's queue).
#include <cstdint>

class StallWatch {
 public:
  // `limitTicks`: how long a count may stand still, in clock ticks; 0 or less: never stalled.
  StallWatch() = default;
  explicit StallWatch(std::int32_t limitTicks) : limit_(limitTicks) {}

  // One look at `now`: whether output waits for the caller, and the count of what they have
  // taken (it only grows). True when output has waited with the count standing still for the
  // limit; the watch then starts afresh.
  bool Stalled(bool waiting, std::uint64_t taken, std::int32_t now) {
    if (!waiting) {
      waiting_ = false;
      return false;
    }
    if (!waiting_ || taken != taken_) {
      waiting_ = true;
      taken_ = taken;
      since_ = now;
      return false;
    }
    if (limit_ <= 0 || now - since_ < limit_) return false;
    waiting_ = false;
    return true;
  }
  // The output no longer waits (it moved, or it went).
  void Reset() { waiting_ = false; }
  std::int32_t LimitTicks() const { return limit_; }

 private:
  std::int32_t limit_ = 0;
  bool waiting_ = false;
  std::uint64_t taken_ = 0;
  std::int32_t since_ = 0;
};
