#include "kit/core/call_clock.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/bios/clock.h"

namespace {

constexpr double kTicksPerSecond = 18.2;
constexpr std::int32_t kWarnSeconds = 120;
constexpr std::int32_t kIdleLimitSeconds = 300;
constexpr std::int32_t kStatusIntervalSeconds = 1;

// A count of seconds kept within 32 bits: past the largest or the smallest value it stays there,
// so that time added near the top does not come out as a time long gone.
std::int32_t Saturated(std::int64_t seconds) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      seconds, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

CallClock::CallClock(KitState& state, Clock& clock, StatusDrawer& status, KitWriter& writer,
                     CallEnder& ender, Trace* trace)
    : state_(state), clock_(clock), status_(status), writer_(writer), ender_(ender), trace_(trace) {
  deadline_ = clock_.deadlines().Add([this](std::int32_t) { return NextDeadline(); });
}

std::int64_t CallClock::TicksFor(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  // The same division ElapsedSince makes, so that the tick found is the one at which it turns,
  // whatever the rounding of the floating-point quotient.
  auto reaches = [seconds](std::int64_t ticks) {
    return static_cast<std::int64_t>(static_cast<double>(ticks) / kTicksPerSecond) >= seconds;
  };
  auto ticks = static_cast<std::int64_t>(static_cast<double>(seconds) * kTicksPerSecond);
  while (ticks > 0 && reaches(ticks - 1)) --ticks;
  while (!reaches(ticks)) ++ticks;
  return ticks;
}

std::int32_t CallClock::NextDeadline() const {
  const std::int64_t timeLeft = state_.DoorInfo.TimeLeft();
  std::int64_t next = StartTick + TicksFor(timeLeft);
  if (!TimeWarned) next = std::min(next, StartTick + TicksFor(timeLeft - kWarnSeconds));
  next = std::min(next, ActivityTick + TicksFor(kIdleLimitSeconds));
  if (state_.DoorInfo.StatusLineOn())
    next = std::min(next, StatusTick + TicksFor(kStatusIntervalSeconds));
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(next, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t CallClock::Now() {
  return clock_.Ticks();
}

void CallClock::MarkStart() {
  StartTick = Now();
}

void CallClock::StartTimers() {
  StatusTick = ActivityTick = Now();
  TimeWarned = false;
  Note("timers started: " + std::to_string(TimeLeftSecs()) + " s left, inactivity limit " +
       std::to_string(kIdleLimitSeconds) + " s");
}

void CallClock::NoteActivity() {
  ActivityTick = Now();
}

std::int32_t CallClock::ElapsedSince(std::int32_t tick) {
  // The difference is a signed 32-bit number, as the two readings' plain difference is.
  const auto diff = static_cast<std::int32_t>(static_cast<std::uint32_t>(Now()) -
                                              static_cast<std::uint32_t>(tick));
  return static_cast<std::int32_t>(static_cast<double>(diff) / kTicksPerSecond);
}

std::int32_t CallClock::TimeLeftSecs() {
  return Saturated(std::int64_t{state_.DoorInfo.TimeLeft()} - ElapsedSince(StartTick));
}

std::int32_t CallClock::IdleLeftSecs() {
  return kIdleLimitSeconds - ElapsedSince(ActivityTick);
}

std::int32_t CallClock::StatusDueSecs() {
  return kStatusIntervalSeconds - ElapsedSince(StatusTick);
}

void CallClock::AdjustTime(std::int16_t delta) {
  DoorInfoRecord& info = state_.DoorInfo;
  info.SetTimeLeft(Saturated(std::int64_t{info.TimeLeft()} + delta));
  Note(std::string("sysop ") + (delta < 0 ? "took " : "added ") +
       std::to_string(delta < 0 ? -delta : delta) + " s: " + std::to_string(TimeLeftSecs()) +
       " s left");
  if (info.StatusLineOn()) status_.DrawStatus(StatusPart::TimeLeft);
}

void CallClock::ClockChecks(std::uint8_t key) {
  if (key != 0) NoteActivity();
  if (TimeLeftSecs() <= 0) {
    Note("time used up (" + std::to_string(TimeLeftSecs()) + " s left): the call ends");
    ender_.EndCall();
  }
  if (TimeLeftSecs() <= kWarnSeconds && !TimeWarned) {
    TimeWarned = true;
    Note("time warning shown: " + std::to_string(TimeLeftSecs()) + " s left");
    writer_.WriteColour("\r\nWarning only 2 minutes left!!!\r\n\n");
  }
  // Once the sysop has added time the warning may come again when it runs down.
  if (TimeLeftSecs() > kWarnSeconds && TimeWarned) {
    TimeWarned = false;
    Note("time warning given back: " + std::to_string(TimeLeftSecs()) + " s left");
  }
  if (IdleLeftSecs() <= 0) {
    Note("no key for " + std::to_string(kIdleLimitSeconds - IdleLeftSecs()) + " s (the limit is " +
         std::to_string(kIdleLimitSeconds) + " s): the call ends");
    ender_.EndCall();
  }
  if (StatusDueSecs() <= 0) {
    if (state_.DoorInfo.StatusLineOn()) status_.DrawStatus(StatusPart::TimeLeft);
    StatusTick = Now();
  }
}
