#include "comm/uart/uart_link.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/bios/clock.h"
#include "platform/dos/halt.h"

namespace {

// A PC with nothing on its I/O bus: every port reads FFh and writes go nowhere.
struct EmptyPc : PcAccess {
  std::uint8_t In(std::uint16_t) override { return 0xFF; }
  void Out(std::uint16_t, std::uint8_t) override {}
  bool DisableInterrupts() override { return std::exchange(enabled, false); }
  void RestoreInterrupts(bool were) override { enabled = were; }
  InterruptVector GetVector(std::uint8_t n) override { return vectors[n]; }
  void SetVector(std::uint8_t n, InterruptVector v) override { vectors[n] = v; }
  std::uint8_t ModelByte() override { return 0xFC; }
  SystemConfiguration SystemConfig() override { return {}; }
  void Wait() override {}
  void NoteProgress() override {}
  bool enabled = true;
  std::array<InterruptVector, 256> vectors{};
};

struct UartLinkFixture : ::testing::Test {
  EmptyPc pc;
  TestClock clock;
  Halt halt;
  // The ports the fake open slot hands out: the fixture's, since the driver frees only the
  // ports of its registry. Declared before the link, which closes what is open when it goes.
  std::vector<std::unique_ptr<comm_uart::UartPort>> fakePorts;
  UartLink link{pc, clock, halt};
  void TearDown() override { link.PortClose(); }
  std::vector<std::string> ops;
  // Status the open slot reports for each open in turn (0: it opens); past the list, it opens.
  std::vector<std::uint16_t> openStatus;
  // The modem control register of the UART behind the fake slots.
  std::uint8_t mcr = 0;

  // A driver in the slots: every table call is noted, with what the port held at that moment.
  void InstallDriver() {
    auto& table = link.Driver().Table;
    table.open = [this](std::uint8_t index, std::uint16_t in,
                        std::uint16_t out) -> comm_uart::UartPort* {
      const std::size_t n = OpenCount();
      ops.push_back("open " + std::to_string(index) + " " + std::to_string(in) + " " +
                    std::to_string(out) + (link.IsOpen() ? " while open" : ""));
      if (n < openStatus.size() && openStatus[n] != PortOk) {
        link.PortStatus = openStatus[n];
        return nullptr;
      }
      comm_uart::UartPort* port =
          fakePorts.emplace_back(std::make_unique<comm_uart::UartPort>()).get();
      // As the driver's open does, the port starts with the modem control the UART has.
      port->modemControl = mcr;
      return port;
    };
    table.setModemControl = [this](comm_uart::UartPort* port, bool dtr, bool rts) {
      ops.push_back(std::string("lines dtr=") + (dtr ? "1" : "0") + " rts=" + (rts ? "1" : "0") +
                    " options=" + std::to_string(port->options) +
                    " speed=" + std::to_string(port->speed));
      link.Driver().PortSetModemControl(port, dtr, rts);
      mcr = port->modemControl;
    };
  }
  std::size_t OpenCount() const {
    std::size_t n = 0;
    for (const auto& op : ops) n += op.rfind("open", 0) == 0;
    return n;
  }
  LinkStart Remote() {
    LinkStart s;
    s.comPort = 2;
    s.onlineBaud = 19200;
    s.lineParity = 'E';  // the UART build sets the line without looking at these
    s.lineDataBits = 7;
    s.lineStopBits = 2;
    return s;
  }
};

TEST_F(UartLinkFixture, LocalModeMakesNoLinkOperation) {
  InstallDriver();
  LinkStart s = Remote();
  s.localMode = true;
  EXPECT_TRUE(link.StartCall(s).ok);
  EXPECT_EQ(ops, std::vector<std::string>{});
  EXPECT_FALSE(link.IsOpen());
}

TEST_F(UartLinkFixture, WithoutADriverTheFirstOpenFailsWithNotSupported) {
  const LinkStartResult r = link.StartCall(Remote());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "\xFE Failed to open port: 8905");
  EXPECT_FALSE(link.IsOpen());
}

