#pragma once
// Clock: the program's one time source. Ticks are the PC timer's, 1,573,040 a day (about 18.2 a
// second). Ticks() counts from midnight of the day the program started and keeps counting past
// midnight, so differences of two readings stay right across midnight; BiosTicks() is the same
// count wrapped to the day, as the BIOS keeps it at 0040:006C. Now() gives the local date and
// time from the same source. Tests use TestClock, which they set and advance by hand.
#include <cstdint>

struct DateTime {
  int year = 1994, month = 1, day = 1;
  int weekday = 6;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0;
};

class Clock {
 public:
  static constexpr std::int32_t kTicksPerDay = 1573040;
  static constexpr double kTicksPerSecond = 18.2;

  virtual ~Clock() = default;
  virtual std::int32_t Ticks() = 0;
  virtual DateTime Now() = 0;
  // True for a clock that only moves when a test moves it: idle waits must not sleep on it.
  virtual bool IsManual() const { return false; }

  std::uint32_t BiosTicks() { return static_cast<std::uint32_t>(Ticks() % kTicksPerDay); }
};

// The host's monotonic clock, anchored at the local time of day when it was made.
class HostClock final : public Clock {
 public:
  HostClock();
  std::int32_t Ticks() override;
  DateTime Now() override;

 private:
  double start_mono_;         // seconds, host monotonic clock
  std::int32_t start_ticks_;  // tick count since local midnight at start
  long long start_epoch_;     // host time_t at start
};

class TestClock final : public Clock {
 public:
  // Starts at the given date and time (weekday computed from the date).
  explicit TestClock(DateTime start = {1994, 3, 8, 2, 10, 0, 0});
  std::int32_t Ticks() override { return ticks_; }
  DateTime Now() override;
  bool IsManual() const override { return true; }

  void Advance(std::int32_t ticks) { ticks_ += ticks; }
  void AdvanceSeconds(double seconds);
  void Set(DateTime when);

 private:
  DateTime day_;  // the date at tick 0 of the current count
  std::int32_t ticks_ = 0;
  double fraction_ = 0;  // part of a tick carried by AdvanceSeconds
};

// Day of the week (0 = Sunday) of a date of the Gregorian calendar.
int WeekdayOf(int year, int month, int day);
