#pragma once
// CallClock: the caller's time left, the two-minute warning, the inactivity limit and the
// once-a-second status refresh. Everything runs from the key poll (ClockChecks); the kit has no
// timer of its own. The tick count is the machine's, which keeps counting past midnight, so a
// call that spans midnight keeps its time with the same 18.2-tick arithmetic.
//
// While the call runs, the clock's next limit is one of the machine clock's deadlines: the time
// used up, the two-minute warning (until it is shown), the inactivity limit and, while the status
// line is on, its next refresh. A waiting door then sleeps until the earliest of them, and the
// poll that wakes finds it due on the same tick as a poll at every tick would.
//
// The clock sits below what it sets going: the status line that shows it, the output pipeline
// its warning goes through and the shut-down that ends the call; it reaches them through the
// small interfaces it is given.
//
// With a trace (kind clock), the events that change the course of the call are noted: the
// timers started, the warning shown (and given back when the sysop added time), the time used
// up, the inactivity limit reached, and each change the sysop makes to the time left. The
// once-a-second status refresh is not: it says nothing the status line does not.
#include <cstdint>
#include <string>

#include "kit/core/call_ender.h"
#include "kit/core/kit_state.h"
#include "kit/core/kit_writer.h"
#include "kit/core/status_drawer.h"
#include "platform/core/hooks.h"
#include "platform/core/trace.h"

class Clock;

class CallClock {
 public:
  CallClock(KitState& state, Clock& clock, StatusDrawer& status, KitWriter& writer,
            CallEnder& ender, Trace* trace = nullptr);

  // Written by the clock's own operations below, read by anyone.
  std::int32_t StartTick = 0, StatusTick = 0, ActivityTick = 0;
  bool TimeWarned = false;

  // StartTick := now: the call's time left counts from here (kit start-up, before DoorStart).
  void MarkStart();
  // StatusTick := ActivityTick := now, TimeWarned := false (the end of DoorStart).
  void StartTimers();
  // ActivityTick := now: someone is at the keys (a key from either side, each round of a chat).
  void NoteActivity();

  std::int32_t Now();  // the tick count
  std::int32_t ElapsedSince(std::int32_t tick);
  std::int32_t TimeLeftSecs();
  std::int32_t IdleLeftSecs();
  std::int32_t StatusDueSecs();
  void AdjustTime(std::int16_t delta);
  // The checks every PollKey makes after its key handling; `key` is what it is about to return.
  void ClockChecks(std::uint8_t key);

  // The first tick at which one of the checks above has something to do, from what the clock
  // holds now (no reading of the clock).
  std::int32_t NextDeadline() const;
  // The fewest ticks after which ElapsedSince gives at least `seconds`.
  static std::int64_t TicksFor(std::int64_t seconds);

 private:
  KitState& state_;
  Clock& clock_;
  StatusDrawer& status_;
  KitWriter& writer_;
  void Note(const std::string& text) {
    if (trace_) trace_->Note(TraceKind::Clock, text);
  }

  CallEnder& ender_;
  Trace* trace_;  // nullptr: not traced
  HookHandle deadline_;
};
