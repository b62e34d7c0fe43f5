#include "platform/fossil/fossil.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bios/clock.h"
#include "platform/host/idle.h"
#include "platform/line/host_line.h"
#include "platform/testing/memory_line.h"

namespace {

struct FossilFixture : ::testing::Test {
  TestClock clock;
  Idle idle{clock};
  FossilDriver fossil{idle};
  MemoryLine line;
  void SetUp() override { fossil.Wire(1, &line); }  // COM2

  Regs Call(std::uint8_t function, std::uint16_t port = 1, std::uint8_t al = 0) {
    Regs r;
    r.set_ah(function);
    r.set_al(al);
    r.dx = port;
    fossil.Int14(r);
    return r;
  }
};

TEST(FossilLineCode, DecodesEveryField) {
  struct Case {
    std::uint8_t code;
    long speed;
    char parity;
    int stopBits, dataBits;
  };
  const Case cases[] = {
      {3, 19200, 'N', 1, 8},         // 19200 8N1
      {62, 38400, 'E', 2, 7},        // 38400 7E2: 32 + 24 + 4 + 2
      {171, 2400, 'O', 1, 8},        // 2400 8O1: 160 + 8 + 3
      {128, 1200, 'N', 1, 5},        // 1200 5N1
      {192 + 1, 4800, 'N', 1, 6},    // 4800 6N1
      {224 + 3, 9600, 'N', 1, 8},    // 9600 8N1
      {0x40, 300, 'N', 1, 5},        // speed field 010
      {0x60, 600, 'N', 1, 5},        // speed field 011
      {0x10 | 3, 19200, 'N', 1, 8},  // parity field 10 is no parity too
  };
  for (const auto& c : cases) {
    LineSettings s = FossilDriver::DecodeLineCode(c.code);
    EXPECT_EQ(s.speed, c.speed) << int(c.code);
    EXPECT_EQ(s.parity, c.parity) << int(c.code);
    EXPECT_EQ(s.stopBits, c.stopBits) << int(c.code);
    EXPECT_EQ(s.dataBits, c.dataBits) << int(c.code);
  }
}

TEST_F(FossilFixture, InitialiseAnswersOnWiredPortsOnly) {
  Regs r = Call(0x04);
  EXPECT_EQ(r.ax, 0x1954);
  EXPECT_TRUE(line.Dtr());
  // COM1 and a port beyond the eighth are not wired: nothing answers, AX is as it went in.
  for (int port : {0, 7, 8, 0x0101}) {
    Regs none = Call(0x04, static_cast<std::uint16_t>(port), 0x5A);
    EXPECT_EQ(none.ax, 0x045A) << port;
  }
}

TEST_F(FossilFixture, StatusBits) {
  struct Case {
    const char* name;
    bool carrier;
    const char* waiting;
    std::uint8_t ahBit0, alBit7;
  };
  const Case cases[] = {
      {"idle, connected", true, "", 0, 0x80},
      {"a byte waiting", true, "x", 1, 0x80},
      {"no carrier", false, "", 0, 0},
      {"no carrier, bytes left over", false, "xy", 1, 0},
  };
  for (const auto& c : cases) {
    MemoryLine l;
    l.SetCarrier(c.carrier);
    l.Type(c.waiting);
    fossil.Wire(1, &l);
    Regs r = Call(0x03);
    EXPECT_EQ(r.ah() & 0x01, c.ahBit0) << c.name;
    EXPECT_EQ(r.al() & 0x80, c.alBit7) << c.name;
    // Nothing is queued for sending: room and empty are both reported.
    EXPECT_EQ(r.ah() & 0x60, 0x60) << c.name;
    EXPECT_EQ(l.Available(), std::string(c.waiting).size()) << "status takes nothing";
  }
  fossil.Wire(1, &line);
}

TEST_F(FossilFixture, SetLineAppliesTheDecodedSettings) {
  Call(0x00, 1, 62);
  LineSettings s = line.Settings();
  EXPECT_EQ(s.speed, 38400);
  EXPECT_EQ(s.parity, 'E');
  EXPECT_EQ(s.dataBits, 7);
  EXPECT_EQ(s.stopBits, 2);
}

TEST_F(FossilFixture, SendAndReceive) {
  Call(0x01, 1, 'h');
  Call(0x01, 1, 0xFF);
  EXPECT_EQ(line.Sent(), "h\xFF");
  line.Type("ab");
  EXPECT_EQ(Call(0x02).ax, 'a');
  EXPECT_EQ(Call(0x02).ax, 'b');
}

TEST_F(FossilFixture, ReceiveEndsWhenTheCarrierIsGone) {
  line.SetCarrier(false);
  Regs r = Call(0x02);
  EXPECT_EQ(r.ah() & 0x80, 0x80);
  EXPECT_EQ(r.al(), 0);
  // What arrived before the hang-up is still delivered.
  line.Type("z");
  EXPECT_EQ(Call(0x02).ax, 'z');
}

TEST_F(FossilFixture, DeinitialiseLeavesDtrRaised) {
  Call(0x04);
  Call(0x05);
  EXPECT_TRUE(line.Dtr());
  Call(0x06, 1, 0);
  EXPECT_FALSE(line.Dtr());
  Call(0x06, 1, 1);
  EXPECT_TRUE(line.Dtr());
}

TEST_F(FossilFixture, FlushOutputFlushesTheLine) {
  Call(0x01, 1, 'x');
  int before = line.Flushes();
  Call(0x08);
  EXPECT_GT(line.Flushes(), before);
}

TEST_F(FossilFixture, PeekPurgeAndSendWithoutWaiting) {
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
  line.Type("pq");
  EXPECT_EQ(Call(0x0C).ax, 'p');
  EXPECT_EQ(Call(0x0C).ax, 'p');  // looking takes nothing
  EXPECT_EQ(Call(0x03).ah() & 0x01, 1);
  EXPECT_EQ(Call(0x02).ax, 'p');
  line.Type("rs");
  Call(0x0A);
  EXPECT_EQ(Call(0x03).ah() & 0x01, 0);
  EXPECT_EQ(Call(0x0B, 1, 'k').ax, 1);
  EXPECT_EQ(line.Sent(), "k");
}

TEST_F(FossilFixture, AHookedHandlerSeesEveryCallFirst) {
  std::vector<std::uint16_t> seen;
  // Passes 03h on, answers 04h itself.
  HookHandle hook = fossil.HookInt14([&](Regs& r) {
    seen.push_back(r.ax);
    if (r.ah() != 0x04) return false;
    r.ax = 0x1234;
    return true;
  });
  line.Type("x");
  EXPECT_EQ(Call(0x03).ah() & 0x01, 1) << "passed on to the driver";
  line.SetDtr(false);
  EXPECT_EQ(Call(0x04).ax, 0x1234);
  EXPECT_FALSE(line.Dtr()) << "the driver never saw the 04h";
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{0x0300, 0x0400}));
  hook.Reset();
  EXPECT_EQ(Call(0x04).ax, 0x1954);
  EXPECT_EQ(seen.size(), 2u) << "unhooked";
}

