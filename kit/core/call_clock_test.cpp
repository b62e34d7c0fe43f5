#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/testing/test_support.h"
#include "platform/testing/idle_watch.h"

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
// clock's next deadline (the CallClockDeadlines tests below show those waits).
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

// The sum is kept within 32 bits: time added near the largest value stays there, and time taken
// near the smallest stays there, so the call neither ends at once nor runs on for ever.
TEST(AdjustTime, SaturatesAtTheLargestAndSmallestValues) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::int32_t timeLeft;
    std::int16_t delta;
    std::int32_t stored;
    const char* shown;        // the status line's time field
    std::optional<int> halt;  // what the next poll does
  };
  const Case cases[] = {
      {2147483500, 300, kMax, "Left: 35791394", std::nullopt},
      {kMax, 32767, kMax, "Left: 35791394", std::nullopt},
      {-2147483500, -300, kMin, "Left: -35791394", 0},
      {kMin, -32768, kMin, "Left: -35791394", 0},
  };
  for (const Case& c : cases) {
    KitHarness h;
    h.door.SetTimeLeft(c.timeLeft);
    ASSERT_EQ(h.Start(), std::nullopt) << c.timeLeft;
    KitSeconds t(h);
    h.kit().callClock().AdjustTime(c.delta);
    EXPECT_EQ(h.kit().state().DoorInfo.TimeLeft(), c.stored) << c.timeLeft;
    EXPECT_NE(h.Row(1).find(c.shown), std::string::npos) << c.timeLeft << ": " << h.Row(1);
    t.Advance(5);
    EXPECT_EQ(h.kit().callClock().TimeLeftSecs(), c.stored > 0 ? kMax - 5 : kMin) << c.timeLeft;
    EXPECT_EQ(t.PollFor(1), c.halt) << c.timeLeft;
  }
}

// ---- The waits between the checks -------------------------------------------------------------

// While the call waits, the idle waiter sleeps until the call clock's next deadline. For each
// limit: a call in which it comes first, a poll that waits, and where that wait ends.
TEST(CallClockDeadlines, AWaitEndsAtTheNextLimitsTick) {
  struct Case {
    const char* name;
    std::int32_t timeLeft;
    bool statusLine;
    // Where the wait ends, from the clock's ticks at the start of the wait.
    std::function<std::int32_t(const CallClock&)> ends;
    std::optional<int> halt;  // how the poll that waited ended
  };
  const Case cases[] = {
      {"the status line's refresh, a second on", 3600, true,
       [](const CallClock& c) { return c.StatusTick + 19; }, std::nullopt},
      {"the two-minute warning, 80 seconds on", 200, false,
       [](const CallClock& c) { return c.StartTick + 1456; }, std::nullopt},
      {"time used up, 100 seconds on (already warned)", 100, false,
       [](const CallClock& c) { return c.StartTick + 1820; }, 0},
      {"five minutes without a key", 3600, false,
       [](const CallClock& c) { return c.ActivityTick + 5460; }, 0},
  };
  for (const Case& c : cases) {
    KitHarness h;
    h.door.SetTimeLeft(c.timeLeft);
    h.door.SetStatusLineOn(c.statusLine);
    ASSERT_EQ(h.Start(), std::nullopt) << c.name;
    // The polls that find the program busy (start-up drew, a warning was written) wait for
    // nothing; the first that waits is the one to see.
    IdleWatch watch(h.machine().idle(), h.clock());
    std::int32_t expected = 0;
    const auto halt = h.RunToHalt([&] {
      for (int i = 0; i < 4 && watch.Polls().empty(); ++i) {
        expected = c.ends(h.kit().callClock());
        h.kit().poll().PollKey();
      }
    });
    EXPECT_EQ(halt, c.halt) << c.name;
    EXPECT_EQ(watch.Ends(), (std::vector<std::int32_t>{expected})) << c.name;
  }
}

// What a caller at the pause prompt who types nothing sees happen, and when: the tick of every
// change of what was sent to the caller and of the status line's first row, and of the end of
// the call. The changes are noted at each key test, before it can wait, so at the tick of the
// checks that made them.
struct Timeline {
  std::vector<std::pair<std::int32_t, std::string>> events;
  long waits = 0;
};

