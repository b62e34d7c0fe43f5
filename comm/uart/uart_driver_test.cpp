// The UART driver on the machine's emulated PC: everything is seen through the chip's registers
// on the bus, the interrupt controllers, the vector table and the far end of the line.
#include "comm/uart/uart_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/uart/uart_link.h"
#include "platform/hw/testing/test_line.h"
#include "platform/machine.h"
#include "platform/testing/idle_watch.h"

namespace {

using comm_uart::DetectedUart;
using comm_uart::UartPort;

// Drives the UART driver inside a complete emulated PC and checks it from outside. Make builds the
// machine, wires TestLine far ends to its ports and installs the driver through a UartLink; Open
// and D() then act on the driver, while In and Out look at the chip and the interrupt controllers.
// Bytes move when Deliver runs the line and the interrupts, so a test calls it, or Send or
// Receive, before it looks at results. The machine is declared ahead of the link, so the link,
// which refers to the machine's clock and hardware, is destroyed first.
struct DriverTest : ::testing::Test {
  std::unique_ptr<Machine> machine;
  std::vector<TestLine*> lines;  // the far ends, owned by the machine
  std::unique_ptr<UartLink> link;
  UartPort* port = nullptr;

  // A UART build's machine with `count` ports wired to test lines (port 0 as `first` says).
  void Make(int count = 1, LineOptions first = {}, BiosModel bios = {}) {
    // Tests that loop over cases call Make again, so the old link goes before the machine it
    // refers to. The pointers in lines and port lead into the old machine and driver and would
    // dangle after the replacement.
    link.reset();
    lines.clear();
    port = nullptr;
    MachineSetup setup;
    setup.clock = std::make_unique<TestClock>();
    // An Exit comes back to the test as a HaltUnwind instead of ending the process;
    // TheProgramsEndClosesWhatIsStillOpen catches it.
    setup.terminator = Halt::Unwinding();
    setup.serial = SerialHardware::PcUarts;
    setup.bios = bios;
    machine = std::make_unique<Machine>(std::move(setup));
    for (int n = 0; n < count; ++n) {
      auto line = std::make_unique<TestLine>();
      // The raw pointer is taken before the move, because the unique_ptr is null once WirePort has
      // been given it.
      lines.push_back(line.get());
      machine->WirePort(n, std::move(line), n == 0 ? first : LineOptions{});
    }
    link = std::make_unique<UartLink>(LinkServices::From(*machine));
    // The constructor puts in the defaults alone; until InstallDriver runs, table calls answer
    // PortErrNotSupported, as BeforeTheDriverIsInstalledTableCallsAreNotSupported shows.
    link->InstallDriver();
  }
  void TearDown() override {
    // Runs while the machine still exists, and also after an ASSERT has ended a test early with a
    // port open. The link is null when a test ended before making one.
    if (link) link->Driver().CloseAll();
  }

