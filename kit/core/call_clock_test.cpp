#include <gtest/gtest.h>

#include <string>

#include "kit/testing/test_support.h"

namespace {

const std::string kWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";

int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
    ++n;
  return n;
}

// These tests set the moment of every check themselves: a poll stands for one look at the
// clock at the moment the test moved it to. While this is held, a poll that finds nothing waits
// one tick, as a wait with no deadline registered does, instead of sleeping on to the call
// clock's next deadline (deadlines_test.cpp shows those waits).
class TickPolls {
 public:
  explicit TickPolls(KitHarness& h)
      : next_tick_(h.clock().deadlines().Add([](std::int32_t now) { return now + 1; })) {}

 private:
  HookHandle next_tick_;
};

// The kit counts 18.2 ticks to the second; these tests move the clock in the kit's seconds,
// counted from where the clock stood when this was made and rounded up to whole ticks, so that
// the expected figures are whole.
class KitSeconds {
 public:
  explicit KitSeconds(KitHarness& h) : h_(h), base_(h.clock().Ticks()), polls_(h) {}
  void Advance(int seconds) {
    seconds_ += seconds;
    const std::int32_t target = base_ + static_cast<std::int32_t>((seconds_ * 182 + 9) / 10);
    h_.clock().Advance(target - h_.clock().Ticks());
  }
  // Polls once per second for `seconds` seconds, the caller typing a key every `keyEvery`
  // seconds (0: never). Returns the exit code when a poll ended the call.
  std::optional<int> PollFor(int seconds, int keyEvery = 0) {
    return h_.RunToHalt([&] {
      for (int s = 1; s <= seconds; ++s) {
        Advance(1);
        if (keyEvery && s % keyEvery == 0) h_.link().Type("k");
        h_.kit().poll().PollKey();
      }
    });
  }

 private:
  KitHarness& h_;
  std::int32_t base_;
  long long seconds_ = 0;
  TickPolls polls_;
};

TEST(ElapsedSince, WholeSecondsTruncatedTowardZero) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {0, 0},        {18, 0},  {19, 1},   {182, 10},        {1092, 60},
      {65520, 3600}, {-18, 0}, {-19, -1}, {1573040, 86430},
  };
  for (auto [ticks, seconds] : cases) {
    KitHarness h;
    h.clock().Advance(100000);
    const std::int32_t t = h.clock().Ticks() - ticks;
    EXPECT_EQ(h.kit().callClock().ElapsedSince(t), seconds) << ticks;
  }
}

TEST(CallClock, WarnsOnceWhenTwoMinutesAreLeft) {
  KitHarness h;
  h.door.SetTimeLeft(121);
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  h.kit().poll().PollKey();
  EXPECT_EQ(h.link().Sent(), "");
  EXPECT_FALSE(h.kit().callClock().TimeWarned);
  t.Advance(1);
  h.kit().poll().PollKey();
  EXPECT_TRUE(h.kit().callClock().TimeWarned);
  EXPECT_EQ(h.link().Sent(), kWarning);
  // One colour write of the whole text: its line ends count towards what it showed.
  EXPECT_EQ(h.kit().state().ShownLength, kWarning.size());
  EXPECT_EQ(t.PollFor(30), std::nullopt);
  EXPECT_EQ(Count(h.link().Sent(), kWarning), 1);
  // Shown locally too.
  bool shown = false;
  for (auto& row : h.Screen()) shown |= row == "Warning only 2 minutes left!!!";
  EXPECT_TRUE(shown);
  // Below the status line, which is left as it was.
  EXPECT_EQ(h.Row(2).substr(0, 15), "SPRINGFIELD, IL");
}

TEST(CallClock, TheWarningComesAgainAfterTheSysopAddedTime) {
  KitHarness h;
  h.door.SetTimeLeft(125);
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  EXPECT_EQ(t.PollFor(10), std::nullopt);
  EXPECT_EQ(Count(h.link().Sent(), kWarning), 1);
  h.PressScan(Scan::PgUp);
  h.kit().poll().PollKey();
  EXPECT_FALSE(h.kit().callClock().TimeWarned);
  // The minutes show the added time at once: 125 + 300 - 10 seconds.
  EXPECT_EQ(h.Row(1).substr(42, 8), "Left: 6 ");
  EXPECT_EQ(t.PollFor(200, 60), std::nullopt);
  EXPECT_EQ(Count(h.link().Sent(), kWarning), 1);
  EXPECT_EQ(t.PollFor(100, 60), std::nullopt);
  EXPECT_EQ(Count(h.link().Sent(), kWarning), 2);
}

TEST(CallClock, TimeUsedUpAfterPgDnEndsTheCallInTheSamePoll) {
  KitHarness h;
  h.door.SetTimeLeft(200);
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  h.link().TakeSent();
  h.PressScan(Scan::PgDn);
  EXPECT_EQ(h.RunToHalt([&] { h.kit().poll().PollKey(); }), 0);
  EXPECT_EQ(h.ReadDropFile().TimeLeft(), -100);
  // Silently: no warning on the way out.
  EXPECT_EQ(h.link().Sent(), "");
}

TEST(CallClock, ANegativeTimeAtStartEndsTheCallAtTheFirstPoll) {
  KitHarness h;
  h.door.SetTimeLeft(-5);
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  EXPECT_EQ(h.RunToHalt([&] { h.kit().poll().PollKey(); }), 0);
  EXPECT_EQ(h.ReadDropFile().TimeLeft(), -5);
}

