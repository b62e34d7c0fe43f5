#include "kit/core/call_clock.h"

#include "platform/bios/clock.h"

namespace {

constexpr double kTicksPerSecond = 18.2;
constexpr std::int32_t kWarnSeconds = 120;
constexpr std::int32_t kIdleLimitSeconds = 300;
constexpr std::int32_t kStatusIntervalSeconds = 1;

}  // namespace

CallClock::CallClock(KitState& state, Clock& clock, StatusDrawer& status, KitWriter& writer,
                     CallEnder& ender)
    : state_(state), clock_(clock), status_(status), writer_(writer), ender_(ender) {}

std::int32_t CallClock::Now() {
  return clock_.Ticks();
}

std::int32_t CallClock::ElapsedSince(std::int32_t tick) {
  // The difference is a signed 32-bit number, as the two readings' plain difference is.
  const auto diff = static_cast<std::int32_t>(static_cast<std::uint32_t>(Now()) -
                                              static_cast<std::uint32_t>(tick));
  return static_cast<std::int32_t>(static_cast<double>(diff) / kTicksPerSecond);
}

std::int32_t CallClock::TimeLeftSecs() {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(state_.DoorInfo.TimeLeft()) -
                                   static_cast<std::uint32_t>(ElapsedSince(StartTick)));
}

std::int32_t CallClock::IdleLeftSecs() {
  return kIdleLimitSeconds - ElapsedSince(ActivityTick);
}

std::int32_t CallClock::StatusDueSecs() {
  return kStatusIntervalSeconds - ElapsedSince(StatusTick);
}

void CallClock::AdjustTime(std::int16_t delta) {
  DoorInfoRecord& info = state_.DoorInfo;
  info.SetTimeLeft(static_cast<std::int32_t>(static_cast<std::uint32_t>(info.TimeLeft()) +
                                             static_cast<std::uint32_t>(delta)));
  if (info.StatusLineOn()) status_.DrawStatus(StatusPart::TimeLeft);
}

void CallClock::ClockChecks(std::uint8_t key) {
  if (key != 0) ActivityTick = Now();
  if (TimeLeftSecs() <= 0) ender_.EndCall();
  if (TimeLeftSecs() <= kWarnSeconds && !TimeWarned) {
    TimeWarned = true;
    writer_.WriteColour("\r\nWarning only 2 minutes left!!!\r\n\n");
  }
  // Once the sysop has added time the warning may come again when it runs down.
  if (TimeLeftSecs() > kWarnSeconds && TimeWarned) TimeWarned = false;
  if (IdleLeftSecs() <= 0) ender_.EndCall();
  if (StatusDueSecs() <= 0) {
    if (state_.DoorInfo.StatusLineOn()) status_.DrawStatus(StatusPart::TimeLeft);
    StatusTick = Now();
  }
}
