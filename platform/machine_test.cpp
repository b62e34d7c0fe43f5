#include "platform/machine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/pc_keys.h"
#include "platform/testing/idle_watch.h"
#include "platform/testing/memory_line.h"
#include "platform/testing/test_dir.h"

namespace {

struct MachineFixture : ::testing::Test {
  std::unique_ptr<Machine> machine = Machine::ForTest();
  int deliveries = 0;
  HookHandle counting = machine->AddDeliveryHook([this] { ++deliveries; });
};

TEST_F(MachineFixture, PendingInterruptsAreDeliveredAtEveryPointBetweenTheProgramsSteps) {
  struct Case {
    const char* point;
    std::function<void(Machine&)> step;
  };
  const Case cases[] = {
      {"tick count", [](Machine& m) { (void)m.clock().Ticks(); }},
      {"BIOS tick count", [](Machine& m) { (void)m.clock().BiosTicks(); }},
      {"time of day", [](Machine& m) { (void)m.clock().Now(); }},
      {"key test with a key waiting",
       [](Machine& m) {
         m.keyboard().PushChar('k');
         (void)m.keyboard().KeyPressed();
         m.keyboard().Clear();
       }},
      {"empty key test", [](Machine& m) { (void)m.keyboard().KeyPressed(); }},
      {"idle wait", [](Machine& m) { m.idle().EmptyPoll(); }},
  };
  for (const Case& c : cases) {
    deliveries = 0;
    c.step(*machine);
    EXPECT_GE(deliveries, 1) << c.point;
  }
}

TEST_F(MachineFixture, ADeliveryThatReadsTheClockDeliversNothingMore) {
  int depth = 0, deepest = 0;
  auto reading = machine->AddDeliveryHook([&] {
    ++depth;
    deepest = std::max(deepest, depth);
    (void)machine->clock().Ticks();
    (void)machine->keyboard().KeyPressed();
    --depth;
  });
  machine->Deliver();
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(deliveries, 1);
}

TEST_F(MachineFixture, ADeliveryHookGoesWithItsHandle) {
  counting.Reset();
  machine->Deliver();
  (void)machine->clock().Ticks();
  EXPECT_EQ(deliveries, 0);
}

// A test's idle hook runs beside the machine's own, which still waits: it can no longer
// silence the idle waiter by taking its place.
TEST_F(MachineFixture, AnIdleHookOfATestRunsBesideTheMachinesOwn) {
  int polls = 0;
  auto test = machine->keyboard().AddIdleHook([&] { ++polls; });
  const long waits = machine->idle().Waits();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(machine->keyboard().KeyPressed());
  EXPECT_EQ(polls, 3);
  EXPECT_GT(machine->idle().Waits(), waits);
}

// What a wait cannot be woken by is looked at once a tick: output the caller has not taken yet,
// and a carrier read from a modem's pins. Otherwise a wait sleeps until its deadline.
TEST_F(MachineFixture, WhatNothingWakesIsLookedAtEveryTick) {
  struct Case {
    const char* name;
    std::function<void(MemoryLine&)> line;
    std::int32_t ends;  // ticks after the start
  };
  const Case cases[] = {
      {"nothing to look at", [](MemoryLine&) {}, 500},
      {"output still queued", [](MemoryLine& l) { l.SetPending(10); }, 1},
      {"a modem's carrier", [](MemoryLine& l) { l.SetCarrierNeedsLooking(true); }, 1},
  };
  for (const Case& c : cases) {
    auto owned = std::make_unique<MemoryLine>();
    c.line(*owned);
    machine->WirePort(0, std::move(owned));
    IdleWatch watch(machine->idle(), machine->clock());
    const std::int32_t start = machine->clock().Ticks();
    HookHandle deadline = machine->clock().deadlines().At(start + 500);
    machine->idle().NoteActivity();
    machine->idle().EmptyPoll();
    machine->idle().EmptyPoll();
    EXPECT_EQ(watch.Ends(), (std::vector<std::int32_t>{start + c.ends})) << c.name;
  }
}

// The flush before a wait publishes the screen and takes in what viewers sent: a sysop's key
// that comes then is in the keyboard, no longer on its socket, so the wait must not begin. The
// key test that follows finds it.
TEST_F(MachineFixture, AKeyThatComesWhileAWaitGetsReadyEndsItBeforeItBegins) {
  IdleWatch watch(machine->idle(), machine->clock());
  const std::int32_t start = machine->clock().Ticks();
  HookHandle deadline = machine->clock().deadlines().At(start + 500);
  bool comes = false;
  HookHandle viewer = machine->idle().AddFlushHook([&] {
    if (std::exchange(comes, false)) machine->keyboard().PushChar('3');
  });
  machine->idle().NoteActivity();
  EXPECT_FALSE(machine->keyboard().KeyPressed());  // busy: no wait
  comes = true;
  EXPECT_TRUE(machine->keyboard().KeyPressed());
  EXPECT_EQ(machine->keyboard().ReadKey(), '3');
  EXPECT_EQ(machine->clock().Ticks(), start) << "no wait began";
  for (const auto& p : watch.Polls()) EXPECT_EQ(p.timeout, 0);
}

TEST(MachineSetup, WiredPortsAndTheTerminatorAreInPlaceFromTheStart) {
  MachineSetup setup;
  setup.clock = std::make_unique<TestClock>();
  setup.terminator = Halt::Unwinding();
  auto line = std::make_unique<MemoryLine>();
  MemoryLine* com2 = line.get();
  LineOptions options;
  options.telnet = true;
  setup.ports[1] = {std::move(line), options};
  Machine machine(std::move(setup));
  EXPECT_EQ(machine.SerialLine(0), nullptr);
  EXPECT_EQ(machine.SerialLine(1), com2);
  ASSERT_NE(machine.SerialOptions(1), nullptr);
  EXPECT_TRUE(machine.SerialOptions(1)->telnet);
  // The FOSSIL driver serves the port.
  Regs r;
  r.set_ah(0x04);
  r.dx = 1;
  machine.fossil().Int14(r);
  EXPECT_EQ(r.ax, 0x1954);
  // Batched output goes out at the end, and the halt unwinds to the test.
  com2->Write('x');
  const int flushes = com2->Flushes();
  try {
    machine.halt().Exit(4);
    ADD_FAILURE() << "the halt returned";
  } catch (const HaltUnwind& u) {
    EXPECT_EQ(u.code, 4);
  }
  EXPECT_GT(com2->Flushes(), flushes);
}

TEST(MachineSetup, SignalsHandedInReachTheMachine) {
  MachineSetup setup;
  setup.clock = std::make_unique<TestClock>();
  setup.signals = std::make_unique<Signals>();
  auto line = std::make_unique<MemoryLine>();
  MemoryLine* com1 = line.get();
  setup.ports[0] = {std::move(line), {}};
  Machine machine(std::move(setup));
  ::raise(SIGHUP);
  // The next key test takes the signal in: carrier gone, and Alt-H for local mode.
  EXPECT_TRUE(machine.keyboard().KeyPressed());
  EXPECT_EQ(machine.keyboard().ReadKey(), 0);
  EXPECT_EQ(machine.keyboard().ReadKey(), 35);
  EXPECT_FALSE(com1->Carrier());
}

// A machine with a caller on COM1 whose terminal has stopped taking output.
struct StalledCaller : ::testing::Test {
  TestClock* clock = nullptr;
  MemoryLine* com1 = nullptr;
  std::unique_ptr<Machine> machine;

