/*
 * Checks the hand-driven clock over dates, ticks, carried fractions and idle waits, and the host's
 * clock over its wait arithmetic and a rough look at the real time. The hand-driven clock stands
 * still unless a test sets it, advances it or begins an idle wait on it, so exact tick differences
 * can be expected. The host's clock runs on by itself: its live readings get loose bounds, and its
 * exact cases go through a static function that takes the elapsed time as an argument.
 */
#include "platform/bios/clock.h"

#include <gtest/gtest.h>

namespace {

struct DateCase {
  int year, month, day, weekday;
};

// The weekday passed in is 0 and must be replaced by the computed one. The dates include a leap
// day in 2000 and the day after 28 February 1900, which was no leap year.
TEST(TestClock, WeekdayComesFromTheDate) {
  const DateCase cases[] = {
      {1994, 3, 8, 2}, {1994, 12, 31, 6}, {1994, 1, 1, 6}, {2000, 2, 29, 2},
      {1970, 1, 1, 4}, {2024, 3, 1, 5},   {1900, 3, 1, 4}, {2100, 2, 28, 0},
  };
  for (const DateCase& c : cases) {
    TestClock clock({c.year, c.month, c.day, 0, 12, 0, 0});
    DateTime now = clock.Now();
    EXPECT_EQ(now.weekday, c.weekday) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(WeekdayOf(c.year, c.month, c.day), c.weekday);
    EXPECT_EQ(now.year, c.year);
    EXPECT_EQ(now.month, c.month);
    EXPECT_EQ(now.day, c.day);
  }
}

TEST(TestClock, WholeSecondsReadBackExactly) {
  TestClock clock;
  for (int h : {0, 9, 23}) {
    for (int m : {0, 5, 59}) {
      for (int s : {0, 7, 59}) {
        clock.Set({1994, 3, 8, 0, h, m, s});
        DateTime now = clock.Now();
        EXPECT_EQ(now.hour, h);
        EXPECT_EQ(now.minute, m);
        EXPECT_EQ(now.second, s);
      }
    }
  }
}

TEST(TestClock, TicksStartAtTheTimeOfDay) {
  TestClock clock({1994, 3, 8, 0, 12, 0, 0});
  EXPECT_EQ(clock.Ticks(), Clock::kTicksPerDay / 2);
  // Set starts a new count from the given day's midnight, so the count may go back here.
  clock.Set({1994, 3, 8, 0, 0, 0, 0});
  EXPECT_EQ(clock.Ticks(), 0);
}

TEST(TestClock, SmallStepsAddUpToWholeSeconds) {
  TestClock clock({1994, 3, 8, 0, 0, 0, 0});
  for (int i = 0; i < 5; ++i) clock.AdvanceSeconds(1);
  EXPECT_EQ(clock.Now().second, 5);
  // Each step is 1.82 ticks. Dropping the part tick every time would leave 550 ticks, about 30
  // seconds instead of 55.
  for (int i = 0; i < 55 * 10; ++i) clock.AdvanceSeconds(0.1);
  DateTime now = clock.Now();
  EXPECT_EQ(now.minute, 1);
  EXPECT_EQ(now.second, 0);
}

TEST(TestClock, MidnightMovesToTheNextDateAndTicksKeepCounting) {
  TestClock clock({1994, 12, 31, 0, 23, 59, 59});
  const std::int32_t before = clock.Ticks();
  clock.AdvanceSeconds(2);
  DateTime now = clock.Now();
  EXPECT_EQ(now.year, 1995);
  EXPECT_EQ(now.month, 1);
  EXPECT_EQ(now.day, 1);
  EXPECT_EQ(now.weekday, 0);
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.second, 1);
  // The count goes on past a day, so a difference across midnight stays right; the BIOS count
  // starts again from 0.
  EXPECT_GT(clock.Ticks(), Clock::kTicksPerDay);
  // Two seconds are 36.4 ticks: 36 count now and the rest is carried.
  EXPECT_EQ(clock.Ticks() - before, 36);
  EXPECT_LT(clock.BiosTicks(), 40u);
}

TEST(TestClock, LeapDayAndSeveralDays) {
  TestClock clock({1996, 2, 28, 0, 12, 0, 0});
  clock.Advance(Clock::kTicksPerDay);
  EXPECT_EQ(clock.Now().day, 29);
  clock.Advance(Clock::kTicksPerDay);
  EXPECT_EQ(clock.Now().month, 3);
  EXPECT_EQ(clock.Now().day, 1);
}

