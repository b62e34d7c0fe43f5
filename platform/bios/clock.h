#pragma once
// Clock: the program's one time source. Ticks are the PC timer's, 1,573,040 a day (about 18.2 a
// second). Ticks() counts from midnight of the day the program started and keeps counting past
// midnight, so differences of two readings stay right across midnight; BiosTicks() is the same
// count wrapped to the day, as the BIOS keeps it at 0040:006C. Now() gives the local date and
// time from the same source. Tests use TestClock, which they set and advance by hand.
//
// Every reading (Ticks, BiosTicks, Now) first runs the read hooks: the machine delivers pending
// interrupts there, as a PC's timer and UART interrupts land between the program's steps.
//
// The clock also keeps the deadlines of the timed waits that run (deadlines.h), on the count
// Ticks() gives, so that an idle wait can sleep until the earliest of them.
#include <cstdint>
#include <functional>

#include "platform/core/deadlines.h"
#include "platform/core/hooks.h"

struct DateTime {
  int year = 1994, month = 1, day = 1;
  int weekday = 6;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0;
};

class Clock {
 public:
  static constexpr std::int32_t kTicksPerDay = 1573040;
  static constexpr double kTicksPerSecond = 18.2;

  Clock() = default;
  virtual ~Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  std::int32_t Ticks() {
    reads_.Run();
    return ReadTicks();
  }
  DateTime Now() {
    reads_.Run();
    return ReadNow();
  }
  std::uint32_t BiosTicks() { return static_cast<std::uint32_t>(Ticks() % kTicksPerDay); }

  HookHandle AddReadHook(std::function<void()> hook) { return reads_.Add(std::move(hook)); }

  // The deadlines of the timed waits that run now.
  Deadlines& deadlines() { return deadlines_; }

  // An idle wait of at most `millis` is about to block; returns how long it may block on its
  // sources. The host's clock runs on by itself while the program blocks, so the whole bound. A
  // TestClock only moves when it is told to: the wait moves it on by its bound and does not
  // block, so that a time-out nothing ends runs out in a test as it does on the host, at no cost.
  virtual int BeginIdleWait(int millis) = 0;
  // An idle wait is about to block until the count reaches `tick` (later than now); returns how
  // long it may block, in milliseconds. The host's clock: until that tick has begun. A
  // TestClock moves on to that tick and the wait does not block.
  virtual int BeginIdleWaitUntil(std::int32_t tick) = 0;

 private:
  virtual std::int32_t ReadTicks() = 0;
  virtual DateTime ReadNow() = 0;
  HookList<void()> reads_;
  Deadlines deadlines_;
};

// The host's monotonic clock, anchored at the local time of day when it was made.
class HostClock final : public Clock {
 public:
  HostClock();
  int BeginIdleWait(int millis) override { return millis; }
  int BeginIdleWaitUntil(std::int32_t tick) override;

  // The milliseconds from `elapsed` seconds after the start (at tick `startTicks`) until tick
  // `tick` begins, rounded up so that a wait of that long finds the tick begun; 0 when it has
  // begun already, at most a day.
  static int MillisUntil(double elapsed, std::int32_t startTicks, std::int32_t tick);

 private:
  std::int32_t ReadTicks() override;
  DateTime ReadNow() override;
  double start_mono_;         // seconds, host monotonic clock
  std::int32_t start_ticks_;  // tick count since local midnight at start
  long long start_epoch_;     // host time_t at start
};

class TestClock final : public Clock {
 public:
  // Starts at the given date and time (weekday computed from the date).
  explicit TestClock(DateTime start = {1994, 3, 8, 2, 10, 0, 0});
  // Moves on by the wait's bound in whole ticks (at least one), and the wait only looks.
  int BeginIdleWait(int millis) override;
  // Moves on to `tick` (when it is later), and the wait only looks.
  int BeginIdleWaitUntil(std::int32_t tick) override;

  void Advance(std::int32_t ticks) { ticks_ += ticks; }
  void AdvanceSeconds(double seconds);
  void Set(DateTime when);

 private:
  std::int32_t ReadTicks() override { return ticks_; }
  DateTime ReadNow() override;
  DateTime day_;  // the date at tick 0 of the current count
  std::int32_t ticks_ = 0;
  double fraction_ = 0;  // part of a tick carried by AdvanceSeconds
};

// Day of the week (0 = Sunday) of a date of the Gregorian calendar.
int WeekdayOf(int year, int month, int day);
