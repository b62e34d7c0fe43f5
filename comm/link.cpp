#include "comm/link.h"

#include "platform/bios/clock.h"
#include "platform/machine.h"

void PortTimer::Start(Clock& clock, std::int32_t ticks) {
  if (ticks > kMaxTicks) ticks = kMaxTicks;
  // One reading gives both counts (the BIOS count is the other wrapped to the day), so the
  // deadline below is the tick at which Expired turns true, not one later.
  since_ = clock.Ticks();
  start = since_ % kMaxTicks;
  expiry = start + ticks;
  length_ = ticks;
  deadline_ = clock.deadlines().At(ExpiryTick());
}

bool PortTimer::Expired(Clock& clock) const {
  const auto now = static_cast<std::int32_t>(clock.BiosTicks());
  if (now > expiry) return true;
  // The count passed midnight since the start.
  if (now < start) return now + kMaxTicks > expiry;
  // The BIOS count is back at or past the start: a whole day may have gone by.
  return clock.Ticks() - since_ > length_;
}

LinkServices LinkServices::From(Machine& machine) {
  return LinkServices{
      .clock = machine.clock(),
      .halt = machine.halt(),
      .idle = machine.idle(),
      .fossil = machine.fossil(),
      .systemBios = machine.systemBios(),
      .hardware = machine.hardware(),
      .waitForLines = [&machine] { machine.WaitForLines(); },
      .stallTicks = machine.StallTicks(),
      .answerLine = [&machine](int port) { machine.AnswerLine(port); },
  };
}