Timeline WaitAtThePause(Idle::Bound bound, std::int32_t timeLeft, bool statusLine, bool chat) {
  KitHarness h({.idleBound = bound});
  h.door.SetTimeLeft(timeLeft);
  h.door.SetStatusLineOn(statusLine);
  Timeline t;
  if (h.Start() != std::nullopt) return t;
  const std::int32_t start = h.clock().Ticks();
  std::size_t sent = 0;
  std::string row = h.Row(1);
  auto watch = h.keyboard().AddPollHook([&] {
    const std::int32_t at = h.clock().Ticks() - start;
    if (h.link().Sent().size() != sent) {
      t.events.emplace_back(at, "sent " + h.link().Sent().substr(sent));
      sent = h.link().Sent().size();
    }
    if (h.Row(1) != row) {
      row = h.Row(1);
      t.events.emplace_back(at, "status " + row);
    }
  });
  if (chat) h.PressScan(Scan::F1);
  const long waits = h.machine().idle().Waits();
  const auto halt = h.RunToHalt([&] { h.kit().prompts().PausePrompt(); });
  t.events.emplace_back(h.clock().Ticks() - start, "end " + std::to_string(halt.value_or(-1)));
  t.waits = h.machine().idle().Waits() - waits;
  return t;
}

TEST(CallClockDeadlines, EveryLimitFallsOnTheTickItFallsOnWithAWaitAtEveryTick) {
  struct Case {
    const char* name;
    std::int32_t timeLeft;
    bool statusLine, chat;
    long mostWaits;  // with the deadlines
  };
  const Case cases[] = {
      // About one wait a second (a refresh every 19 ticks), against 18.2.
      {"time used up, the status line on", 125, true, false, 125},
      // One for the warning, one for the end.
      {"time used up in a chat", 200, false, true, 2},
      {"five minutes without a key", 3600, false, false, 1},
      {"five minutes without a key, the status line on", 3600, true, false, 300},
  };
  for (const Case& c : cases) {
    const Timeline ticks = WaitAtThePause(Idle::Bound::OneTick, c.timeLeft, c.statusLine, c.chat);
    const Timeline deadlines =
        WaitAtThePause(Idle::Bound::Deadlines, c.timeLeft, c.statusLine, c.chat);
    ASSERT_GE(ticks.events.size(), 2u) << c.name;
    EXPECT_EQ(ticks.events.back().second, "end 0") << c.name;
    EXPECT_EQ(deadlines.events, ticks.events) << c.name;
    EXPECT_LE(deadlines.waits, c.mostWaits) << c.name;
    EXPECT_GT(ticks.waits, 15 * deadlines.waits) << c.name << ": a wait at every tick";
  }
}

}  // namespace

namespace {

// The trace's lines of the call clock, without their time stamps.
std::vector<std::string> ClockLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    const std::string kind = " clock  ";
    const std::size_t at = line.find(kind);
    if (at != std::string::npos) lines.push_back(line.substr(at + kind.size()));
  }
  return lines;
}

TraceSetup ClockTrace(TestDir& dir) {
  return {dir.Host("call.trace"), static_cast<std::uint16_t>(TraceKind::Clock), 1u << 20};
}

TEST(CallClockTrace, NotesTheWarningTheSysopsChangesAndTheTimeUsedUpButNotTheTicks) {
  TestDir dir;
  KitHarness h({.trace = ClockTrace(dir)});
  h.door.SetTimeLeft(125);
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  EXPECT_EQ(t.PollFor(10), std::nullopt);  // the warning, and ten status refreshes
  h.PressScan(Scan::PgUp);
  h.kit().poll().PollKey();
  h.PressScan(Scan::PgDn);
  h.kit().poll().PollKey();
  EXPECT_EQ(t.PollFor(114), std::nullopt);
  EXPECT_EQ(t.PollFor(1), 0);
  const std::vector<std::string> expected = {
      "timers started: 125 s left, inactivity limit 300 s",
      "time warning shown: 120 s left",
      "sysop added 300 s: 415 s left",
      "time warning given back: 415 s left",
      "sysop took 300 s: 115 s left",
      "time warning shown: 115 s left",
      "time used up (0 s left): the call ends",
  };
  EXPECT_EQ(ClockLines(dir.Host("call.trace")), expected);
}

TEST(CallClockTrace, NotesTheInactivityLimit) {
  TestDir dir;
  KitHarness h({.trace = ClockTrace(dir)});
  ASSERT_EQ(h.Start(), std::nullopt);
  KitSeconds t(h);
  EXPECT_EQ(t.PollFor(300), 0);
  const std::vector<std::string> lines = ClockLines(dir.Host("call.trace"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "no key for 300 s (the limit is 300 s): the call ends");
}

}  // namespace
