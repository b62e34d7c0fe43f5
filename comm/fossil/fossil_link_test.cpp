#include "comm/fossil/fossil_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/testing/idle_watch.h"
#include "platform/testing/memory_line.h"

namespace {

TEST(FossilLineCode, TheTableAndItsExamples) {
  struct Case {
    std::int32_t speed;
    std::uint8_t dataBits;
    char parity;
    std::uint8_t stopBits;
    int code;  // -1: no code for the speed
  };
  const Case cases[] = {
      {19200, 8, 'N', 1, 3},  {38400, 7, 'E', 2, 62},
      {2400, 8, 'O', 1, 171}, {1200, 8, 'N', 1, 131},
      {4800, 8, 'N', 1, 195}, {9600, 8, 'N', 1, 227},
      {2400, 8, 'n', 1, 163},                          // lower case is no parity
      {2400, 8, 'e', 1, 163}, {2400, 8, 'X', 1, 163},  // any other byte: no parity
      {9600, 9, 'N', 1, 224},                          // 9 data bits give the 5-data-bit code
      {9600, 5, 'N', 1, 224}, {9600, 6, 'N', 1, 225},
      {9600, 7, 'N', 1, 226}, {9600, 8, 'N', 3, 227},  // only 2 stop bits count
      {9600, 8, 'N', 2, 231}, {38400, 8, 'O', 2, 32 + 8 + 4 + 3},
      {57600, 8, 'N', 1, -1}, {115200, 8, 'N', 1, -1},
      {0, 8, 'N', 1, -1},     {300, 8, 'N', 1, -1},
  };
  for (const auto& c : cases) {
    auto code = FossilLink::LineCode(c.speed, c.dataBits, c.parity, c.stopBits);
    if (c.code < 0) {
      EXPECT_FALSE(code.has_value()) << c.speed;
    } else {
      ASSERT_TRUE(code.has_value()) << c.speed;
      EXPECT_EQ(*code, c.code) << c.speed << " " << int(c.dataBits) << c.parity << int(c.stopBits);
    }
  }
}

struct FossilLinkFixture : ::testing::Test {
  std::unique_ptr<Machine> machine = Machine::ForTest();
  MemoryLine* line = nullptr;
  FossilLink link{LinkServices::From(*machine)};

  // COM2 wired, as a BBS with ComPort 2 has it.
  void Wire() {
    auto l = std::make_unique<MemoryLine>();
    line = l.get();
    machine->WirePort(1, std::move(l));
  }
  LinkStart Remote() {
    LinkStart s;
    s.comPort = 2;
    s.onlineBaud = 2400;
    s.lineParity = 'E';
    s.lineDataBits = 7;
    s.lineStopBits = 1;
    return s;
  }
};

TEST_F(FossilLinkFixture, NoDriverAndOneRequired) {
  LinkStart s = Remote();
  s.fossilRequired = 1;
  LinkStartResult r = link.StartCall(s);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message.str(), "\xFE ERROR: There is no Fossil Driver Resident in Memory.");
  EXPECT_EQ(link.Port, FossilLink::kNoPort);
}

TEST_F(FossilLinkFixture, NoDriverAndNoneRequiredGoesOn) {
  LinkStart s = Remote();
  s.fossilRequired = 0;
  EXPECT_TRUE(link.StartCall(s).ok);
  // The line set-up stores the port number all the same.
  EXPECT_EQ(link.Port, 1);
  EXPECT_FALSE(link.PortCarrier()) << "nothing answers on that port";
}

TEST_F(FossilLinkFixture, StartUpInitialisesAndSetsTheLine) {
  Wire();
  LinkStart s = Remote();
  s.fossilRequired = 1;
  ASSERT_TRUE(link.StartCall(s).ok);
  EXPECT_EQ(link.Port, 1);
  EXPECT_TRUE(line->Dtr());
  LineSettings set = line->Settings();
  EXPECT_EQ(set.speed, 2400);
  EXPECT_EQ(set.parity, 'E');
  EXPECT_EQ(set.dataBits, 7);
  EXPECT_EQ(set.stopBits, 1);
}

TEST_F(FossilLinkFixture, LocalModeInitialisesOnly) {
  Wire();
  LinkStart s = Remote();
  s.localMode = true;
  ASSERT_TRUE(link.StartCall(s).ok);
  EXPECT_EQ(link.Port, 1);
  EXPECT_TRUE(line->Dtr()) << "initialised";
  EXPECT_EQ(line->Settings().speed, 0) << "no line set";
}