TEST_F(UartLinkFixture, StartUpOpensTwiceAndRaisesTheLinesAfterEachOpen) {
  InstallDriver();
  ASSERT_TRUE(link.StartCall(Remote()).ok);
  // 119 without the two close options (16, 32) is 71; the second open copies 119 afresh.
  EXPECT_EQ(ops, (std::vector<std::string>{
                     "open 1 2148 4096",
                     "lines dtr=1 rts=0 options=71 speed=0",
                     "lines dtr=1 rts=1 options=71 speed=0",
                     "open 1 1000 1000",
                     "lines dtr=1 rts=1 options=71 speed=19200",
                     "lines dtr=1 rts=1 options=71 speed=19200",
                 }));
  ASSERT_TRUE(link.IsOpen());
  EXPECT_EQ(link.Port->parity, 0);
  EXPECT_EQ(link.Port->dataBits, 8);
  EXPECT_EQ(link.Port->stopBits, 1);
}

TEST_F(UartLinkFixture, TheCallHoldsTheCallerWithRtsBeforeTheInputQueueFills) {
  InstallDriver();
  std::vector<std::string> flow;
  link.Driver().Table.setHardwareFlow = [&](comm_uart::UartPort* port, comm_uart::FlowControl on,
                                            std::uint16_t high, std::uint16_t low,
                                            std::uint8_t lines) {
    flow.push_back(std::string(on == comm_uart::FlowControl::On ? "on " : "off ") +
                   std::to_string(high) + " " + std::to_string(low) + " " + std::to_string(lines) +
                   " after " + std::to_string(ops.size()) + " ops" +
                   (port == link.Port ? "" : " on another port"));
  };
  ASSERT_TRUE(link.StartCall(Remote()).ok);
  // Once, on the call's port, after its lines are raised: held at 750 of the 1000 bytes, let go
  // below 250, with RTS alone.
  EXPECT_EQ(flow, std::vector<std::string>{"on 750 250 2 after 6 ops"});
}

TEST_F(UartLinkFixture, AFailedOpenEndsStartUpWithItsStatus) {
  struct Case {
    std::vector<std::uint16_t> status;
    std::string message;
    std::size_t ops;  // table calls made
  };
  const Case cases[] = {
      {{PortErrNoUart}, "\xFE Failed to open port: 8906", 1},
      {{PortOk, PortErrNoMemory}, "\xFE Failed to open port: 8", 4},
  };
  for (const auto& c : cases) {
    ops.clear();
    openStatus = c.status;
    InstallDriver();
    const LinkStartResult r = link.StartCall(Remote());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(ops.size(), c.ops);
    // No line set without an open port.
    EXPECT_FALSE(link.IsOpen());
  }
}

TEST_F(UartLinkFixture, SetHardwareKeepsTheTablesEntryForAZero) {
  const auto& table = link.Driver().HardwareTable;
  link.PortSetHardware(1, 0, 0, 0);
  EXPECT_EQ(table[1].base, 0x2F8);
  EXPECT_EQ(table[1].irq, 3);
  EXPECT_EQ(table[1].vector, 0x0B);
  link.PortSetHardware(1, 0x3E8, 5, 0x0D);
  EXPECT_EQ(table[1].base, 0x3E8);
  EXPECT_EQ(table[1].irq, 5);
  EXPECT_EQ(table[1].vector, 0x0D);
}

TEST_F(UartLinkFixture, ShutDownOrder) {
  struct Case {
    bool localMode;
    bool captureOn;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {false, true, {"capture", "drop file", "closed"}},
      {false, false, {"drop file", "closed"}},
      {true, true, {"capture", "drop file"}},
      {true, false, {"drop file"}},
  };
  for (const auto& c : cases) {
    InstallDriver();
    LinkStart s = Remote();
    s.localMode = c.localMode;
    ASSERT_TRUE(link.StartCall(s).ok);
    std::vector<std::string> steps;
    LinkShutdown down;
    down.localMode = c.localMode;
    down.captureOn = c.captureOn;
    down.closeCapture = [&] {
      EXPECT_EQ(link.IsOpen(), !c.localMode);
      steps.push_back("capture");
    };
    down.writeDropFile = [&] {
      EXPECT_EQ(link.IsOpen(), !c.localMode);
      steps.push_back("drop file");
    };
    link.EndCall(down);
    if (!c.localMode && !link.IsOpen()) steps.push_back("closed");
    EXPECT_EQ(steps, c.steps) << "local " << c.localMode << " capture " << c.captureOn;
  }
}

}  // namespace