TEST(TestClock, AnIdleWaitMovesItOnByTheBoundInsteadOfBlocking) {
  struct Case {
    int millis;
    std::int32_t ticks;  // how far the wait moves the clock
  };
  // At 54.9 ms a tick, 1000 ms holds 18 whole ticks. A bound of 1 ms still moves one tick, or
  // repeated short waits would never reach a time-out.
  const Case cases[] = {
      {55, 1}, {1, 1}, {110, 2}, {1000, 18}, {0, 0},
  };
  for (const Case& c : cases) {
    TestClock clock;
    const std::int32_t before = clock.Ticks();
    EXPECT_EQ(clock.BeginIdleWait(c.millis), 0) << c.millis << " ms: the wait only looks";
    EXPECT_EQ(clock.Ticks() - before, c.ticks) << c.millis << " ms";
  }
}

TEST(TestClock, AWaitUntilATickMovesItOnToThatTickAndNeverBack) {
  TestClock clock;
  const std::int32_t start = clock.Ticks();
  EXPECT_EQ(clock.BeginIdleWaitUntil(start + 300), 0) << "the wait only looks";
  EXPECT_EQ(clock.Ticks(), start + 300);
  EXPECT_EQ(clock.BeginIdleWaitUntil(start + 10), 0);
  EXPECT_EQ(clock.Ticks(), start + 300) << "a tick that has passed leaves the clock alone";
}

// The host's wait until a tick lasts until ReadTicks counts that tick: the time from `elapsed`
// seconds after the start to the tick's beginning, rounded up to whole milliseconds.
TEST(HostClock, AWaitUntilATickLastsUntilTheTickBegins) {
  struct Case {
    const char* name;
    double elapsed;
    std::int32_t startTicks, tick;
    int millis;
  };
  // Ten ticks after the start begin at 549.26 ms; less the 500 already elapsed that leaves 49.26,
  // rounded up to 50. Rounding down would end the wait before the tick.
  const Case cases[] = {
      // A tick is 86400 / 1573040 s = 54.9255 ms.
      {"the next tick, from the start", 0.0, 0, 1, 55},
      {"from part way into a tick", 0.030, 0, 1, 25},
      {"nineteen ticks (the status line's refresh)", 0.0, 1000, 1019, 1044},
      {"counted from a start late in the day", 0.5, 1500000, 1500010, 50},
      {"a tick that has begun", 0.060, 0, 1, 0},
      {"a tick long past", 10.0, 0, 3, 0},
      {"more than a day away is cut to a day", 0.0, 0, 2 * Clock::kTicksPerDay, 86400000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HostClock::MillisUntil(c.elapsed, c.startTicks, c.tick), c.millis) << c.name;
}

TEST(Clock, EveryReadingRunsTheReadHooks) {
  TestClock clock;
  int reads = 0;
  {
    // The handle keeps the hook registered, so it is held until the block ends.
    auto hook = clock.AddReadHook([&] { ++reads; });
    (void)clock.Ticks();
    (void)clock.BiosTicks();
    (void)clock.Now();
    // BiosTicks reads through Ticks, so it adds one run, not two.
    EXPECT_EQ(reads, 3);
    clock.Advance(5);  // setting the clock is no reading
    EXPECT_EQ(reads, 3);
  }
  (void)clock.Ticks();
  EXPECT_EQ(reads, 3) << "the hook went with its handle";
}

TEST(HostClock, GivesAPlausibleLocalTime) {
  HostClock clock;
  const std::int32_t first = clock.Ticks();
  DateTime now = clock.Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.weekday, 0);
  EXPECT_LE(now.weekday, 6);
  EXPECT_GE(first, 0);
  EXPECT_LE(first, Clock::kTicksPerDay);
  EXPECT_GE(clock.Ticks(), first);
  // The host's clock runs on by itself: an idle wait blocks for its whole bound.
  EXPECT_EQ(clock.BeginIdleWait(55), 55);
  // The tick count and the time of day come from the same source.
  const int secs = now.hour * 3600 + now.minute * 60 + now.second;
  // The time of day is cut to whole seconds and read after the ticks, hence the margin below.
  const double tick_secs = first * 86400.0 / Clock::kTicksPerDay;
  EXPECT_NEAR(tick_secs, secs, 2.0);
}

}  // namespace