TEST(CallClock, TimeUsedUpEndsTheCallSilently) {
  KitHarness h;
  h.door.SetTimeLeft(100);
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  EXPECT_EQ(t.PollFor(99, 10), std::nullopt);
  h.link().TakeSent();
  EXPECT_EQ(t.PollFor(1), 0);
  EXPECT_EQ(h.ReadDropFile().TimeLeft(), 0);
  EXPECT_EQ(h.link().Sent(), "");
}

struct IdleCase {
  const char* name;
  bool localMode;
};

class Inactivity : public ::testing::TestWithParam<IdleCase> {};

TEST_P(Inactivity, FiveMinutesWithoutAKeyEndTheCall) {
  KitHarness h;
  h.door.SetLocalMode(GetParam().localMode);
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  EXPECT_EQ(t.PollFor(299), std::nullopt);
  EXPECT_EQ(t.PollFor(1), 0);
  EXPECT_EQ(h.ReadDropFile().TimeLeft(), 3300);
}

INSTANTIATE_TEST_SUITE_P(Table, Inactivity,
                         ::testing::Values(IdleCase{"Remote", false}, IdleCase{"Local", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CallClock, EveryKeyRestartsTheInactivityClock) {
  KitHarness h;
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  EXPECT_EQ(t.PollFor(200), std::nullopt);
  h.link().Type("x");
  EXPECT_EQ(h.kit().poll().PollKey(), 'x');
  EXPECT_EQ(t.PollFor(200), std::nullopt);
  h.PressKey('y');
  EXPECT_EQ(h.kit().poll().PollKey(), 'y');
  EXPECT_EQ(t.PollFor(299), std::nullopt);
  EXPECT_EQ(t.PollFor(1), 0);
}

TEST(CallClock, SysopFunctionKeysDoNotRestartTheInactivityClock) {
  KitHarness h;
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  EXPECT_EQ(t.PollFor(200), std::nullopt);
  h.PressScan(Scan::AltS);
  EXPECT_EQ(h.kit().poll().PollKey(), 0);
  EXPECT_EQ(t.PollFor(99), std::nullopt);
  EXPECT_EQ(t.PollFor(1), 0);
}

TEST(CallClock, ACallAcrossMidnightKeepsItsTime) {
  KitHarness h;
  h.clock().Set({1994, 3, 8, 2, 23, 50, 0});
  h.door.SetTimeLeft(3600);
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  // Twenty minutes, ten of them after midnight.
  EXPECT_EQ(t.PollFor(1200, 60), std::nullopt);
  EXPECT_EQ(h.kit().callClock().TimeLeftSecs(), 2400);
  EXPECT_EQ(h.Row(1).substr(42, 9), "Left: 40 ");
  EXPECT_EQ(h.RunToHalt([&] { h.kit().session().EndCall(); }), 0);
  EXPECT_EQ(h.ReadDropFile().TimeLeft(), 2400);
}

TEST(CallClock, ACallLongerThanAnHourCountsEveryHour) {
  KitHarness h;
  h.door.SetTimeLeft(90 * 60);
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  EXPECT_EQ(t.PollFor(70 * 60, 60), std::nullopt);
  EXPECT_EQ(h.kit().callClock().TimeLeftSecs(), 1200);
  {
    // A shut-down now writes back 1200 seconds.
    KitHarness copy;
    copy.door.SetTimeLeft(90 * 60);
    ASSERT_EQ(copy.Start(), std::nullopt);
    KitSeconds(copy).Advance(70 * 60);
    EXPECT_EQ(copy.RunToHalt([&] { copy.kit().session().EndCall(); }), 0);
    EXPECT_EQ(copy.ReadDropFile().TimeLeft(), 1200);
  }
  EXPECT_EQ(t.PollFor(20 * 60 - 1, 60), std::nullopt);
  EXPECT_EQ(t.PollFor(1), 0);
}

TEST(CallClock, TheStatusLineIsRefreshedOnceASecond) {
  KitHarness h;
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  // Spoil the minutes field; the refresh must put it back.
  h.kit().statusLine().PutStatusText(43, 1, "xxxxxxxxxx", 7, 0);
  h.clock().Advance(18);  // under a second
  h.kit().poll().PollKey();
  EXPECT_EQ(h.Row(1).substr(42, 10), "xxxxxxxxxx");
  h.clock().Advance(1);
  h.kit().poll().PollKey();
  EXPECT_EQ(h.Row(1).substr(42, 10), "Left: 59  ");
  EXPECT_EQ(h.kit().callClock().StatusTick, h.clock().Ticks());
}

TEST(CallClock, WithTheStatusLineOffTheRefreshIsOnlyRescheduled) {
  KitHarness h;
  h.door.SetStatusLineOn(false);
  ASSERT_EQ(h.Start(), std::nullopt);
  TickPolls polls(h);
  const auto before = h.Screen();
  const std::int32_t start = h.kit().callClock().StatusTick;
  h.clock().Advance(18);  // under a second: not due
  h.kit().poll().PollKey();
  EXPECT_EQ(h.kit().callClock().StatusTick, start);
  h.clock().Advance(1);
  h.kit().poll().PollKey();
  EXPECT_EQ(h.kit().callClock().StatusTick, h.clock().Ticks());
  EXPECT_EQ(h.Screen(), before);
}

TEST(AdjustTime, ChangesTheStoredTimeWithoutLimit) {
  KitHarness h;
  h.door.SetTimeLeft(100);
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  h.kit().callClock().AdjustTime(-300);
  EXPECT_EQ(h.kit().state().DoorInfo.TimeLeft(), -200);
  EXPECT_EQ(h.Row(1).substr(42, 9), "Left: -3 ");
  h.kit().callClock().AdjustTime(32767);
  EXPECT_EQ(h.kit().state().DoorInfo.TimeLeft(), 32567);
}

}  // namespace
