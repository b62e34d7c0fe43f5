// The call clock: the caller's time left, the two-minute warning, the inactivity limit and the
// once-a-second status refresh. Everything runs from the key poll; the kit has no timer of its
// own. The tick count is the machine's, which keeps counting past midnight, so a call that spans
// midnight keeps its time with the same 18.2-tick arithmetic.
#include "kit/kit.h"

namespace {

constexpr double kTicksPerSecond = 18.2;
constexpr std::int32_t kWarnSeconds = 120;
constexpr std::int32_t kIdleLimitSeconds = 300;
constexpr std::int32_t kStatusIntervalSeconds = 1;

}  // namespace

std::int32_t Kit::ElapsedSince(std::int32_t tick) {
  // The difference is a signed 32-bit number, as the two readings' plain difference is.
  const auto diff = static_cast<std::int32_t>(static_cast<std::uint32_t>(Now()) -
                                              static_cast<std::uint32_t>(tick));
  return static_cast<std::int32_t>(static_cast<double>(diff) / kTicksPerSecond);
}

std::int32_t Kit::TimeLeftSecs() {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(DoorInfo.TimeLeft()) -
                                   static_cast<std::uint32_t>(ElapsedSince(StartTick)));
}

std::int32_t Kit::IdleLeftSecs() {
  return kIdleLimitSeconds - ElapsedSince(ActivityTick);
}

std::int32_t Kit::StatusDueSecs() {
  return kStatusIntervalSeconds - ElapsedSince(StatusTick);
}

void Kit::AdjustTime(std::int16_t delta) {
  DoorInfo.SetTimeLeft(static_cast<std::int32_t>(static_cast<std::uint32_t>(DoorInfo.TimeLeft()) +
                                                 static_cast<std::uint32_t>(delta)));
  if (DoorInfo.StatusLineOn()) DrawStatus(3);
}

void Kit::ClockChecks(std::uint8_t key) {
  if (key != 0) ActivityTick = Now();
  if (TimeLeftSecs() <= 0) EndCall();
  if (TimeLeftSecs() <= kWarnSeconds && !TimeWarned) {
    TimeWarned = true;
    WriteColour("\r\nWarning only 2 minutes left!!!\r\n\n");
  }
  // Once the sysop has added time the warning may come again when it runs down.
  if (TimeLeftSecs() > kWarnSeconds && TimeWarned) TimeWarned = false;
  if (IdleLeftSecs() <= 0) EndCall();
  if (StatusDueSecs() <= 0) {
    if (DoorInfo.StatusLineOn()) DrawStatus(3);
    StatusTick = Now();
  }
}