  void Make(int stallSecs, bool withSignals = false) {
    machine.reset();  // signal handlers nest: the old machine's go first
    MachineSetup setup;
    auto c = std::make_unique<TestClock>();
    clock = c.get();
    setup.clock = std::move(c);
    setup.stallSecs = stallSecs;
    if (withSignals) setup.signals = std::make_unique<Signals>();
    auto line = std::make_unique<MemoryLine>();
    com1 = line.get();
    setup.ports[0] = {std::move(line), {}};
    machine = std::make_unique<Machine>(std::move(setup));
  }
  // Seconds of waiting, the machine looking at its lines every tick as a wait does.
  void Wait(double seconds) {
    const auto ticks = static_cast<int>(seconds * Clock::kTicksPerSecond);
    for (int t = 0; t < ticks; ++t) {
      clock->Advance(1);
      machine->WatchOutputWait();
    }
  }
};

TEST_F(StalledCaller, IsHungUpOnceNothingWasTakenForTheStallLimit) {
  for (int limit : {1, 2, 60}) {
    SCOPED_TRACE(limit);
    Make(limit);
    com1->SetPending(500);
    Wait(limit - 0.5);
    EXPECT_TRUE(com1->Carrier()) << "hung up before the limit";
    Wait(1);
    EXPECT_FALSE(com1->Carrier()) << "still connected after the limit";
  }
}

TEST_F(StalledCaller, EveryByteTakenStartsTheLimitAgain) {
  Make(2);
  com1->SetPending(500);
  for (int i = 0; i < 5; ++i) {
    Wait(1.5);
    com1->Take(1);  // a slow caller, but one who reads
  }
  EXPECT_TRUE(com1->Carrier());
  Wait(2.5);
  EXPECT_FALSE(com1->Carrier());
}

TEST_F(StalledCaller, NothingWaitingIsNoStall) {
  Make(1);
  Wait(5);  // a caller who reads everything, and a door that waits for a key
  EXPECT_TRUE(com1->Carrier());
  com1->SetPending(10);
  Wait(0.5);
  com1->Take(10);  // all of it gone: the next wait counts from its own start
  Wait(5);
  com1->SetPending(10);
  Wait(0.5);
  EXPECT_TRUE(com1->Carrier());
}

TEST_F(StalledCaller, TheIdleWaitersPumpWatchesToo) {
  Make(1);
  com1->SetPending(500);
  // A door waiting for a key while its output waits: the key tests alone end the call.
  for (int i = 0; i < 200 && com1->Carrier(); ++i) {
    clock->Advance(1);
    (void)machine->keyboard().KeyPressed();
  }
  EXPECT_FALSE(com1->Carrier());
}

TEST_F(StalledCaller, AnEndSignalStopsTheOutputAndPutsAltHInTheKeyboard) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    Make(60, true);
    com1->SetPending(500);
    ::raise(signo);
    machine->WatchOutputWait();  // what every round of an output wait runs
    EXPECT_TRUE(com1->Stopped());
    EXPECT_EQ(com1->Pending(), 0u) << "the output waiting for the caller is dropped";
    com1->Write('x');
    EXPECT_EQ(com1->Sent(), "") << "nothing more is sent";
    EXPECT_TRUE(com1->Carrier()) << "the call ends the sysop's way, not as a carrier loss";
    ASSERT_TRUE(machine->keyboard().KeyPressed());
    EXPECT_EQ(machine->keyboard().ReadKey(), 0);
    EXPECT_EQ(machine->keyboard().ReadKey(), ScanCode(Scan::AltH));
  }
}