  comm_uart::UartDriver& D() { return link->Driver(); }
  std::uint16_t Status() const { return link->PortStatus; }
  TestLine& Line0() { return *lines.at(0); }
  std::uint8_t In(std::uint16_t io) { return machine->hardware()->bus().In(io); }
  void Out(std::uint16_t io, std::uint8_t v) { machine->hardware()->bus().Out(io, v); }
  // With DLAB set, the chip's first two registers are the divisor latch instead of data and
  // interrupt enable, so LCR is put back before anything else uses them. For 110 baud DLM reads 4
  // and DLL 17h, giving 4 * 256 + 23 = 1047.
  std::uint16_t Divisor(std::uint16_t base) {
    const std::uint8_t lcr = In(base + uart::kLcr);
    Out(base + uart::kLcr, lcr | uart::kLcrDlab);
    const int value = In(base + uart::kDll) | In(base + uart::kDlm) << 8;
    Out(base + uart::kLcr, lcr);
    return static_cast<std::uint16_t>(value);
  }
  // A failed ASSERT returns from this helper, not from the test that called it, so such a test
  // goes on with whatever PortOpen returned.
  void Open(std::uint16_t in = 1000, std::uint16_t out = 1000, std::uint8_t index = 0) {
    port = D().PortOpen(index, in, out);
    ASSERT_EQ(Status(), PortOk);
    ASSERT_NE(port, nullptr);
  }
  // What the program does between its steps: the line's bytes reach the chip, interrupts run.
  void Deliver() { machine->Deliver(); }
  // Delivers again after each byte taken, because making room can release a held sender and bring
  // more in. It ends when the queue is still empty after a delivery, so the result can be longer
  // than the queue.
  std::string Receive() {
    std::string got;
    Deliver();
    while (D().PortCharReady(port)) {
      std::uint8_t c = 0;
      D().PortReceiveChar(port, c);
      got.push_back(static_cast<char>(c));
      Deliver();
    }
    return got;
  }
  // The status of the single sends is not looked at; a refused character shows up as a difference
  // in what the line's Sent() returns.
  void Send(std::string_view text) {
    for (char c : text) D().PortSendChar(port, static_cast<std::uint8_t>(c));
    Deliver();
  }
};

TEST_F(DriverTest, OpenWiresTheUartToItsInterruptAndCloseGivesItBack) {
  Make();
  const InterruptVector before = machine->hardware()->cpu().GetVector(0x0C);
  Open();
  // Port 0 is the PC's first UART at 3F8h: 3F9h is its interrupt enable register and 3FCh its
  // modem control register. IRQ 4 arrives through vector 08h + 4 = 0Ch.
  EXPECT_EQ(In(0x3F9), comm_uart::kIerIdle) << "received data, line status and modem status";
  EXPECT_TRUE(In(0x3FC) & uart::kMcrOut2);
  // Port 21h holds the primary controller's mask, where a clear bit lets the interrupt through.
  EXPECT_FALSE(In(0x21) & (1 << 4)) << "IRQ 4 unmasked";
  EXPECT_FALSE(machine->hardware()->cpu().GetVector(0x0C).IsDefault());
  // Registry slots and interrupt entries count from 1, whereas port indexes count from 0.
  EXPECT_EQ(D().RegistrySlot(1), port);
  EXPECT_TRUE(D().InterruptEntryInUse(1));
  EXPECT_EQ(port->registrySlot, 1);
  EXPECT_EQ(port->interruptEntry, 1);

  // As the kit leaves it: closing must not hang the caller up.
  link->Port = port;
  // The mask 48 covers the option bits 16 and 32. The port was opened through the driver, so it is
  // handed to the link first; with a null Port this call would return without clearing anything.
  link->PortClearOptions(48);
  link->PortClose();
  port = nullptr;
  EXPECT_EQ(In(0x3F9), 0);
  // OUT2 gates the UART's interrupt onto the PC's bus, so it has to go off with the handler, while
  // DTR and RTS stay up to keep the call.
  EXPECT_EQ(In(0x3FC) & (uart::kMcrDtr | uart::kMcrRts | uart::kMcrOut2),
            uart::kMcrDtr | uart::kMcrRts);
  EXPECT_TRUE(Line0().Dtr());
  EXPECT_TRUE(Line0().Rts());
  EXPECT_TRUE(In(0x21) & (1 << 4)) << "IRQ 4 masked again";
  EXPECT_EQ(machine->hardware()->cpu().GetVector(0x0C), before);
  EXPECT_EQ(D().RegistrySlot(1), nullptr);
  EXPECT_FALSE(D().InterruptEntryInUse(1));
}

TEST_F(DriverTest, CloseWithNothingOpenDoesNothing) {
  Make();
  // Closing through std::exchange clears the fixture's pointer in the same step, so it cannot be
  // used or closed again afterwards. Here it passes null, which the driver accepts without an
  // error.
  D().PortClose(std::exchange(port, nullptr));
  EXPECT_EQ(Status(), PortOk);
}

TEST_F(DriverTest, SetHardwareReplacesOnlyTheNonzeroArguments) {
  Make();
  // A zero keeps the table's present value, so just the IRQ changes, from 4 to 5, while base and
  // vector stay.
  D().PortSetHardware(0, 0, 5, 0);
  EXPECT_EQ(D().HardwareTable[0].base, 0x3F8);
  EXPECT_EQ(D().HardwareTable[0].irq, 5);
  EXPECT_EQ(D().HardwareTable[0].vector, 0x0C);
}

TEST_F(DriverTest, OpeningComThreeOrFourTakesTheSetOfTheMachine) {
  struct Case {
    BiosModel bios;
    std::uint16_t base;
    std::uint8_t irq, vector;
    std::uint16_t status;
  };
  const Case cases[] = {
      {BiosModel::At(), 0x3E8, 4, 0x0C, PortOk},
      {BiosModel::Ps2(), 0x3220, 3, 0x0B, PortErrNoUart},  // no UART sits at 3220h here
  };
  for (const Case& c : cases) {
    Make(3, {}, c.bios);
    // The IRQ and vector set here match neither row of the table, so the values found afterwards
    // can come from nothing but the open itself, which overwrites the entry for this port.
    D().PortSetHardware(2, 0x3E8, 5, 0x0D);
    port = D().PortOpen(2, 100, 100);
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(D().HardwareTable[2].base, c.base);
    EXPECT_EQ(D().HardwareTable[2].irq, c.irq);
    EXPECT_EQ(D().HardwareTable[2].vector, c.vector);
    D().PortClose(std::exchange(port, nullptr));
    lines.clear();
  }
}

TEST_F(DriverTest, IsPs2MachineAsksTheModelByteAndTheConfigurationTable) {
  struct Case {
    BiosModel bios;
    bool ps2;
  };
  BiosModel noCall = BiosModel::Ps2();
  // The model byte alone does not decide: this machine still reports the PS/2's F8h, but without
  // the configuration call the answer is false.
  noCall.configurationCall = false;
  const Case cases[] = {
      {BiosModel::At(), false},              // FCh, submodel 1
      {BiosModel::Ps2(), true},              // F8h
      {{0xFC, 0x04, 0, 0x70, true}, true},   // a PS/2 Model 50 reports FCh/04h
      {{0xFC, 0x84, 0, 0x70, true}, false},  // submodel bit 7
      {{0xFE, 0x00, 0, 0x00, true}, false},  // an XT's model byte
      {noCall, false},
  };
  for (const Case& c : cases) {
    Make(1, {}, c.bios);
    // The casts make the bytes print as numbers; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(D().IsPs2Machine(), c.ps2) << int(c.bios.model) << "/" << int(c.bios.submodel);
    lines.clear();
  }
}

TEST_F(DriverTest, QueueSizesOutsideTheirRangeAreABadArgument) {
  struct Case {
    std::uint16_t in, out, status;
  };
  // Each limit stands beside its neighbour outside the range: 10 and 65521 are accepted, 9 and
  // 65522 refused. The bad value appears once per argument, so both sizes are seen to be tested.
  const Case cases[] = {
      {9, 100, PortErrBadArgument},
      {100, 9, PortErrBadArgument},
      {65522, 100, PortErrBadArgument},
      {100, 65522, PortErrBadArgument},
      {10, 10, PortOk},
      {65521, 65521, PortOk},
  };
  Make();
  for (const Case& c : cases) {
    port = D().PortOpen(0, c.in, c.out);
    EXPECT_EQ(Status(), c.status) << c.in << " " << c.out;
    EXPECT_EQ(port != nullptr, c.status == PortOk);
    // The same port is opened for each row, so a successful open must be closed before the next
    // one.
    D().PortClose(std::exchange(port, nullptr));
  }
}

TEST_F(DriverTest, NoUartAtTheBaseAddressLeavesNothingOpen) {
  Make();
  // Moves the base alone to an address where nothing answers. The failed open must hand back its
  // registry slot and interrupt entry, or repeated failures would use up the four there are.
  D().PortSetHardware(0, 0x2E0, 0, 0);
  port = D().PortOpen(0, 100, 100);
  EXPECT_EQ(Status(), PortErrNoUart);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(D().RegistrySlot(1), nullptr);
  EXPECT_FALSE(D().InterruptEntryInUse(1));
}

TEST_F(DriverTest, AtMostFourPortsAreOpenAndAFreedSlotIsTakenAgain) {
  // Five ports are wired so that the fifth open is refused for want of a slot and not for want of
  // a UART.
  Make(5);
  std::vector<UartPort*> open(5, nullptr);
  for (std::uint8_t index = 0; index < 4; ++index) {
    open[index] = D().PortOpen(index, 100, 100);
    ASSERT_EQ(Status(), PortOk) << int(index);
  }
  open[4] = D().PortOpen(4, 100, 100);
  EXPECT_EQ(Status(), PortErrNoSlot);
  EXPECT_EQ(open[4], nullptr);
  D().PortClose(std::exchange(open[1], nullptr));
  open[4] = D().PortOpen(4, 100, 100);
  ASSERT_EQ(Status(), PortOk);
  // The port closed was the second one opened, so it held slot 2, and the fifth port gets that
  // slot and its interrupt entry.
  EXPECT_EQ(open[4]->registrySlot, 2);
  EXPECT_EQ(open[4]->interruptEntry, 2);
  EXPECT_EQ(D().RegistrySlot(2), open[4]);
}

TEST_F(DriverTest, SetLineProgramsTheDivisorAndTheFormat) {
  struct Case {
    std::int32_t speed;
    std::uint8_t parity, dataBits, stopBits;
    std::uint16_t status;
    // The divisor is 115200 / speed without the remainder: 38400 gives 3, and 110 gives 1047 from
    // 1047.27. A refused speed, or speed 0, leaves the earlier 48.
    std::uint16_t divisor;  // after the call
    // Bits 0 and 1 hold the data bits less 5, bit 2 the second stop bit, and bits 3 to 5 the
    // parity. For 8 bits, odd, 2 stops that is 03h + 08h + 04h = 0Fh; for 7 bits, even, 1 stop it
    // is 02h + 18h = 1Ah.
    std::uint8_t lcr;
  };
  // The port starts at 2400 8N1 (divisor 48, LCR 03h).
  const Case cases[] = {
      {0, 2, 7, 1, PortOk, 48, 0x1A},  // the format only
      {109, 0, 8, 1, 18903, 48, 0x03},    {115201, 0, 8, 1, 18903, 48, 0x03},
      {115200, 0, 8, 1, PortOk, 1, 0x03}, {38400, 1, 8, 2, PortOk, 3, 0x0F},
      {2400, 3, 5, 1, PortOk, 48, 0x28},  {110, 4, 6, 2, PortOk, 1047, 0x3D},
  };
  for (const Case& c : cases) {
    Make();
    Open();
    // Gives each case a known start, so that a setting left alone can be told from one that was
    // written.
    D().PortSetLine(port, 2400, 0, 8, 1);
    D().PortSetLine(port, c.speed, c.parity, c.dataBits, c.stopBits);
    EXPECT_EQ(Status(), c.status) << c.speed;
    EXPECT_EQ(Divisor(0x3F8), c.divisor) << c.speed;
    EXPECT_EQ(In(0x3FB), c.lcr) << c.speed;
    // The recorded speed follows the chip: it changes only when the call succeeds with a nonzero
    // speed.
    EXPECT_EQ(port->speed, c.status == PortOk && c.speed ? c.speed : 2400);
    D().PortClose(std::exchange(port, nullptr));
    lines.clear();
  }
}

TEST_F(DriverTest, GetLineReadsTheUart) {
  Make();
  Open();
  // The line is programmed behind the driver's back, so the answers must come from the chip and
  // not from the port's record. DLAB goes on first, or the two zeros would land in the data and
  // interrupt enable registers; the last LCR write turns it off again.
  Out(0x3FB, 0x80);
  Out(0x3F8, 0);
  Out(0x3F9, 0);
  Out(0x3FB, 0x1E);  // even parity, 7 data bits, 2 stop bits
  std::int32_t speed = 0;
  std::uint8_t parity = 0, data = 0, stop = 0;
  D().PortGetLine(port, speed, parity, data, stop, comm_uart::LineSource::Uart);
  EXPECT_EQ(speed, 115200) << "divisor 0";
  EXPECT_EQ(parity, 2);
  EXPECT_EQ(data, 7);
  EXPECT_EQ(stop, 2);
}

TEST_F(DriverTest, DetectionTellsTheChipAndLeavesTheFifoAsItWas) {
  struct Case {
    const char* uart;
    DetectedUart type;
  };
  const Case cases[] = {
      {"8250", DetectedUart::U8250B},
      {"16450", DetectedUart::U16450},
      {"16550", DetectedUart::U16550},
      {"16550A", DetectedUart::U16550A},
  };
  for (const Case& c : cases) {
    LineOptions o;
    o.uart = c.uart;
    Make(1, o);
    EXPECT_EQ(D().UartDetect(0x3F8, comm_uart::Presence::Check), c.type) << c.uart;
    // Reading 3FAh gives the interrupt identification register, whose top two bits are both set
    // while a 16550A's FIFO is on.
    EXPECT_EQ(In(0x3FA) & 0xC0, 0) << c.uart << ": the FIFO stays off";
    lines.clear();
  }
  Make();
  Out(0x3FA, 0x01);  // FIFO on, trigger 1, as an earlier program left it
  EXPECT_EQ(D().UartDetect(0x3F8, comm_uart::Presence::Check), DetectedUart::U16550A);
  EXPECT_EQ(In(0x3FA) & 0xC0, 0xC0) << "the FIFO stays on";
  EXPECT_EQ(D().UartDetect(0x2F8, comm_uart::Presence::Check), DetectedUart::None)
      << "nothing at 2F8h";
}

TEST_F(DriverTest, AnIrqOnTheSecondControllerOpensTheCascade) {
  LineOptions o;
  o.irq = 10;
  Make(1, o);
  D().PortSetHardware(0, 0, 10, 0x72);
  Open();
  EXPECT_TRUE(port->options & comm_uart::optIrqOnSlave);
  EXPECT_FALSE(In(0xA1) & (1 << 2)) << "IRQ 10 unmasked";
  EXPECT_FALSE(In(0x21) & (1 << 2)) << "the cascade unmasked";
  // Its interrupts reach the driver through vector 72h, and both controllers are acknowledged.
  Line0().Type("hi");
  EXPECT_EQ(Receive(), "hi");
  // Command 0Bh makes the controller's next read return its in-service register instead of the
  // pending requests. A bit left there would mean a missing end of interrupt, which blocks further
  // interrupts of the same or lower priority.
  Out(0xA0, 0x0B);
  Out(0x20, 0x0B);
  EXPECT_EQ(In(0xA0), 0) << "nothing left in service on the secondary";
  EXPECT_EQ(In(0x20), 0) << "nothing left in service on the primary";
}

TEST_F(DriverTest, CloseWithRestoreTurnsTheFifoBackOnAtTriggerEight) {
  Make();
  Out(0x3FA, 0xC1);  // FIFO on, trigger 14
  Open();
  // The open found the FIFO on and recorded that in this option, which the close then acts on.
  ASSERT_TRUE(port->options & comm_uart::optRestoreOnClose);
  D().PortClose(std::exchange(port, nullptr));
  EXPECT_EQ(In(0x3FA) & 0xC0, 0xC0);
  // Trigger 8: seven bytes raise no received-data interrupt, the eighth does. The close dropped
  // DTR and RTS; with RTS low the line would send nothing, so it is raised again first.
  Out(0x3FC, uart::kMcrRts);
  // Received data is the one interrupt enabled, so the identification register is not taken up by
  // transmitter or modem status events.
  Out(0x3F9, 0x01);
  Line0().Type("1234567");
  Deliver();
  // 04h is received data at the trigger level. A FIFO timeout would read 0Ch, so the check
  // excludes the one value instead of asking for no interrupt at all.
  EXPECT_NE(In(0x3FA) & 0x0F, 0x04);
  Line0().Type("8");
  Deliver();
  EXPECT_EQ(In(0x3FA) & 0x0F, 0x04);
}

TEST_F(DriverTest, BytesGoOutAndComeInThroughTheInterruptHandler) {
  Make();
  Open();
  // Longer than the 16 bytes of a 16550A's FIFO, so it takes more than one interrupt each way.
  const std::string text = "The quick brown fox jumps over the lazy dog 0123456789";
  Send(text);
  EXPECT_EQ(Line0().Sent(), text);
  Line0().Type(text);
  EXPECT_EQ(Receive(), text);
  std::uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  D().PortBufferCounts(port, inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(inFree, 1000);
  EXPECT_EQ(outFree, 1000);
  EXPECT_EQ(inUsed, 0);
  EXPECT_EQ(outUsed, 0);
}

TEST_F(DriverTest, ReceivingFromAnEmptyQueueGives255AndBufferEmpty) {
  Make();
  Open();
  std::uint8_t c = 0;
  D().PortReceiveChar(port, c);
  // 255 is also a valid data byte, so the status is what tells an empty queue from a received FFh.
  EXPECT_EQ(c, 255);
  EXPECT_EQ(Status(), PortErrBufferEmpty);
  EXPECT_EQ(port->input.Count(), 0);
}

TEST_F(DriverTest, AFullInputQueueCountsWhatItDropsAndTheNextReceiveReportsIt) {
  Make();
  Open(10, 10);
  Line0().Type("ABCDEFGHIJKLMNO");  // 15 bytes, nobody reading
  for (int i = 0; i < 20; ++i) Deliver();
  EXPECT_EQ(port->input.Count(), 10);
  // The ten oldest bytes stay and the five that found no room are counted. The next receive still
  // hands over its byte, 'A', along with the overflow status, and clears the count, so 'B' comes
  // with PortOk.
  EXPECT_EQ(port->overflowCount, 5);
  std::uint8_t c = 0;
  D().PortReceiveChar(port, c);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(Status(), 12921);
  EXPECT_EQ(port->overflowCount, 0);
  D().PortReceiveChar(port, c);
  EXPECT_EQ(c, 'B');
  EXPECT_EQ(Status(), PortOk);
}

TEST_F(DriverTest, TheQueuesWrapAroundTheirEnd) {
  Make();
  Open(10, 10);
  Line0().Type("12345678");
  EXPECT_EQ(Receive(), "12345678");
  // Eight bytes in and out leave the ten-byte queue's position at 8, so these five take places 8,
  // 9, 0, 1 and 2. Peek counts from 1, which puts 'd', the fourth, beyond the wrap.
  Line0().Type("abcde");
  Deliver();
  std::uint8_t peeked = 0;
  D().PortPeekChar(port, peeked, 1);
  EXPECT_EQ(peeked, 'a');
  D().PortPeekChar(port, peeked, 4);
  EXPECT_EQ(peeked, 'd') << "counting past the block's end";
  D().PortPeekChar(port, peeked, 6);
  EXPECT_EQ(peeked, 255);
  EXPECT_EQ(Status(), PortErrBufferEmpty);
  D().PortPeekChar(port, peeked, 11);
  EXPECT_EQ(Status(), 18904) << "beyond the queue's size";
  EXPECT_EQ(Receive(), "abcde");
  Send("0123456789ABCDE");  // 15 bytes through a queue of 10: the handler keeps it moving
  EXPECT_EQ(Line0().Sent(), "0123456789ABCDE");
}

TEST_F(DriverTest, SoftwareFlowControlSendsXoffOnceAndXonWhenTheQueueDrains) {
  Make();
  Open(100, 100);
  // The last argument picks the direction: 1 sends XON and XOFF, 2 obeys received ones, 3 does
  // both.
  D().PortSetSoftwareFlow(port, comm_uart::FlowControl::On, 10, 10, 1);
  Line0().Type("0123456789X");  // the 11th byte finds 10 waiting
  for (int i = 0; i < 20; ++i) Deliver();
  EXPECT_EQ(Line0().Sent(), "\x13");
  Line0().Type("more");
  for (int i = 0; i < 20; ++i) Deliver();
  EXPECT_EQ(Line0().Sent(), "\x13") << "once until XON";
  EXPECT_EQ(D().PortSoftwareFlowState(port), 3);
  EXPECT_EQ(Receive(), "0123456789Xmore");
  EXPECT_EQ(Line0().Sent(), "\x13\x11");
  // Mode 1 alone: received XON and XOFF are data.
  Line0().Type("\x11\x13");
  EXPECT_EQ(Receive(), "\x11\x13");
}

TEST_F(DriverTest, ObeyingXonXoffHoldsOutputAndKeepsTheCharactersOutOfTheQueue) {
  Make();
  Open();
  D().PortSetSoftwareFlow(port, comm_uart::FlowControl::On, 10, 10, 2);
  Line0().Type("a\x13");
  EXPECT_EQ(Receive(), "a");
  Send("held");
  EXPECT_EQ(Line0().Sent(), "");
  EXPECT_EQ(D().PortSoftwareFlowState(port), 2);
  // The literal is split because a hex escape takes every hex digit that follows: written
  // together, the b would become part of the escape.
  Line0().Type(
      "\x11"
      "b");
  EXPECT_EQ(Receive(), "b");
  Deliver();
  EXPECT_EQ(Line0().Sent(), "held");
  // Flow characters that are equal change nothing, but a resume still releases held output.
  Line0().Type("\x13");
  Deliver();
  Send("again");
  EXPECT_EQ(Line0().Sent(), "held");
  D().PortSetFlowChars(port, 5, 5, comm_uart::Resume::Yes);
  for (int i = 0; i < 10; ++i) Deliver();
  EXPECT_EQ(Line0().Sent(), "heldagain");
  // 17 and 19 are the 11h and 13h typed above, so the refused pair of equal characters has not
  // replaced them.
  EXPECT_EQ(port->xonChar, 17);
  EXPECT_EQ(port->xoffChar, 19);
}

TEST_F(DriverTest, EachFlowStateSaysWhoIsHeldAndBothWhenBothAre) {
  // 1 on, 2 our sending held, 3 the remote held, 4 both.
  Make();
  Open(100, 100);
  D().PortSetSoftwareFlow(port, comm_uart::FlowControl::On, 10, 10, 3);  // send and obey
  EXPECT_EQ(D().PortSoftwareFlowState(port), 1);
  Line0().Type("0123456789X");
  for (int i = 0; i < 20; ++i) Deliver();
  EXPECT_EQ(D().PortSoftwareFlowState(port), 3) << "our XOFF holds the remote";
  Line0().Type("\x13");
  for (int i = 0; i < 20; ++i) Deliver();
  EXPECT_EQ(D().PortSoftwareFlowState(port), 4) << "and the remote's holds us";
  // Our XON has to go out although the remote's XOFF holds our data; if it waited behind that
  // data, each side could wait for the other for good.
  EXPECT_EQ(Receive(), "0123456789X");
  EXPECT_EQ(D().PortSoftwareFlowState(port), 2) << "our XON let the remote go";
  D().PortSetSoftwareFlow(port, comm_uart::FlowControl::Off, 0, 0, 0);

  // RTS must be up, as the test line sends nothing while it is low.
  D().PortSetModemControl(port, true, true);
  Line0().SetCts(false);
  Deliver();
  D().PortSetHardwareFlow(port, comm_uart::FlowControl::On, 10, 10, 2 | 8);  // RTS, CTS
  // CTS is already low, yet the state is plain "on": it turns to 2 once Send has given the driver
  // something to hold.
  EXPECT_EQ(D().PortHardwareFlowState(port), 1);
  Send("wait");
  EXPECT_EQ(D().PortHardwareFlowState(port), 2) << "CTS holds us";
  Line0().Type("0123456789X");
  for (int i = 0; i < 20; ++i) Deliver();
  EXPECT_EQ(D().PortHardwareFlowState(port), 4) << "and RTS the remote";
  EXPECT_EQ(Receive(), "0123456789X");
  EXPECT_EQ(D().PortHardwareFlowState(port), 2);
}

TEST_F(DriverTest, HardwareFlowControlWaitsForCts) {
  Make();
  Open();
  Line0().SetCts(false);
  Deliver();
  // The flow bits are 2 for holding the remote with RTS and 8 for waiting on CTS. The two numbers
  // are the fill at which the remote is held and the one below which it is let go; they are
  // checked against the queue size even when only CTS is used.
  D().PortSetHardwareFlow(port, comm_uart::FlowControl::On, 900, 100, 8);
  Send("wait");
  EXPECT_EQ(Line0().Sent(), "");
  EXPECT_EQ(D().PortHardwareFlowState(port), 2);
  Line0().SetCts(true);
  for (int i = 0; i < 10; ++i) Deliver();
  EXPECT_EQ(Line0().Sent(), "wait");
  EXPECT_EQ(D().PortHardwareFlowState(port), 1);
}

TEST_F(DriverTest, HardwareFlowControlHoldsTheCallerWithRts) {
  Make();
  Open(100, 100);
  D().PortSetModemControl(port, true, true);
  D().PortSetHardwareFlow(port, comm_uart::FlowControl::On, 10, 10, 2);
  Line0().Type("0123456789X");
  for (int i = 0; i < 20; ++i) Deliver();
  EXPECT_FALSE(Line0().Rts()) << "held";
  EXPECT_EQ(D().PortHardwareFlowState(port), 3);
  EXPECT_EQ(Receive(), "0123456789X");
  EXPECT_TRUE(Line0().Rts()) << "released below the low water";
}

TEST_F(DriverTest, AHeldCallerKeepsWhatItSendsUntilTheQueueIsReadDown) {
  for (std::uint8_t fcr : {std::uint8_t{0}, std::uint8_t{0xC1}}) {
    SCOPED_TRACE(fcr ? "FIFO on" : "FIFO off");
    Make();
    Open(100, 100);
    Out(0x3FA, fcr);
    D().PortSetModemControl(port, true, true);
    // Holding at 75 of 100 leaves 25 places for bytes already in the chip when RTS drops, more
    // than its 16-byte FIFO can contain.
    D().PortSetHardwareFlow(port, comm_uart::FlowControl::On, 75, 25, comm_uart::kHoldWithRts);
    std::string sent;
    // A run of 90 different printable characters makes a lost, doubled or swapped byte visible in
    // the comparison.
    for (int i = 0; i < 1000; ++i) sent.push_back(static_cast<char>('!' + i % 90));
    Line0().Type(sent);
    for (int i = 0; i < 50; ++i) Deliver();
    EXPECT_FALSE(Line0().Rts()) << "held";
    EXPECT_GT(Line0().Unread(), 800u) << "the line keeps the rest";
    std::string got;
    // The limit on rounds turns a sender that is not let go into a failed comparison instead of an
    // endless loop.
    for (int rounds = 0; rounds < 100 && got.size() < sent.size(); ++rounds) {
      Deliver();
      while (D().PortCharReady(port)) {
        std::uint8_t c = 0;
        D().PortReceiveChar(port, c);
        // An overflow is reported by the next receive, so checking every status catches a dropped
        // byte close to where it was lost.
        ASSERT_EQ(Status(), PortOk) << "after " << got.size() << " bytes";
        got.push_back(static_cast<char>(c));
      }
    }
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(Line0().Rts()) << "let go at the end";
    D().PortClose(std::exchange(port, nullptr));
  }
}

TEST_F(DriverTest, ClosingLetsAHeldCallerGo) {
  Make();
  Open(100, 100);
  D().PortSetModemControl(port, true, true);
  D().PortSetHardwareFlow(port, comm_uart::FlowControl::On, 10, 10, comm_uart::kHoldWithRts);
  Line0().Type(std::string(50, 'x'));
  for (int i = 0; i < 20; ++i) Deliver();
  ASSERT_FALSE(Line0().Rts()) << "held";
  // With the drop option set, the close would lower the lines itself. Without these two options it
  // must undo the hold, or the caller would stay stopped with no driver left to raise RTS.
  port->options = static_cast<std::uint16_t>(port->options & ~comm_uart::optDropLinesOnClose &
                                             ~comm_uart::optRestoreOnClose);
  D().PortClose(std::exchange(port, nullptr));
  Deliver();
  EXPECT_TRUE(Line0().Rts());
  EXPECT_TRUE(Line0().Dtr()) << "DTR as it was";
}

TEST_F(DriverTest, BadFlowArgumentsKeepThePreviousSettings) {
  Make();
  Open(100, 100);
  D().PortSetHardwareFlow(port, comm_uart::FlowControl::On, 50, 20, 0);
  EXPECT_EQ(Status(), 18904);
  // In turn: a hold point above the queue's 100 bytes, then a release point above the hold point.
  // The state of 0 afterwards shows that flow control was not switched on by either.
  D().PortSetHardwareFlow(port, comm_uart::FlowControl::On, 101, 20, 8);
  EXPECT_EQ(Status(), 18901);
  D().PortSetHardwareFlow(port, comm_uart::FlowControl::On, 50, 51, 8);
  EXPECT_EQ(Status(), 18901);
  EXPECT_EQ(D().PortHardwareFlowState(port), 0);
  D().PortSetSoftwareFlow(port, comm_uart::FlowControl::On, 9, 9, 1);
  EXPECT_EQ(Status(), 18901);
  EXPECT_EQ(D().PortSoftwareFlowState(port), 0);
  D().PortSetSoftwareFlow(port, comm_uart::FlowControl::On, 9, 9,
                          2);  // no thresholds needed for mode 2
  EXPECT_EQ(Status(), PortOk);
  EXPECT_EQ(D().PortSoftwareFlowState(port), 1);
}

TEST_F(DriverTest, AFullOutputQueueRefusesTheCharacter) {
  Make();
  Open(10, 10);
  Line0().Hold(true);  // a caller who stopped reading
  std::uint16_t lastStatus = 0;
  // Forty tries are enough: the queue takes 10 and the chip at most its 16-byte FIFO and the byte
  // being shifted, 27 together.
  for (int i = 0; i < 40 && lastStatus == 0; ++i) {
    D().PortSendChar(port, 'x');
    lastStatus = Status();
    Deliver();
  }
  EXPECT_EQ(lastStatus, 12921);
  EXPECT_EQ(port->output.Count(), 10) << "the queue as it was";
}

TEST_F(DriverTest, TheCarrierComesFromTheModemStatusTheHandlerSaw) {
  Make();
  link->Port = nullptr;
  LinkStart start;
  start.comPort = 1;
  start.onlineBaud = 19200;
  // StartCall turns comPort 1 into index 0 and opens the port twice, the second time with the
  // call's queues and speed. The port belongs to link->Port, not to the fixture's port, so it is
  // closed through the link. 115200 / 19200 gives the divisor 6.
  ASSERT_TRUE(link->StartCall(start).ok);
  EXPECT_TRUE(link->PortCarrier());
  EXPECT_EQ(Divisor(0x3F8), 6);
  Line0().SetCarrier(false);
  for (int i = 0; i < 5; ++i) Deliver();
  EXPECT_FALSE(link->PortCarrier());
  link->PortClose();
}

// The kit's poll takes one caller's key, then tests the keyboard, where a program with nothing
// to do waits. A key the door does not know makes no output, so between two such tests nothing
// moves on the hardware or the screen: the test must still not sleep while the rest of what the
// caller typed ahead waits in the input queue, on any chip of the family.
TEST_F(DriverTest, KeysTypedAheadAreTakenWithoutAWaitBetweenThem) {
  for (const char* chip : {"8250", "16450", "16550", "16550A"}) {
    LineOptions options;
    options.uart = chip;
    Make(1, options);
    LinkStart start;
    start.comPort = 1;
    start.onlineBaud = 38400;
    ASSERT_TRUE(link->StartCall(start).ok);
    // Created after StartCall, so that waits during the opening are not counted.
    IdleWatch watch(machine->idle(), machine->clock());
    // The two FFh bytes equal what an empty queue returns, so the loop has to rely on
    // PortCharReady and not on the value.
    const std::string typed = "zq~\xFF\xFF\x1B[C2\r";
    Line0().Type(typed);
    std::string got;
    for (int poll = 0; poll < 100 && got.size() < typed.size(); ++poll) {
      // The link's PortReceiveChar notes progress when a byte was queued, and that is what keeps
      // the keyboard test on the next line from waiting.
      if (link->PortCharReady()) got.push_back(static_cast<char>(link->PortReceiveChar()));
      (void)machine->keyboard().KeyPressed();
    }
    EXPECT_EQ(got, typed) << chip;
    EXPECT_TRUE(watch.Polls().empty()) << chip << ": " << watch.Polls().size() << " waits";
    link->PortClose();
  }
}

TEST_F(DriverTest, DrainWaitsForAnEmptyQueueOrTheTimeLimit) {
  Make();
  LinkStart start;
  start.comPort = 1;
  ASSERT_TRUE(link->StartCall(start).ok);
  link->PortDrainOutput(100);
  EXPECT_EQ(Status(), PortOk) << "nothing queued: at once";
  Line0().Hold(true);
  for (char c : std::string("stuck output")) link->PortSendChar(static_cast<std::uint8_t>(c));
  const std::int32_t before = machine->clock().Ticks();
  link->PortDrainOutput(100);
  EXPECT_EQ(Status(), 12923);
  // The clock advances through the waits inside PortDrainOutput; the two spare ticks allow for the
  // granularity of a wait.
  EXPECT_GE(machine->clock().Ticks() - before, 100);
  EXPECT_LE(machine->clock().Ticks() - before, 102);
  // The drain loop looks at the time limit before the abort check, and a new call starts a new
  // timer, so this ends on the first pass with the abort status.
  link->Port->abortCheck = [] { return true; };
  link->PortDrainOutput(100);
  EXPECT_EQ(Status(), 12926);
  Line0().Hold(false);
  link->Port->abortCheck = nullptr;
  link->PortDrainOutput(100);
  EXPECT_EQ(Status(), PortOk);
  EXPECT_NE(Line0().Sent().find("stuck output"), std::string::npos);
  link->PortClose();
}

TEST_F(DriverTest, TheProgramsEndClosesWhatIsStillOpen) {
  Make();
  Open();
  const InterruptVector entry = machine->hardware()->cpu().GetVector(0x0C);
  ASSERT_FALSE(entry.IsDefault());
  try {
    // The link's constructor passed the halt object to InstallDefaults, and that is how the driver
    // gets to close its ports on exit.
    machine->halt().Exit(0);
  } catch (const HaltUnwind&) {
  }
  // The exit has closed the port, so the pointer is dropped before anything can use it.
  port = nullptr;
  EXPECT_TRUE(machine->hardware()->cpu().GetVector(0x0C).IsDefault());
  EXPECT_EQ(D().RegistrySlot(1), nullptr);
  EXPECT_EQ(In(0x3F9), 0) << "no more interrupts from the UART";
}

TEST_F(DriverTest, OpenWithLineSetsTheLineOrUndoesTheOpen) {
  Make();
  // A speed out of range: the open is undone, nothing stays allocated, the vector is back.
  const InterruptVector before = machine->hardware()->cpu().GetVector(0x0C);
  port = D().PortOpenWithLine(0, 109, 0, 8, 1, 100, 100, comm_uart::optRaiseLinesOnOpen);
  EXPECT_EQ(Status(), 18903);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(D().RegistrySlot(1), nullptr);
  EXPECT_FALSE(D().InterruptEntryInUse(1));
  EXPECT_EQ(machine->hardware()->cpu().GetVector(0x0C), before);
  // Option 64 raises DTR and RTS; without it both go down.
  port = D().PortOpenWithLine(0, 9600, 2, 7, 1, 100, 100, comm_uart::optRaiseLinesOnOpen);
  ASSERT_EQ(Status(), PortOk);
  EXPECT_EQ(Divisor(0x3F8), 12);
  EXPECT_EQ(In(0x3FB), 0x1A);
  EXPECT_EQ(port->options, comm_uart::optRaiseLinesOnOpen);
  // 0Bh is DTR (1), RTS (2) and OUT2 (8). OUT2 is needed for interrupts whichever way the option
  // goes, so it is also expected when the other two are down.
  EXPECT_EQ(In(0x3FC) & 0x0B, 0x0B);
  D().PortClose(std::exchange(port, nullptr));
  port = D().PortOpenWithLine(0, 9600, 0, 8, 1, 100, 100, 0);
  ASSERT_EQ(Status(), PortOk);
  Deliver();
  EXPECT_EQ(In(0x3FC) & 0x0B, 0x08) << "OUT2 on, DTR and RTS down";
  EXPECT_FALSE(Line0().Dtr());
}

TEST_F(DriverTest, ABreakGoesOutOnTheLine) {
  Make();
  Open();
  D().PortSendBreak(port);
  EXPECT_EQ(Status(), PortOk);
  for (int i = 0; i < 5; ++i) Deliver();
  EXPECT_GE(Line0().Breaks(), 1);
  // The break bit must be cleared again, as the chip holds the line in the break state for as long
  // as it is set.
  EXPECT_EQ(In(0x3FB) & uart::kLcrBreak, 0) << "LCR as it was";
}

TEST_F(DriverTest, BeforeTheDriverIsInstalledTableCallsAreNotSupported) {
  // Built by hand because Make would install the driver.
  MachineSetup setup;
  setup.clock = std::make_unique<TestClock>();
  setup.terminator = Halt::Unwinding();
  setup.serial = SerialHardware::PcUarts;
  machine = std::make_unique<Machine>(std::move(setup));
  link = std::make_unique<UartLink>(LinkServices::From(*machine));
  // The link's PortOutputFree starts its counts at zero and the uninstalled table leaves them
  // there, so callers see a full queue; the status tells the difference.
  EXPECT_EQ(link->PortOutputFree(), 0);
  EXPECT_EQ(Status(), PortErrNotSupported);
  link->PortSetDtr(true);
  EXPECT_EQ(Status(), PortErrNotSupported);
}

}  // namespace

namespace {

// With no hardware the link runs on a FloatingPc, so StartCall fails at its first open and puts
// the status into the message in decimal.
TEST(UartLinkWithoutHardware, FindsNoUartAndChangesNothing) {
  // The FOSSIL build's machine: nothing on the I/O bus, so the presence tests fail.
  std::unique_ptr<Machine> machine = Machine::ForTest();
  ASSERT_EQ(machine->hardware(), nullptr);
  auto link = MakeLink(LinkServices::From(*machine));
  LinkStart start;
  start.comPort = 1;
  start.onlineBaud = 2400;
  const LinkStartResult r = link->StartCall(start);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "\xFE Failed to open port: 8906");
}

}  // namespace
