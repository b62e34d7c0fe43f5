// The driver's interrupt discipline under fire: the machine's stress mode delivers interrupts
// from a timer signal at any moment the interrupt flag is set, so the handler really interrupts
// the program in the middle of its queue operations. Bytes flow both ways through queues of 10,
// 1000 and 4096 bytes, with no flow control (a caller who keeps up), with XON/XOFF and with
// RTS/CTS (a caller who stops reading now and then, and a program that does), on a 16450 and a
// 16550A. A caller who stops reading says so with XOFF, or drops CTS and lets the line back up;
// XON and XOFF are never sent into a line that holds everything back, since the chip would have
// to give up waiting for its holding register. Nothing may be lost, doubled or reordered, and the
// driver's counts must match what went through.
//
// JOINDOOR_STRESS_BYTES sets how many bytes go each way: 10^5 unless set, so that the whole
// table stays well within a minute; `make stress` sends 10^6.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "comm/uart/uart_link.h"
#include "platform/hw/testing/test_line.h"
#include "platform/machine.h"

namespace {

using comm_uart::UartPort;

constexpr std::uint8_t kXon = 17, kXoff = 19;

enum class Flow { None, XonXoff, RtsCts };

struct Case {
  const char* chip;
  std::uint16_t queue;
  Flow flow;
};

std::size_t BytesEachWay() {
  if (const char* v = std::getenv("JOINDOOR_STRESS_BYTES")) return std::strtoul(v, nullptr, 10);
  return 100000;
}

// The n-th byte of a stream; XON and XOFF never appear in the data when they control the flow.
std::uint8_t StreamByte(std::size_t n, std::uint8_t salt, Flow flow) {
  auto b = static_cast<std::uint8_t>((n * 131 + n / 251 + salt) & 0xFF);
  if (flow == Flow::XonXoff && (b == kXon || b == kXoff)) b = static_cast<std::uint8_t>(b + 1);
  return b;
}

class Stress : public ::testing::TestWithParam<Case> {};

TEST_P(Stress, NothingLostDoubledOrReordered) {
  const Case& c = GetParam();
  const std::size_t total = BytesEachWay();

  MachineSetup setup;
  setup.clock = std::make_unique<TestClock>();
  setup.terminator = Halt::Unwinding();
  setup.serial = SerialHardware::PcUarts;
  auto machine = std::make_unique<Machine>(std::move(setup));
  auto owned = std::make_unique<TestLine>();
  TestLine& line = *owned;
  LineOptions options;
  options.uart = c.chip;
  machine->WirePort(0, std::move(owned), options);
  UartLink link(LinkServices::From(*machine));
  link.InstallDriver();
  comm_uart::UartDriver& d = link.Driver();

  UartPort* port = nullptr;
  port = d.PortOpen(0, c.queue, c.queue);
  ASSERT_EQ(link.PortStatus, PortOk);
  const std::uint16_t high = c.queue > 100 ? c.queue - 64 : c.queue;
  const std::uint16_t low = c.queue > 100 ? c.queue / 4 : 10;
  if (c.flow == Flow::XonXoff)
    d.PortSetSoftwareFlow(port, comm_uart::FlowControl::On, high, low, 1 | 2);
  if (c.flow == Flow::RtsCts)
    d.PortSetHardwareFlow(port, comm_uart::FlowControl::On, high, low, 2 | 8);
  ASSERT_EQ(link.PortStatus, PortOk);

  PcHardware::Preemption preempt = machine->hardware()->Preempt(std::chrono::microseconds(40));
  ASSERT_TRUE(preempt);

  std::size_t queued = 0, peerGot = 0;     // program -> caller
  std::size_t peerTyped = 0, progGot = 0;  // caller -> program
  bool peerMayType = true;                 // the program's XOFF holds the caller
  bool peerReading = true, progReading = true;
  std::size_t bad = 0;
  // In the stress mode interrupts come only from the timer, so the program's loop spins between
  // them as a polling program does. A run that makes no progress for a while has hung.
  using SteadyClock = std::chrono::steady_clock;
  auto lastProgress = SteadyClock::now();
  std::size_t lastMoved = 0, step = 0;
  for (; peerGot < total || progGot < total; ++step) {
    if (const std::size_t moved = peerGot + progGot; moved != lastMoved) {
      lastMoved = moved;
      lastProgress = SteadyClock::now();
    } else if (step % 1024 == 0 && SteadyClock::now() - lastProgress > std::chrono::seconds(10)) {
      ADD_FAILURE() << "no byte moved for 10 seconds";
      break;
    }
    // The program queues what fits and, unless it pauses, takes what came.
    while (queued < total && d.PortTransmitReady(port)) {
      d.PortSendChar(port, StreamByte(queued, 1, c.flow));
      if (link.PortStatus != PortOk) ++bad;
      ++queued;
    }
    if (progReading) {
      while (d.PortCharReady(port)) {
        std::uint8_t ch = 0;
        d.PortReceiveChar(port, ch);
        if (link.PortStatus != PortOk || ch != StreamByte(progGot, 2, c.flow)) ++bad;
        ++progGot;
      }
    }
    // The caller reads what arrived; the program's XON and XOFF steer its typing.
    for (char got : line.TakeSent()) {
      const auto b = static_cast<std::uint8_t>(got);
      if (c.flow == Flow::XonXoff && (b == kXon || b == kXoff)) {
        peerMayType = b == kXon;
        continue;
      }
      if (b != StreamByte(peerGot, 1, c.flow)) ++bad;
      ++peerGot;
    }
    // Now and then the caller stops reading, and the program stops taking input; with no flow
    // control both keep up.
    if (c.flow != Flow::None && step % 97 == 0) {
      peerReading = !peerReading;
      if (c.flow == Flow::XonXoff)
        line.Type(std::string(1, static_cast<char>(peerReading ? kXon : kXoff)));
      if (c.flow == Flow::RtsCts) {
        line.SetCts(peerReading);
        line.Hold(!peerReading);  // and the line takes nothing meanwhile
      }
    }
    if (c.flow != Flow::None && c.queue > 100 && step % 131 == 0) progReading = !progReading;
    const bool held = c.flow == Flow::RtsCts ? !line.Rts() : !peerMayType;
    // A caller keeping up types a little at a time, and only when what it typed was taken.
    if (peerTyped < total && !held && line.Unread() == 0 &&
        (c.flow != Flow::None || progGot == peerTyped)) {
      std::string chunk;
      for (int i = 0; i < 8 && peerTyped < total; ++i)
        chunk.push_back(static_cast<char>(StreamByte(peerTyped++, 2, c.flow)));
      line.Type(chunk);
    }
    machine->Deliver();
  }
  preempt = PcHardware::Preemption();
  EXPECT_EQ(peerGot, total) << "the caller got everything the program sent";
  EXPECT_EQ(progGot, total) << "the program got everything the caller typed";
  EXPECT_EQ(bad, 0u) << "bytes out of order, doubled, or a status other than 0";
  EXPECT_EQ(port->overflowCount, 0);
  std::uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  d.PortBufferCounts(port, inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(inUsed, 0);
  EXPECT_EQ(outUsed, 0);
  EXPECT_EQ(inFree, c.queue);
  EXPECT_EQ(outFree, c.queue);
  EXPECT_GT(machine->hardware()->PreemptiveInterrupts(), 0) << "the handler ran from the timer";
  d.PortClose(std::exchange(port, nullptr));
}

std::string Name(const ::testing::TestParamInfo<Case>& info) {
  const char* flow[] = {"NoFlow", "XonXoff", "RtsCts"};
  return std::string("U") + info.param.chip + "Queue" + std::to_string(info.param.queue) +
         flow[static_cast<int>(info.param.flow)];
}

INSTANTIATE_TEST_SUITE_P(
    Driver, Stress,
    ::testing::Values(Case{"16450", 10, Flow::None}, Case{"16450", 1000, Flow::None},
                      Case{"16450", 4096, Flow::None}, Case{"16450", 10, Flow::XonXoff},
                      Case{"16450", 1000, Flow::XonXoff}, Case{"16450", 4096, Flow::XonXoff},
                      Case{"16450", 10, Flow::RtsCts}, Case{"16450", 1000, Flow::RtsCts},
                      Case{"16450", 4096, Flow::RtsCts}, Case{"16550A", 10, Flow::None},
                      Case{"16550A", 1000, Flow::None}, Case{"16550A", 4096, Flow::None},
                      Case{"16550A", 10, Flow::XonXoff}, Case{"16550A", 1000, Flow::XonXoff},
                      Case{"16550A", 4096, Flow::XonXoff}, Case{"16550A", 10, Flow::RtsCts},
                      Case{"16550A", 1000, Flow::RtsCts}, Case{"16550A", 4096, Flow::RtsCts}),
    Name);

}  // namespace