TEST_F(StalledCaller, AHangUpSignalInAnOutputWaitDropsTheCarrier) {
  Make(60, true);
  com1->SetPending(500);
  ::raise(SIGHUP);
  machine->WatchOutputWait();
  EXPECT_FALSE(com1->Carrier());
}

// The trace covers the run: its settings first, and last, however the run ends (a run-time error
// here, after the exit procedures that may still write events), the drop file and the exit code.
TEST(MachineTrace, FirstTheRunsSettingsLastItsDropFileAndExitCode) {
  TestDir dir;
  struct Case {
    const char* what;
    std::function<void(Machine&)> end;
    Machine::TraceEnding ending;
    std::vector<std::string> last;
  };
  const Case cases[] = {
      {"an exit before the upper layers know the call",
       [](Machine& m) { m.halt().Exit(66); },
       {},
       {"drop file not written: the door ended before it knew the node's drop file",
        "exit code 66"}},
      {"a run-time error during the call",
       [](Machine& m) { m.halt().RunError(5); },
       {[] {
          return std::string(
              "drop file \"C:\\KVDOOR.1\" not written: the run ended with an "
              "error");
        },
        [] { return std::string("ended by a run-time error"); }},
       {"drop file \"C:\\KVDOOR.1\" not written: the run ended with an error",
        "exit code 5, ended by a run-time error, Runtime error 5 at "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MachineSetup setup;
    setup.args = {"/usr/bin/joindoor_uart", "1"};
    setup.env = {"SYSTEM=/srv/bbs", "JOINDOOR_COM1=stdio\nforged", "HOME=/root"};
    setup.clock = std::make_unique<TestClock>();
    setup.terminator = Halt::Unwinding();
    setup.trace = TraceSetup{dir.Host("t.trace"), 0x1FF, 1u << 20};
    setup.version = "9.9.9";
    auto machine = std::make_unique<Machine>(std::move(setup));
    machine->SetTraceEnding(c.ending);
    machine->halt().AddExitProc(
        [&m = *machine] { m.trace(TraceKind::Files)->Note(TraceKind::Files, "a last open"); });
    EXPECT_THROW(c.end(*machine), HaltUnwind);
    std::vector<std::string> lines;
    {
      std::string text = dir.ReadFile("t.trace"), line;
      for (char ch : text) {
        if (ch != '\n') {
          line += ch;
          continue;
        }
        lines.push_back(line.substr(line.find(' ') + 1));  // without the time
        line.clear();
      }
    }
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[1], "start  program \"/usr/bin/joindoor_uart\" = " +
                            lines[1].substr(lines[1].find(" = ") + 3));
    EXPECT_NE(lines[1].find(", version 9.9.9"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "start  arguments \"1\"");
    EXPECT_EQ(lines[3].rfind("start  working directory \"", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "start  setting JOINDOOR_COM1=\"stdio\u25D9forged\"");
    EXPECT_EQ(lines[5], "start  setting SYSTEM=\"/srv/bbs\"");
    EXPECT_EQ(lines[lines.size() - 3], "files  a last open");
    EXPECT_EQ(lines[lines.size() - 2], "end    " + c.last[0]);
    EXPECT_EQ(lines.back().rfind("end    " + c.last[1], 0), 0u) << lines.back();
  }
}

}  // namespace
