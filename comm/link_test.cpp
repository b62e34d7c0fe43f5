/*
 * Pins down PortTimer on a TestClock that the tests move by hand. A table of waits is walked to
 * the last waiting tick and one beyond it, including waits that cross midnight or last a whole
 * day. The other tests cover the deadline a running timer registers, an idle loop that relies on
 * it, and negative lengths.
 */
#include "comm/link.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/bios/clock.h"
#include "platform/host/idle.h"
#include "platform/testing/idle_watch.h"

namespace {

struct TimerCase {
  const char* name;
  DateTime start;
  std::int32_t ticks;
  // Equal to ticks except where Start cuts the length: 2000000 ticks wait for 1573040.
  std::int32_t lastWaiting;  // ticks after the start at which the timer has not yet expired
};

TEST(PortTimer, ExpiresOneTickAfterItsLength) {
  const TimerCase cases[] = {
      {"a drain of 100 ticks",
       {.year = 1994, .month = 3, .day = 8, .hour = 14, .minute = 0, .second = 0},
       100,
       100},
      {"no time at all",
       {.year = 1994, .month = 3, .day = 8, .hour = 14, .minute = 0, .second = 0},
       0,
       0},
      {"a wait across midnight",
       {.year = 1994, .month = 3, .day = 8, .hour = 23, .minute = 59, .second = 58},
       100,
       100},
      {"a start right on midnight",
       {.year = 1994, .month = 3, .day = 9, .hour = 0, .minute = 0, .second = 0},
       50,
       50},
      {"more than a day is cut to one day",
       {.year = 1994, .month = 3, .day = 8, .hour = 14, .minute = 0, .second = 0},
       2000000,
       PortTimer::kMaxTicks},
      {"exactly one day",
       {.year = 1994, .month = 3, .day = 8, .hour = 23, .minute = 0, .second = 0},
       PortTimer::kMaxTicks,
       PortTimer::kMaxTicks},
  };
  for (const auto& c : cases) {
    TestClock clock(c.start);
    PortTimer timer;
    timer.Start(clock, c.ticks);
    EXPECT_EQ(timer.start, static_cast<std::int32_t>(clock.BiosTicks())) << c.name;
    EXPECT_EQ(timer.expiry, timer.start + std::min(c.ticks, PortTimer::kMaxTicks)) << c.name;
    EXPECT_FALSE(timer.Expired(clock)) << c.name;
    // Walk up to the last waiting tick in a few steps, looking on the way.
    std::int32_t walked = 0;
    // A third, a third, then the rest, with min stopping the last step from overshooting: a wait
    // of 100 is looked at after 33, 66 and 100 ticks.
    for (std::int32_t step : {c.lastWaiting / 3, c.lastWaiting / 3, c.lastWaiting}) {
      std::int32_t to = std::min(walked + step, c.lastWaiting);
      clock.Advance(to - walked);
      walked = to;
      EXPECT_FALSE(timer.Expired(clock)) << c.name << " at " << walked;
    }
    // After a whole day the BIOS count is just one past the start, as if the wait had barely
    // begun, so here Expired must go by the count that does not wrap.
    clock.Advance(1);
    EXPECT_TRUE(timer.Expired(clock)) << c.name;
    EXPECT_EQ(timer.ExpiryTick(), clock.Ticks()) << c.name << ": the first tick it has expired";
  }
}

// A timer's expiry is a deadline of the clock while the timer lives, so that a wait that idles
// between two looks at it sleeps until then.
TEST(PortTimer, ItsExpiryIsADeadlineWhileItLives) {
  TestClock clock;
  const std::int32_t now = clock.Ticks();
  {
    PortTimer timer;
    timer.Start(clock, 100);
    EXPECT_EQ(clock.deadlines().Earliest(now), now + 101);
  }
  EXPECT_EQ(clock.deadlines().Earliest(now), std::nullopt) << "gone with the timer";
}

TEST(PortTimer, AWaitThatIdlesUntilItExpiresWaitsOnce) {
  TestClock clock;
  Idle idle(clock);
  IdleWatch watch(idle, clock);
  PortTimer timer;
  timer.Start(clock, 100);
  while (!timer.Expired(clock)) idle.EmptyPoll();
  // A deadline one tick early would wake the loop while Expired is still false and add a second
  // wait.
  EXPECT_EQ(watch.Ends(), (std::vector<std::int32_t>{timer.ExpiryTick()}));
}

TEST(PortTimer, UsesTheBiosCountThatReturnsToZeroAtMidnight) {
  TestClock clock({.year = 1994, .month = 3, .day = 8, .hour = 23, .minute = 59, .second = 59});
  PortTimer timer;
  timer.Start(clock, 100);
  // The start is about 18 ticks before midnight, so 40 ticks wrap the count. Adding kMaxTicks back
  // gives start + 40, still short of start + 100.
  clock.Advance(40);
  ASSERT_LT(clock.BiosTicks(), static_cast<std::uint32_t>(timer.start)) << "past midnight";
  EXPECT_FALSE(timer.Expired(clock));
}

TEST(PortTimer, ANegativeLengthHasRunOutAtOnce) {
  TestClock clock;
  PortTimer timer;
  // The expiry falls five ticks before the start, so the first look finds it passed.
  timer.Start(clock, -5);
  EXPECT_TRUE(timer.Expired(clock));
}

}  // namespace
