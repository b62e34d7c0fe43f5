#include "platform/host/idle.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/bios/clock.h"

namespace {

// One poll(2) call as the waiter made it.
struct PollCall {
  std::vector<int> fds;
  int timeout;
  std::vector<short> events;  // what each descriptor was polled for
};

// An idle waiter whose poll(2) is recorded; `ready` says which descriptors report input.
class IdleFixture : public ::testing::Test {
 protected:
  void Make(Clock& clock, Idle::ActivityCounter activity = {},
            Idle::Bound bound = Idle::Bound::Deadlines) {
    idle = std::make_unique<Idle>(clock, std::move(activity), bound);
    flush = idle->AddFlushHook([this] { log += "F"; });
    pump = idle->AddPumpHook([this] { log += "P"; });
    idle->SetPollFunction([this](pollfd* fds, unsigned long n, int timeout) {
      PollCall call{{}, timeout, {}};
      int count = 0;
      for (unsigned long i = 0; i < n; ++i) {
        call.fds.push_back(fds[i].fd);
        call.events.push_back(fds[i].events);
        bool r = fds[i].fd >= 0 && (fds[i].events & POLLIN) &&
                 std::find(ready.begin(), ready.end(), fds[i].fd) != ready.end();
        fds[i].revents = r ? POLLIN : 0;
        count += r;
      }
      calls.push_back(call);
      log += "W";
      return count;
    });
  }

  TestClock manual;
  HostClock host;
  std::unique_ptr<Idle> idle;
  HookHandle flush, pump;
  std::vector<int> ready;
  std::vector<PollCall> calls;
  std::string log;
};

TEST_F(IdleFixture, ActivityBetweenEmptyTestsNeverWaits) {
  Make(host);
  idle->AddSource(5);
  for (int i = 0; i < 5; ++i) {
    idle->NoteActivity();
    idle->EmptyPoll();
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(idle->Waits(), 0);
  EXPECT_EQ(log, "PPPPP");  // the terminal is still read while busy
}

TEST_F(IdleFixture, TheSecondEmptyTestFlushesThenWaitsOneTickThenPumps) {
  Make(host);
  idle->AddSource(5);
  idle->AddSource(9);
  idle->EmptyPoll();  // fresh waiter counts as busy
  idle->EmptyPoll();
  EXPECT_EQ(log, "PFWP");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].fds, (std::vector<int>{5, 9}));
  EXPECT_EQ(calls[0].timeout, Idle::kWaitMillis);
  EXPECT_EQ(idle->Waits(), 1);
  idle->EmptyPoll();  // still nothing happened: waits again
  EXPECT_EQ(idle->Waits(), 2);
}

TEST_F(IdleFixture, AManualClockNeverSleepsAndEachWaitMovesItOnOneTick) {
  Make(manual);
  idle->AddSource(5);
  const std::int32_t start = manual.Ticks();
  for (int i = 0; i < 4; ++i) idle->EmptyPoll();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& c : calls) EXPECT_EQ(c.timeout, 0);
  EXPECT_EQ(idle->Waits(), 3);
  EXPECT_EQ(manual.Ticks() - start, 3) << "the first test was busy; three waits of a tick";
}

TEST_F(IdleFixture, AWaitThatNewInputEndsAtOnceDoesNotMoveAManualClock) {
  Make(manual);
  idle->AddSource(5);
  idle->AddSource(9);
  ready = {9};
  idle->EmptyPoll();
  idle->EmptyPoll();  // a wait of a tick; 9 is left unread
  const std::int32_t before = manual.Ticks();
  ready = {5, 9};  // 5 has something new: the wait ends at once
  idle->EmptyPoll();
  EXPECT_EQ(manual.Ticks(), before);
  ready = {};
  idle->EmptyPoll();  // nothing anywhere: a whole tick
  EXPECT_EQ(manual.Ticks(), before + 1);
}

