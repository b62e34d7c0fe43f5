// The machine's serial hardware: the UART build's machine puts a UART at each wired port's
// address and IRQ; the FOSSIL build's has the driver and no hardware.
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/testing/memory_line.h"

namespace {

// Builds a machine whose serial side is emulated UARTs, so hardware() is not null. No port is
// wired yet; each test does that with WirePort. The test clock keeps host time out of it, and a
// halt, such as the one WirePort makes on a clash of settings, unwinds instead of ending the test
// process.
std::unique_ptr<Machine> UartMachine(BiosModel bios = {}) {
  MachineSetup setup;
  setup.clock = std::make_unique<TestClock>();
  setup.serial = SerialHardware::PcUarts;
  setup.bios = bios;
  setup.terminator = Halt::Unwinding();
  return std::make_unique<Machine>(std::move(setup));
}

TEST(MachineHardware, EachWiredPortHasAUartWhereTheOptionsPutIt) {
  struct Case {
    int port;
    LineOptions options;
    std::uint16_t base;
    int irq;
    bool scratch;  // not an 8250B
  };
  // An option left as nullopt falls back to the port's usual value: the last case gives only IRQ
  // 7, so COM2 keeps base 0x2F8.
  auto opts = [](std::optional<std::uint16_t> base, std::optional<std::uint8_t> irq,
                 std::string uart) {
    LineOptions o;
    o.base = base;
    o.irq = irq;
    o.uart = std::move(uart);
    return o;
  };
  const Case cases[] = {
      {0, {}, 0x3F8, 4, true},
      {1, {}, 0x2F8, 3, true},
      {2, {}, 0x3E8, 4, true},
      {3, {}, 0x2E8, 3, true},
      {4, {}, 0x4220, 3, true},
      {0, opts(0x2E8, 5, "8250"), 0x2E8, 5, false},
      {1, opts(std::nullopt, 7, "16450"), 0x2F8, 7, true},
  };
  for (const auto& c : cases) {
    // A new machine per case, since port 0 and base 0x2E8 each come up twice.
    auto m = UartMachine();
    auto line = std::make_unique<MemoryLine>();
    // Taken before the move, as the machine then owns the line; it dangles once the port is
    // unwired below.
    MemoryLine& far = *line;
    m->WirePort(c.port, std::move(line), c.options);
    ASSERT_NE(m->hardware(), nullptr);
    IoBus& bus = m->hardware()->bus();
    m->Deliver();
    // 0x60 in the line status register is THRE (0x20) plus TEMT (0x40): nothing to send and no
    // byte received.
    EXPECT_EQ(bus.In(static_cast<std::uint16_t>(c.base + 5)), 0x60) << std::hex << c.base;
    EXPECT_EQ(bus.In(static_cast<std::uint16_t>(c.base + 4)), 0x03) << "DTR and RTS raised";
    EXPECT_TRUE(far.Dtr());
    EXPECT_TRUE(far.Rts());
    bus.Out(static_cast<std::uint16_t>(c.base + 7), 0xF0);
    EXPECT_EQ(bus.In(static_cast<std::uint16_t>(c.base + 7)), c.scratch ? 0xF0 : 0xFF);
    // THRE with OUT2 on asks on the port's IRQ line: the controller's IRR shows it.
    bus.Out(static_cast<std::uint16_t>(c.base + 1), 0x02);
    // 0x0B is OUT2 (0x08), which lets the request out to the IRQ line, with DTR and RTS (0x03)
    // kept up.
    bus.Out(static_cast<std::uint16_t>(c.base + 4), 0x0B);
    const std::uint16_t pic = c.irq < 8 ? 0x20 : 0xA0;
    // OCW3 value 0x0A makes the next read of this port return the IRR; IRQ 5 then reads as 1 << 5,
    // 0x20.
    bus.Out(pic, 0x0A);
    EXPECT_EQ(bus.In(pic), 1 << (c.irq % 8)) << "IRQ " << c.irq;
    m->WirePort(c.port, nullptr);
    EXPECT_EQ(bus.In(static_cast<std::uint16_t>(c.base + 5)), 0xFF) << "unwired: no UART";
  }
}

TEST(MachineHardware, TheCallersBytesReachTheUartAtAKeyboardPoll) {
  auto m = UartMachine();
  auto line = std::make_unique<MemoryLine>();
  MemoryLine& far = *line;
  m->WirePort(0, std::move(line));
  IoBus& bus = m->hardware()->bus();
  EXPECT_EQ(bus.In(0x3FD) & 0x01, 0);
  far.Type("k");
  // The key test is a delivery point, and the delivery moves the byte from the line into the UART.
  m->keyboard().KeyPressed();
  EXPECT_EQ(far.Available(), 0u) << "the UART took the byte";
  EXPECT_EQ(bus.In(0x3F8), 'k');
  bus.Out(0x3F8, 'o');
  EXPECT_EQ(far.Sent(), "o");
}

TEST(MachineHardware, TheFossilBuildHasTheDriverAndNoHardware) {
  auto m = Machine::ForTest();
  EXPECT_EQ(m->hardware(), nullptr);
  m->WirePort(0, std::make_unique<MemoryLine>());
  EXPECT_NE(m->fossil().Wired(0), nullptr);
  auto u = UartMachine();
  // WirePort gives the line to the FOSSIL driver only when the machine has no hardware.
  u->WirePort(0, std::make_unique<MemoryLine>());
  EXPECT_EQ(u->fossil().Wired(0), nullptr) << "no FOSSIL driver answers in the UART build";
}

TEST(MachineHardware, TheBiosModelIsTheSetupsChoice) {
  // F000:FFFE holds the BIOS model byte: 0xFC for an AT, the default here, and 0xF8 for the PS/2
  // model.
  EXPECT_EQ(UartMachine()->systemBios().ReadByte(0xF000, 0xFFFE), 0xFC);
  EXPECT_EQ(UartMachine(BiosModel::Ps2())->systemBios().ReadByte(0xF000, 0xFFFE), 0xF8);
}

}  // namespace
