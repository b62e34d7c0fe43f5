#include "comm/link.h"

#include "platform/bios/clock.h"

void PortTimer::Start(Clock& clock, std::int32_t ticks) {
  if (ticks > kMaxTicks) ticks = kMaxTicks;
  start = static_cast<std::int32_t>(clock.BiosTicks());
  expiry = start + ticks;
  since_ = clock.Ticks();
  length_ = ticks;
}

bool PortTimer::Expired(Clock& clock) const {
  const auto now = static_cast<std::int32_t>(clock.BiosTicks());
  if (now > expiry) return true;
  // The count passed midnight since the start.
  if (now < start) return now + kMaxTicks > expiry;
  // The BIOS count is back at or past the start: a whole day may have gone by.
  return clock.Ticks() - since_ > length_;
}