TEST_F(FossilLinkFixture, ASpeedWithoutACodeLeavesTheLineAsItIs) {
  Wire();
  LinkStart s = Remote();
  s.onlineBaud = 57600;
  ASSERT_TRUE(link.StartCall(s).ok);
  EXPECT_EQ(link.Port, 1);
  EXPECT_EQ(line->Settings().speed, 0);
  EXPECT_EQ(line->Settings().parity, 'N');
}

TEST_F(FossilLinkFixture, ShutDownOrder) {
  struct Case {
    bool localMode;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {false, {"drain", "drop file", "close", "capture"}},
      {true, {"drop file", "capture"}},
  };
  for (const auto& c : cases) {
    Wire();
    LinkStart s = Remote();
    s.localMode = c.localMode;
    ASSERT_TRUE(link.StartCall(s).ok);
    line->Write('x');
    std::vector<std::string> steps;
    int flushes = line->Flushes();
    // The drain (08h) flushes the line; the close (05h) sets the handle back to none.
    auto note = [&](const char* step) {
      if (link.Port == FossilLink::kNoPort &&
          std::find(steps.begin(), steps.end(), "close") == steps.end()) {
        steps.push_back("close");
        flushes = line->Flushes();
      } else if (line->Flushes() > flushes) {
        steps.push_back("drain");
        flushes = line->Flushes();
      }
      steps.push_back(step);
    };
    LinkShutdown down;
    down.localMode = c.localMode;
    down.captureOn = true;
    down.writeDropFile = [&] { note("drop file"); };
    down.closeCapture = [&] { note("capture"); };
    link.EndCall(down);
    EXPECT_EQ(steps, c.steps) << "local " << c.localMode;
  }
}

TEST_F(FossilLinkFixture, CaptureOffIsNotClosed) {
  Wire();
  ASSERT_TRUE(link.StartCall(Remote()).ok);
  bool closed = false, written = false;
  LinkShutdown down;
  down.captureOn = false;
  down.closeCapture = [&] { closed = true; };
  down.writeDropFile = [&] { written = true; };
  link.EndCall(down);
  EXPECT_TRUE(written);
  EXPECT_FALSE(closed);
}

TEST_F(FossilLinkFixture, SendsOnlyWhileRemoteOutputIsOne) {
  Wire();
  ASSERT_TRUE(link.StartCall(Remote()).ok);
  for (int gate : {0, 1, 2, 255})
    link.SendRemoteChar(static_cast<std::uint8_t>('0' + gate % 10),
                        static_cast<std::uint8_t>(gate));
  EXPECT_EQ(line->Sent(), "1");
}

TEST_F(FossilLinkFixture, ReceivingAndCarrier) {
  Wire();
  ASSERT_TRUE(link.StartCall(Remote()).ok);
  EXPECT_FALSE(link.PortCharReady());
  EXPECT_TRUE(link.PortCarrier());
  line->Type("\x1B[A");
  EXPECT_TRUE(link.PortCharReady());
  EXPECT_EQ(link.PortReceiveChar(), 0x1B);
  EXPECT_EQ(link.ReceiveWithin(4), '[');
  EXPECT_EQ(link.ReceiveWithin(4), 'A');
  EXPECT_EQ(link.ReceiveWithin(4), -1) << "nothing more came";
  line->Type("z");
  line->SetCarrier(false);
  EXPECT_FALSE(link.PortCarrier());
  EXPECT_EQ(link.ReceiveWithin(4), 'z') << "what came before the hang-up is still taken";
  EXPECT_EQ(link.ReceiveWithin(4), -1);
}

// The wait for the rest of a key sequence idles between looks; on the test clock an idle wait
// moves the clock on to the timer's deadline, so the time-out runs out as it does on the host.
TEST_F(FossilLinkFixture, TheWaitForTheRestOfASequenceRunsOutOnTheClock) {
  Wire();
  ASSERT_TRUE(link.StartCall(Remote()).ok);
  for (std::int32_t ticks : {0, 1, 4, 18}) {
    line->Type("\x1B");
    ASSERT_EQ(link.PortReceiveChar(), 0x1B);
    const std::int32_t start = machine->clock().Ticks();
    EXPECT_EQ(link.ReceiveWithin(ticks), -1) << ticks;
    // The timer runs out once the count has passed its expiry.
    EXPECT_EQ(machine->clock().Ticks() - start, ticks + 1) << ticks;
  }
}