TEST_F(FossilFixture, HandlersSeeACallInTheOrderTheyWereHookedUntilOneAnswers) {
  std::string seen;
  // The first answers 0Ch, the second 03h; each notes every call it sees.
  HookHandle first = fossil.HookInt14([&](Regs& r) {
    seen += 'a';
    if (r.ah() != 0x0C) return false;
    r.ax = 0x0101;
    return true;
  });
  HookHandle second = fossil.HookInt14([&](Regs& r) {
    seen += 'b';
    if (r.ah() != 0x03) return false;
    r.ax = 0x0202;
    return true;
  });
  EXPECT_EQ(Call(0x0C).ax, 0x0101);
  EXPECT_EQ(seen, "a") << "the second never saw what the first answered";
  EXPECT_EQ(Call(0x03).ax, 0x0202);
  EXPECT_EQ(seen, "aab");
  second.Reset();  // its handle gone, the second is unhooked; the first stays
  line.Type("x");
  EXPECT_EQ(Call(0x03).ah() & 0x01, 1) << "the driver answers again";
  EXPECT_EQ(seen, "aaba");
}

TEST_F(FossilFixture, SendingARunIsOneSendCallPerByte) {
  const std::string run = "run of \x1b[1moutput\xff";
  auto bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
  // Without a handler in front the bytes reach the line in order, as 01h calls would send them.
  fossil.SendEach(1, bytes(run), run.size());
  EXPECT_EQ(line.TakeSent(), run);
  // A handler in front sees one 01h call for each byte, with the byte in AL and the port in DX,
  // and can take them itself.
  std::vector<Regs> seen;
  HookHandle hook = fossil.HookInt14([&](Regs& r) {
    seen.push_back(r);
    return r.al() == 'x';  // answers the x's, passes the rest on
  });
  const std::string mixed = "axbx";
  fossil.SendEach(1, bytes(mixed), mixed.size());
  ASSERT_EQ(seen.size(), mixed.size());
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    EXPECT_EQ(seen[i].ah(), 0x01);
    EXPECT_EQ(seen[i].al(), static_cast<std::uint8_t>(mixed[i]));
    EXPECT_EQ(seen[i].dx, 1);
  }
  EXPECT_EQ(line.TakeSent(), "ab");
  hook.Reset();
  // A port with no line: nothing answers, nothing is sent anywhere.
  fossil.SendEach(5, bytes(run), run.size());
  EXPECT_EQ(line.Sent(), "");
}