// Getting a wait ready reads the clock, which delivers: a caller's bytes that come in then are
// in the program's queue and no longer on their descriptor, so the wait must not begin. The next
// empty test, with nothing new, waits.
TEST_F(IdleFixture, WhatComesInWhileAWaitGetsReadyEndsItBeforeItBegins) {
  std::uint64_t moves = 0;
  Make(manual, [&moves] { return moves; });
  idle->AddSource(5);
  bool arrives = false;
  HookHandle delivery = manual.AddReadHook([&] {
    if (std::exchange(arrives, false)) ++moves;
  });
  const std::int32_t start = manual.Ticks();
  HookHandle deadline = manual.deadlines().At(start + 500);
  idle->EmptyPoll();  // busy
  arrives = true;
  idle->EmptyPoll();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].timeout, 0);
  EXPECT_EQ(manual.Ticks(), start) << "no wait, so no time passes";
  idle->EmptyPoll();
  EXPECT_EQ(manual.Ticks(), start + 500) << "nothing new: the wait lasts to the deadline";
}

TEST_F(IdleFixture, AWaitLastsUntilTheEarliestDeadline) {
  Make(manual);
  idle->AddSource(5);
  const std::int32_t start = manual.Ticks();
  HookHandle later = manual.deadlines().At(start + 90);
  HookHandle first = manual.deadlines().At(start + 40);
  idle->EmptyPoll();  // busy
  idle->EmptyPoll();
  ASSERT_EQ(calls.size(), 1u) << "one wait, not forty";
  EXPECT_EQ(calls[0].fds, (std::vector<int>{5}));
  EXPECT_EQ(manual.Ticks(), start + 40);
  first.Reset();  // that wait is over
  idle->EmptyPoll();
  EXPECT_EQ(manual.Ticks(), start + 90);
  EXPECT_EQ(idle->Waits(), 2);
}

TEST_F(IdleFixture, WithADeadlineAlreadyDueAWaitKeepsToOneTick) {
  Make(manual);
  const std::int32_t start = manual.Ticks();
  HookHandle far = manual.deadlines().At(start + 500);
  for (std::int32_t due : {start, start - 5}) {
    // Nobody acts on a deadline that has passed, so it must not make a busy loop either.
    HookHandle passed = manual.deadlines().At(due);
    const std::int32_t before = manual.Ticks();
    idle->NoteActivity();
    idle->EmptyPoll();  // busy
    idle->EmptyPoll();
    EXPECT_EQ(manual.Ticks(), before + 1) << due - start;
  }
}

TEST_F(IdleFixture, TheOneTickBoundIgnoresDeadlines) {
  Make(manual, {}, Idle::Bound::OneTick);
  const std::int32_t start = manual.Ticks();
  HookHandle deadline = manual.deadlines().At(start + 40);
  idle->EmptyPoll();
  idle->EmptyPoll();
  idle->EmptyPoll();
  EXPECT_EQ(manual.Ticks(), start + 2);
}

TEST_F(IdleFixture, OnTheHostTheTimeoutRunsToTheDeadline) {
  Make(host);
  // A thousand ticks on: the time to the deadline is at most 1000 ticks of 54.93 ms, and at
  // least 999 of them less whatever time this test took to get to the wait.
  HookHandle deadline = host.deadlines().At(host.Ticks() + 1000);
  idle->EmptyPoll();
  idle->EmptyPoll();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_GE(calls[0].timeout, 54000);
  EXPECT_LE(calls[0].timeout, 54926);
}

TEST_F(IdleFixture, RemovedSourcesAreNotWaitedOn) {
  Make(host);
  idle->AddSource(5);
  idle->AddSource(5);  // once only
  idle->AddSource(7);
  idle->AddSource(-1);  // no descriptor
  idle->RemoveSource(5);
  idle->EmptyPoll();
  idle->EmptyPoll();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].fds, (std::vector<int>{7}));
}

TEST_F(IdleFixture, ASourceThatTakesNoInputIsNotPolledForItUntilItDoes) {
  Make(host);
  bool taking = false;
  idle->AddSource(5, [&] { return taking; });
  idle->AddSource(9);
  ready = {5};  // bytes wait on 5 that its line does not take now
  idle->EmptyPoll();
  for (int i = 0; i < 3; ++i) idle->EmptyPoll();
  ASSERT_EQ(calls.size(), 3u);
  for (const PollCall& call : calls) {
    EXPECT_EQ(call.fds, (std::vector<int>{5, 9}));
    EXPECT_EQ(call.events, (std::vector<short>{0, POLLIN}));
    EXPECT_EQ(call.timeout, Idle::kWaitMillis) << "every wait blocks: none spins";
  }
  taking = true;
  idle->EmptyPoll();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].events, (std::vector<short>{POLLIN, POLLIN}));
}