// The kit's wait for the rest of a caller's ESC sequence (4 ticks): one wait, which the idle
// waiter ends at the timer's expiry, not a wait at every tick.
TEST_F(FossilLinkFixture, TheWaitForTheRestOfASequenceSleepsUntilItsTimeIsUp) {
  Wire();
  ASSERT_TRUE(link.StartCall(Remote()).ok);
  IdleWatch watch(machine->idle(), machine->clock());
  machine->idle().NoteActivity();
  const std::int32_t start = machine->clock().Ticks();
  EXPECT_EQ(link.ReceiveWithin(4), -1);
  EXPECT_EQ(watch.Ends(), (std::vector<std::int32_t>{start + 5}));
}

TEST_F(FossilLinkFixture, AByteThatComesDuringTheWaitEndsIt) {
  Wire();
  ASSERT_TRUE(link.StartCall(Remote()).ok);
  const std::int32_t start = machine->clock().Ticks();
  // The caller's next byte arrives two ticks into the wait. On the host its arrival ends the
  // wait; the test clock's wait ends at the moment it arrives, which the test registers.
  HookHandle arrival = machine->clock().deadlines().At(start + 2);
  auto arrives = machine->idle().AddPumpHook([&] {
    if (machine->clock().Ticks() - start == 2 && line->Available() == 0) line->Type("[");
  });
  EXPECT_EQ(link.ReceiveWithin(9), '[');
  EXPECT_EQ(machine->clock().Ticks() - start, 2);
}

TEST_F(FossilLinkFixture, AHangUpDuringTheWaitEndsIt) {
  Wire();
  ASSERT_TRUE(link.StartCall(Remote()).ok);
  const std::int32_t start = machine->clock().Ticks();
  HookHandle hangUp = machine->clock().deadlines().At(start + 3);
  auto hangsUp = machine->idle().AddPumpHook([&] {
    if (machine->clock().Ticks() - start == 3) line->SetCarrier(false);
  });
  EXPECT_EQ(link.ReceiveWithin(9), -1);
  EXPECT_EQ(machine->clock().Ticks() - start, 3);
}

TEST_F(FossilLinkFixture, WhatTheBuildSupplies) {
  EXPECT_EQ(link.BuildName(), "FOSSIL");
  EXPECT_TRUE(link.AbortKeyPersists());
  auto made = MakeLink(LinkServices::From(*machine));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->BuildName(), "FOSSIL");
}

// ---- The INT 14h calls each operation makes ----------------------------------------------------

// One INT 14h call as the link made it: the registers it went in with.
struct Int14Call {
  std::uint8_t ah, al;
  std::uint16_t dx;
  std::uint16_t bx = 0;
};

struct TracedFossil : FossilLinkFixture {
  std::vector<Int14Call> calls;
  HookHandle hook;  // the one handler in front of the driver; a new one takes its place
  // Watches every call and passes it on to the driver.
  void Trace() {
    hook = machine->fossil().HookInt14([this](Regs& r) {
      calls.push_back({r.ah(), r.al(), r.dx, r.bx});
      return false;
    });
  }
  // Stands in for what serves INT 14h: every call of `function` comes back with AX = `ax`.
  void Answer(std::uint8_t function, std::uint16_t ax) {
    hook = machine->fossil().HookInt14([this, function, ax](Regs& r) {
      calls.push_back({r.ah(), r.al(), r.dx, r.bx});
      if (r.ah() != function) return false;
      r.ax = ax;
      return true;
    });
  }
  std::vector<std::uint8_t> Functions() const {
    std::vector<std::uint8_t> f;
    for (const Int14Call& c : calls) f.push_back(c.ah);
    return f;
  }
};

TEST_F(TracedFossil, EachOperationIsOneCallWithThePortInDx) {
  struct Case {
    const char* what;
    std::function<void(FossilLink&)> op;
    Int14Call call;
    bool checkAl;  // only 00h and 01h carry data in AL
  };
  // The handle is 0-based port 2 (COM3); the operations that take a port get the 1-based 3.
  const Case cases[] = {
      {"initialise", [](FossilLink& l) { l.PortOpen(3); }, {0x04, 0, 0x0002}, false},
      {"set line", [](FossilLink& l) { l.PortSetLine(3, 38400, 7, 'E', 2); }, {0x00, 62, 2}, true},
      {"send", [](FossilLink& l) { l.PortSendChar(0xFF); }, {0x01, 0xFF, 2}, true},
      {"character ready", [](FossilLink& l) { l.PortCharReady(); }, {0x03, 0, 2}, false},
      {"carrier", [](FossilLink& l) { l.PortCarrier(); }, {0x03, 0, 2}, false},
      {"receive", [](FossilLink& l) { l.PortReceiveChar(); }, {0x02, 0, 2}, false},
      {"flush output", [](FossilLink& l) { l.PortDrainOutput(3); }, {0x08, 0, 2}, false},
      {"de-initialise", [](FossilLink& l) { l.PortClose(3); }, {0x05, 0, 2}, false},
  };
  auto l = std::make_unique<MemoryLine>();
  l->Type("r");
  machine->WirePort(2, std::move(l));
  Trace();
  link.Port = 2;
  for (const Case& c : cases) {
    calls.clear();
    c.op(link);
    ASSERT_EQ(calls.size(), 1u) << c.what;
    // BX = 4F50h would hand the driver a ^C flag address with 04h; the door gives none.
    if (c.call.ah == 0x04) {
      EXPECT_NE(calls[0].bx, 0x4F50) << c.what;
    }
    EXPECT_EQ(calls[0].ah, c.call.ah) << c.what;
    EXPECT_EQ(calls[0].dx, c.call.dx) << c.what << ": DH 0, DL the 0-based port";
    if (c.checkAl) {
      EXPECT_EQ(calls[0].al, c.call.al) << c.what;
    }
  }
  EXPECT_EQ(link.Port, FossilLink::kNoPort) << "de-initialised";
}