// A caller on a socket who stays connected and reads nothing: the kernel's buffers and the
// driver's transmit buffer are full, so a send (01h) or a flush (08h) waits for room.
struct StalledSocket : ::testing::Test {
  TestClock clock;
  Idle idle{clock};
  FossilDriver fossil{idle};
  int peer = -1;
  std::unique_ptr<HostLine> line;
  int rounds = 0;
  std::function<void(HostLine&)> onRound;
  HookHandle watching = fossil.AddOutputWaitHook([this] {
    ++rounds;
    if (onRound) onRound(*line);
  });

  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peer = sv[1];
    HostLine::Setup s;
    s.kind = HostLine::Kind::Socket;
    s.inFd = s.outFd = sv[0];
    s.ownFds = true;
    line = std::make_unique<HostLine>(s);
    fossil.Wire(0, line.get());
    // Fills everything without waiting (0Bh), until the driver would make a send wait.
    for (;;) {
      Regs r;
      r.set_ah(fossil::kSendNoWait);
      r.set_al('x');
      fossil.Int14(r);
      if (r.ax == 0) break;
    }
    ASSERT_GT(line->Pending(), 0u);
  }
  void TearDown() override { close(peer); }

  void Call(std::uint8_t function) {
    Regs r;
    r.set_ah(function);
    r.set_al('y');
    r.dx = 0;
    fossil.Int14(r);
  }
};

TEST_F(StalledSocket, AWaitForRoomOrForTheLineToEmptyEndsWhenAWaitRoundHangsUp) {
  for (std::uint8_t function : {fossil::kSend, fossil::kFlushOutput}) {
    SCOPED_TRACE(int(function));
    rounds = 0;
    onRound = [this](HostLine& l) {
      if (rounds == 3) l.DropCarrier();  // a stall found, or SIGHUP taken in
    };
    Call(function);
    EXPECT_EQ(rounds, 3) << "the wait ended at the round that hung the line up";
    EXPECT_FALSE(line->Carrier());
    // Reconnected for the next case: a fresh fixture would do as well, at more cost.
    if (function == fossil::kSend) {
      TearDown();
      SetUp();
    }
  }
}

TEST_F(StalledSocket, AWaitEndsWhenARoundStopsTheOutput) {
  onRound = [this](HostLine& l) {
    if (rounds == 2) l.StopOutput();  // SIGTERM or SIGINT taken in
  };
  Call(fossil::kSend);
  EXPECT_EQ(rounds, 2);
  EXPECT_EQ(line->Pending(), 0u);
  EXPECT_TRUE(line->Carrier());
  Call(fossil::kFlushOutput);
  EXPECT_EQ(rounds, 2) << "nothing left to wait for";
}

}  // namespace