TEST_F(IdleFixture, AWakeHintShortensAWaitButNeverLengthensIt) {
  Make(host);
  idle->AddSource(5);
  int hint = 3;
  idle->SetWakeHint([&] { return hint; });
  idle->EmptyPoll();
  idle->EmptyPoll();
  hint = 10'000;
  idle->EmptyPoll();
  hint = -1;
  idle->EmptyPoll();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].timeout, 3);
  EXPECT_EQ(calls[1].timeout, Idle::kWaitMillis);
  EXPECT_EQ(calls[2].timeout, Idle::kWaitMillis);
}

TEST_F(IdleFixture, ASourceLeftUnreadSitsOutTheNextWait) {
  Make(host);
  idle->AddSource(5);
  idle->AddSource(9);
  ready = {9};  // a peer that hung up: always readable, nobody reads it
  idle->EmptyPoll();
  idle->EmptyPoll();  // wakes at once on 9
  ASSERT_EQ(calls.size(), 1u);
  idle->EmptyPoll();  // 9 is still ready with nothing done: it sits out, the wait is a tick
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].timeout, 0);  // the look
  EXPECT_EQ(calls[2].fds, (std::vector<int>{5, -1}));
  EXPECT_EQ(calls[2].timeout, Idle::kWaitMillis);
}

TEST_F(IdleFixture, ASourceThatWasReadIsWaitedOnAgain) {
  Make(host);
  idle->AddSource(9);
  ready = {9};
  idle->EmptyPoll();
  idle->EmptyPoll();  // woken by 9
  ready = {};         // the program took what came
  idle->EmptyPoll();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].fds, (std::vector<int>{9}));
  EXPECT_EQ(calls[2].timeout, Idle::kWaitMillis);
}

TEST_F(IdleFixture, NewInputOnAnotherSourceEndsTheWaitAtOnce) {
  Make(host);
  idle->AddSource(5);
  idle->AddSource(9);
  ready = {9};
  idle->EmptyPoll();
  idle->EmptyPoll();
  ready = {5, 9};  // 9 still unread, but 5 has something new
  idle->EmptyPoll();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].fds, (std::vector<int>{5, -1}));
  EXPECT_EQ(calls[2].timeout, 0);
}

TEST_F(IdleFixture, ActivityClearsWhatWasLeftUnread) {
  Make(host);
  idle->AddSource(9);
  ready = {9};
  idle->EmptyPoll();
  idle->EmptyPoll();
  idle->NoteActivity();
  idle->EmptyPoll();  // busy: no wait
  idle->EmptyPoll();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].fds, (std::vector<int>{9}));  // no look first, 9 is waited on
}

TEST_F(IdleFixture, AMovedCounterIsActivity) {
  std::uint64_t drawn = 0;
  Make(host, [&drawn] { return drawn; });
  idle->EmptyPoll();
  for (int line = 0; line < 5; ++line) {
    ++drawn;  // a display loop: a line drawn, then a key test
    idle->EmptyPoll();
  }
  EXPECT_EQ(idle->Waits(), 0);
  idle->EmptyPoll();  // nothing drawn since the last test: now it waits
  EXPECT_EQ(idle->Waits(), 1);
}

TEST_F(IdleFixture, FlushRunsTheFlushHooksOnly) {
  Make(host);
  idle->Flush();
  EXPECT_EQ(log, "F");
}

TEST_F(IdleFixture, AHookGoesWithItsHandle) {
  Make(host);
  auto extra = idle->AddPumpHook([this] { log += "x"; });
  idle->EmptyPoll();
  extra.Reset();
  idle->EmptyPoll();
  EXPECT_EQ(log, "PxFWP");
}

// The real poll(2): input on a source ends the wait, and the pump runs after it.
TEST(IdleReal, InputOnASourceEndsTheWait) {
  HostClock clock;
  Idle idle(clock);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  idle.AddSource(p[0]);
  std::string seen;
  auto pump = idle.AddPumpHook([&] {
    char buf[8];
    pollfd q{p[0], POLLIN, 0};
    if (::poll(&q, 1, 0) == 1) {
      ssize_t n = ::read(p[0], buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
  });
  idle.EmptyPoll();
  ASSERT_EQ(::write(p[1], "k", 1), 1);
  idle.EmptyPoll();
  EXPECT_EQ(seen, "k");
  EXPECT_EQ(idle.Waits(), 1);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