TEST_F(TracedFossil, StartUpAndShutDownCalls) {
  struct Case {
    bool localMode;
    std::vector<std::uint8_t> start, end;
  };
  const Case cases[] = {
      {false, {0x04, 0x00}, {0x08, 0x05}},
      // Local mode: the presence check only; no line, no flush, no de-initialisation.
      {true, {0x04}, {}},
  };
  Wire();
  Trace();
  for (const Case& c : cases) {
    LinkStart s = Remote();
    s.localMode = c.localMode;
    calls.clear();
    ASSERT_TRUE(link.StartCall(s).ok);
    EXPECT_EQ(Functions(), c.start) << "local " << c.localMode;
    for (const Int14Call& call : calls) EXPECT_EQ(call.dx, 1) << "local " << c.localMode;
    calls.clear();
    LinkShutdown down;
    down.localMode = c.localMode;
    link.EndCall(down);
    EXPECT_EQ(Functions(), c.end) << "local " << c.localMode;
    for (const Int14Call& call : calls) EXPECT_EQ(call.dx, 1) << "local " << c.localMode;
  }
}

TEST_F(TracedFossil, OnlyTheSignatureCountsAsADriver) {
  struct Case {
    std::uint16_t ax;
    bool present;
  };
  const Case cases[] = {
      {0x1954, true},  {0x0000, false}, {0x1955, false},
      {0x5419, false}, {0x0400, false}, {0xFFFF, false},
  };
  for (const Case& c : cases) {
    Answer(0x04, c.ax);
    link.Port = 7;
    EXPECT_EQ(link.PortOpen(2), c.present) << std::hex << c.ax;
    EXPECT_EQ(link.Port, c.present ? 1 : FossilLink::kNoPort) << std::hex << c.ax;
  }
}

TEST_F(TracedFossil, PresenceCheck) {
  struct Case {
    bool localMode;
    std::int32_t required;
    bool ok;
    std::vector<std::uint8_t> functions;
  };
  const Case cases[] = {
      {false, 1, false, {0x04}},
      {false, -1, false, {0x04}},  // any nonzero value requires the driver
      {true, 1, false, {0x04}},    // the check runs in local mode too
      {false, 0, true, {0x04, 0x00}},
      {true, 0, true, {0x04}},
  };
  for (const Case& c : cases) {
    // Something answers INT 14h, but not as a FOSSIL driver.
    Answer(0x04, 0x0000);
    calls.clear();
    LinkStart s = Remote();
    s.localMode = c.localMode;
    s.fossilRequired = c.required;
    const LinkStartResult r = link.StartCall(s);
    EXPECT_EQ(r.ok, c.ok) << c.localMode << " " << c.required;
    EXPECT_EQ(r.message.str(),
              c.ok ? "" : "\xFE ERROR: There is no Fossil Driver Resident in Memory.");
    EXPECT_EQ(Functions(), c.functions) << c.localMode << " " << c.required;
  }
}

TEST_F(TracedFossil, StatusReadsOnlyItsTwoBits) {
  struct Case {
    std::uint16_t ax;
    bool ready, carrier;
  };
  const Case cases[] = {
      {0x0100, true, false},  {0x0080, false, true},
      {0x0180, true, true},   {0xFE7F, false, false},  // every other bit set
      {0x0000, false, false},
  };
  link.Port = 1;
  for (const Case& c : cases) {
    Answer(0x03, c.ax);
    EXPECT_EQ(link.PortCharReady(), c.ready) << std::hex << c.ax;
    EXPECT_EQ(link.PortCarrier(), c.carrier) << std::hex << c.ax;
  }
}

}  // namespace
