// The interrupt path: the two 8259s through their ports, the IRQ lines a test drives, the CPU's
// flag and vectors, delivery, and the preemptive stress mode.
#include "platform/hw/pc_hardware.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/hw/testing/uart_rig.h"

namespace {

constexpr std::uint16_t kPic1 = 0x20, kPic1Data = 0x21, kPic2 = 0xA0, kPic2Data = 0xA1;

// Interrupt handlers written for the test: each records its vector, then runs the test's body.
struct Handlers {
  explicit Handlers(PcHardware& machine) : hw(machine) {}
  PcHardware& hw;
  std::vector<int> taken;
  std::function<void(int vector)> body;

  struct Entry {
    Handlers* handlers;
    int vector;
    void Run() {
      handlers->taken.push_back(vector);
      if (handlers->body) handlers->body(vector);
    }
  };
  std::array<Entry, 256> entries{};

  void Install(int vector) {
    entries[vector] = {this, vector};
    hw.cpu().SetVector(static_cast<std::uint8_t>(vector),
                       InterruptVector::Of<&Entry::Run>(entries[vector]));
  }
};

struct PicFixture : ::testing::Test {
  ManualHwTime time;
  PcHardware hw{time};
  Handlers handlers{hw};
  std::array<std::unique_ptr<IrqPin>, 16> pins;

  IrqPin& Pin(int irq) {
    if (!pins[irq]) pins[irq] = std::make_unique<IrqPin>(hw.Irq(irq));
    return *pins[irq];
  }
  void Raise(int irq) { Pin(irq).Set(true), hw.Deliver(); }
  void Lower(int irq) { Pin(irq).Set(false), hw.Deliver(); }
  void Pulse(int irq) {
    Pin(irq).Set(false);
    Pin(irq).Set(true);
    hw.Deliver();
  }
  std::uint8_t In(std::uint16_t port) { return hw.bus().In(port); }
  void Out(std::uint16_t port, std::uint8_t v) { hw.bus().Out(port, v); }
  std::uint8_t Isr(std::uint16_t pic) {
    Out(pic, Pic::kReadIsr);
    return In(pic);
  }
  std::uint8_t Irr(std::uint16_t pic) {
    Out(pic, Pic::kReadIrr);
    return In(pic);
  }
  void InstallAll() {
    for (int v = 0x08; v < 0x10; ++v) handlers.Install(v);
    for (int v = 0x70; v < 0x78; ++v) handlers.Install(v);
  }
};

TEST_F(PicFixture, StartsAsTheBiosLeftIt) {
  EXPECT_EQ(In(kPic1Data), 0xF8) << "timer, keyboard and cascade open";
  EXPECT_EQ(In(kPic2Data), 0xFF);
  EXPECT_TRUE(hw.cpu().InterruptsEnabled());
  InstallAll();
  Raise(3);
  EXPECT_TRUE(handlers.taken.empty()) << "IRQ 3 is masked";
  EXPECT_EQ(Irr(kPic1), 0x08);
  Raise(1);
  EXPECT_EQ(handlers.taken, std::vector<int>{0x09}) << "the keyboard's vector, base 08h";
  Raise(8);
  Out(kPic2Data, 0xFE);
  EXPECT_EQ(handlers.taken, (std::vector<int>{0x09})) << "no EOI for IRQ 1 yet: IRQ 8 waits";
  Out(kPic1, Pic::kEoi);
  EXPECT_EQ(handlers.taken, (std::vector<int>{0x09, 0x70})) << "the secondary's base is 70h";
}

TEST_F(PicFixture, InitialisationSequences) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> words;  // ICW1 to the command port, the rest to the data port
    int vector;                       // IRQ 3's vector afterwards
  };
  const std::vector<Case> cases = {
      {"ICW1-ICW4", {0x11, 0x50, 0x04, 0x01}, 0x53},
      {"no ICW4", {0x10, 0x60, 0x04}, 0x63},
      {"single, with ICW4", {0x13, 0x78, 0x01}, 0x7B},
  };
  for (const auto& c : cases) {
    ManualHwTime t;
    PcHardware machine(t);
    Handlers h(machine);
    IrqPin pin(machine.Irq(3));
    pin.Set(true);
    machine.Deliver();
    machine.bus().Out(kPic1Data, 0xF0);
    ASSERT_EQ(h.taken.size(), 0u);  // the default handler took it; none of ours is installed
    h.Install(c.vector);
    const bool was = machine.cpu().DisableInterrupts();
    pin.Set(false);
    pin.Set(true);  // asking, not yet taken
    machine.bus().Out(kPic1, c.words[0]);
    for (std::size_t i = 1; i < c.words.size(); ++i) machine.bus().Out(kPic1Data, c.words[i]);
    EXPECT_EQ(machine.bus().In(kPic1Data), 0x00) << c.name << ": ICW1 cleared IMR";
    machine.bus().Out(kPic1, Pic::kReadIrr);
    EXPECT_EQ(machine.bus().In(kPic1), 0x00) << c.name << ": and IRR";
    machine.cpu().RestoreInterrupts(was);
    EXPECT_TRUE(h.taken.empty()) << c.name << ": a line high across ICW1 must rise again";
    h.body = [&](int) { machine.bus().Out(kPic1, Pic::kEoi); };
    pin.Set(false);
    pin.Set(true);
    machine.Deliver();
    EXPECT_EQ(h.taken, std::vector<int>{c.vector}) << c.name;
    machine.bus().Out(kPic1Data, 0xA5);
    EXPECT_EQ(machine.bus().In(kPic1Data), 0xA5) << c.name << ": after the sequence, OCW1";
  }
}

TEST_F(PicFixture, IcwOneClearsInService) {
  InstallAll();
  Raise(1);  // taken, no EOI
  EXPECT_EQ(Isr(kPic1), 0x02);
  Out(kPic1, 0x11);
  Out(kPic1Data, 0x08);
  Out(kPic1Data, 0x04);
  Out(kPic1Data, 0x01);
  EXPECT_EQ(Isr(kPic1), 0x00);
}

TEST_F(PicFixture, MaskingHoldsARequestUntilUnmasked) {
  InstallAll();
  handlers.body = [&](int) { Out(kPic1, Pic::kEoi); };
  Out(kPic1Data, 0xFF);
  Raise(0);
  Raise(4);
  EXPECT_TRUE(handlers.taken.empty());
  EXPECT_EQ(Irr(kPic1), 0x11);
  Out(kPic1Data, 0xEF);
  EXPECT_EQ(handlers.taken, std::vector<int>{0x0C});
  Out(kPic1Data, 0xEE);
  EXPECT_EQ(handlers.taken, (std::vector<int>{0x0C, 0x08}));
}

TEST_F(PicFixture, ReadSelectionStays) {
  InstallAll();
  Out(kPic1Data, 0xF0);
  Raise(1);  // in service
  const bool was = hw.cpu().DisableInterrupts();
  Raise(3);  // asking
  Out(kPic1, Pic::kReadIsr);
  EXPECT_EQ(In(kPic1), 0x02);
  EXPECT_EQ(In(kPic1), 0x02);
  Out(kPic1Data, 0xF0);  // an OCW1 in between changes nothing
  EXPECT_EQ(In(kPic1), 0x02);
  Out(kPic1, Pic::kReadIrr);
  EXPECT_EQ(In(kPic1), 0x08);
  EXPECT_EQ(In(kPic1), 0x08);
  hw.cpu().RestoreInterrupts(was);
}

TEST_F(PicFixture, PriorityAndNesting) {
  InstallAll();
  Out(kPic1Data, 0xC0);  // IRQ 0-5 open
  std::vector<std::string> events;
  handlers.body = [&](int vector) {
    events.push_back("in " + std::to_string(vector - 8));
    if (vector == 0x0C) {
      Raise(5);  // outranked by the 4 in service
      Raise(3);  // outranks it, but interrupts are off in a handler
      events.push_back("sti");
      hw.cpu().EnableInterrupts();
    }
    Out(kPic1, Pic::kEoi);
    events.push_back("eoi " + std::to_string(vector - 8));
  };
  Raise(4);
  // 3 nests inside 4 once 4's handler turns interrupts on; 5 waits for 4's EOI and, interrupts
  // being on, is taken the moment that EOI is written.
  EXPECT_EQ(events,
            (std::vector<std::string>{"in 4", "sti", "in 3", "eoi 3", "in 5", "eoi 5", "eoi 4"}));
  // Requests made together go highest first.
  events.clear();
  const bool was = hw.cpu().DisableInterrupts();
  Pulse(5);
  Pulse(1);
  Pulse(3);
  hw.cpu().RestoreInterrupts(was);
  EXPECT_EQ(events, (std::vector<std::string>{"in 1", "eoi 1", "in 3", "eoi 3", "in 5", "eoi 5"}));
}

TEST_F(PicFixture, EndOfInterruptCommands) {
  InstallAll();
  Out(kPic1Data, 0xC0);
  // Handlers that leave their IRQ in service and let higher ones nest.
  handlers.body = [&](int) { hw.cpu().EnableInterrupts(); };
  Raise(4);
  Raise(3);
  Raise(1);
  EXPECT_EQ(handlers.taken, (std::vector<int>{0x0C, 0x0B, 0x09}));
  EXPECT_EQ(Isr(kPic1), 0x1A);
  Out(kPic1, 0x63);  // specific EOI of 3
  EXPECT_EQ(Isr(kPic1), 0x12);
  Out(kPic1, Pic::kEoi);  // the highest in service: 1
  EXPECT_EQ(Isr(kPic1), 0x10);
  Out(kPic1, Pic::kEoi);
  EXPECT_EQ(Isr(kPic1), 0x00);
  Out(kPic1, Pic::kEoi);  // none in service: ignored
  EXPECT_EQ(Isr(kPic1), 0x00);
  Out(kPic1, 0x65);  // specific EOI of a level not in service
  EXPECT_EQ(Isr(kPic1), 0x00);
}

TEST_F(PicFixture, CascadeAndEoiToTheSecondaryAloneHoldsOffIrq3And4) {
  InstallAll();
  Out(kPic1Data, 0xE0);  // 0-4 open
  Out(kPic2Data, 0xFB);  // IRQ 10
  std::uint8_t primaryIsr = 0, secondaryIsr = 0;
  handlers.body = [&](int vector) {
    if (vector != 0x72) {
      Out(kPic1, Pic::kEoi);
      return;
    }
    primaryIsr = Isr(kPic1);
    secondaryIsr = Isr(kPic2);
    Out(kPic2, Pic::kEoi);  // and not to 20h
  };
  Raise(10);
  EXPECT_EQ(handlers.taken, std::vector<int>{0x72}) << "the vector comes from the secondary";
  EXPECT_EQ(primaryIsr, 0x04);
  EXPECT_EQ(secondaryIsr, 0x04);
  EXPECT_EQ(Isr(kPic1), 0x04) << "primary IRQ 2 is still in service";
  Raise(3);
  Raise(4);
  EXPECT_EQ(handlers.taken, std::vector<int>{0x72}) << "IRQ 3 and 4 are held off";
  Raise(1);
  EXPECT_EQ(handlers.taken, (std::vector<int>{0x72, 0x09})) << "IRQ 1 outranks the cascade";
  Out(kPic1, Pic::kEoi);
  EXPECT_EQ(handlers.taken, (std::vector<int>{0x72, 0x09, 0x0B, 0x0C}));
  EXPECT_EQ(Isr(kPic1), 0x00);
  EXPECT_EQ(Isr(kPic2), 0x00);
}

TEST_F(PicFixture, IrqTwoOfTheBusIsIrqNine) {
  InstallAll();
  handlers.body = [&](int) {
    Out(kPic2, Pic::kEoi);
    Out(kPic1, Pic::kEoi);
  };
  Out(kPic2Data, 0xFD);
  Raise(2);
  EXPECT_EQ(handlers.taken, std::vector<int>{0x71});
}

TEST_F(PicFixture, EdgeTriggeredRequests) {
  InstallAll();
  Out(kPic1Data, 0xF0);
  handlers.body = [&](int) { Out(kPic1, Pic::kEoi); };
  Raise(3);
  Raise(3);
  hw.Deliver();
  EXPECT_EQ(handlers.taken, std::vector<int>{0x0B}) << "a line that stays high asks once";
  Lower(3);
  Raise(3);
  EXPECT_EQ(handlers.taken, (std::vector<int>{0x0B, 0x0B})) << "a new edge asks again";
  // A line that falls before the CPU takes it withdraws the request.
  Lower(3);
  const bool was = hw.cpu().DisableInterrupts();
  Raise(3);
  EXPECT_EQ(Irr(kPic1), 0x08);
  Lower(3);
  EXPECT_EQ(Irr(kPic1), 0x00);
  hw.cpu().RestoreInterrupts(was);
  EXPECT_EQ(handlers.taken.size(), 2u);
  EXPECT_EQ(Isr(kPic1), 0x00);
}

TEST_F(PicFixture, TheDefaultHandlerSendsTheEoiItself) {
  Out(kPic1Data, 0xF0);
  Out(kPic2Data, 0xFB);
  Raise(3);
  Raise(10);
  EXPECT_EQ(Isr(kPic1), 0x00);
  EXPECT_EQ(Isr(kPic2), 0x00);
  // Nothing is left in service to hold the next request off.
  handlers.Install(0x0B);
  Lower(3);
  Raise(3);
  EXPECT_EQ(handlers.taken, std::vector<int>{0x0B});
}

TEST_F(PicFixture, RotationAndPolling) {
  InstallAll();
  Out(kPic1Data, 0x00);
  // Lowest priority to 3: 4 now outranks 1.
  Out(kPic1, 0xC3);
  handlers.body = [&](int) { Out(kPic1, Pic::kEoi); };
  const bool was = hw.cpu().DisableInterrupts();
  Pulse(1);
  Pulse(4);
  // A poll acknowledges by reading: 80h + the level, which goes into service.
  Out(kPic1, 0x0C);
  EXPECT_EQ(In(kPic1), 0x84);
  EXPECT_EQ(Isr(kPic1), 0x10);
  Out(kPic1, Pic::kEoi);
  hw.cpu().RestoreInterrupts(was);
  EXPECT_EQ(handlers.taken, std::vector<int>{0x09});
  Out(kPic1, 0x0C);
  EXPECT_EQ(In(kPic1), 0x00) << "nothing asking";
}

TEST_F(PicFixture, APollEndsAfterOneRead) {
  const bool was = hw.cpu().DisableInterrupts();
  Out(kPic1Data, 0x00);
  Pulse(1);
  Pulse(4);
  Out(kPic1, Pic::kReadIrr);
  Out(kPic1, 0x0C);
  EXPECT_EQ(In(kPic1), 0x81) << "the poll takes the highest";
  EXPECT_EQ(In(kPic1), 0x10) << "the next read is the register chosen before, IRR";
  EXPECT_EQ(In(kPic1), 0x10);
  EXPECT_EQ(Isr(kPic1), 0x02) << "only the polled one went into service";
  Out(kPic1, Pic::kEoi);
  Out(kPic1Data, 0xFF);
  hw.cpu().RestoreInterrupts(was);
}

TEST_F(PicFixture, IcwOneClearsTheMaskAndTheSpecialMaskMode) {
  InstallAll();
  Out(kPic1Data, 0xC0);
  Raise(3);              // in service: the handler sends no EOI
  Out(kPic1, 0x68);      // special mask mode on
  Out(kPic1Data, 0xC8);  // 3 masked: in this mode it no longer holds 5 off
  Raise(5);
  ASSERT_EQ(handlers.taken, (std::vector<int>{0x0B, 0x0D}));
  Lower(3);
  Lower(5);
  // Initialised again (as the BIOS does), then 3 in service once more and masked.
  Out(kPic1, 0x11);
  Out(kPic1Data, 0x08);
  Out(kPic1Data, 0x04);
  Out(kPic1Data, 0x01);
  EXPECT_EQ(In(kPic1Data), 0x00) << "ICW1 cleared IMR";
  Out(kPic1Data, 0xC0);
  Raise(3);
  Out(kPic1Data, 0xC8);
  Raise(5);
  EXPECT_EQ(handlers.taken, (std::vector<int>{0x0B, 0x0D, 0x0B}))
      << "without the special mask mode the masked 3 in service still holds 5 off";
  EXPECT_EQ(Irr(kPic1) & 0x20, 0x20);
  Out(kPic1, 0x63);
  EXPECT_EQ(handlers.taken, (std::vector<int>{0x0B, 0x0D, 0x0B, 0x0D}));
}

TEST_F(PicFixture, MaskingAnInputThatIsRequestingDropsTheRequestToTheCpu) {
  InstallAll();
  const bool was = hw.cpu().DisableInterrupts();
  Out(kPic2Data, 0xFB);  // IRQ 10 open
  Raise(10);
  EXPECT_TRUE(hw.NeedsTime()) << "an interrupt waits to be taken";
  EXPECT_EQ(Irr(kPic1) & 0x04, 0x04) << "the secondary asks on the cascade";
  Out(kPic2Data, 0xFF);
  EXPECT_EQ(Irr(kPic1) & 0x04, 0x00) << "masked at the secondary: the cascade falls";
  EXPECT_EQ(Irr(kPic2) & 0x04, 0x04) << "the request itself stays in IRR";
  Out(kPic1Data, 0xFF);  // and masked at the primary too: INT falls
  EXPECT_FALSE(hw.NeedsTime());
  hw.cpu().RestoreInterrupts(was);
  EXPECT_TRUE(handlers.taken.empty()) << "nothing reached the CPU";
  Out(kPic1Data, 0xF8);
  Out(kPic2Data, 0xFB);
  EXPECT_EQ(handlers.taken, std::vector<int>{0x72}) << "unmasked, it asks again";
}

// The controller alone: INT went to the CPU, then the request went before INTA.
TEST(PicSpurious, AWithdrawnRequestGivesIrq7Or15WithNothingInService) {
  const auto program = [](Pic& pic, std::uint8_t base, std::uint8_t icw3) {
    pic.Write(Pic::kCommand, 0x11);
    pic.Write(Pic::kData, base);
    pic.Write(Pic::kData, icw3);
    pic.Write(Pic::kData, 0x01);
    pic.Write(Pic::kData, 0x00);
  };
  {
    Pic primary;
    program(primary, 0x08, 0x04);
    IrqLine irq3;
    irq3.Connect(&primary.Input(3));
    IrqPin pin(irq3);
    pin.Set(true);
    ASSERT_TRUE(primary.Requesting());
    pin.Set(false);
    EXPECT_FALSE(primary.Requesting());
    EXPECT_EQ(primary.Acknowledge(), 0x0F) << "IRQ 7's vector";
    EXPECT_EQ(primary.InService(), 0x00);
  }
  {
    // The primary still sees its cascade input high (the secondary's request went between the
    // two INTA cycles): the secondary gives its IRQ 15 and puts nothing in service.
    Pic primary;
    IrqLine cascade;
    Pic secondary(&cascade);
    cascade.Connect(&primary.Input(2));
    primary.AttachSecondary(2, &secondary);
    program(primary, 0x08, 0x04);
    program(secondary, 0x70, 0x02);
    IrqPin stillHigh(cascade);
    stillHigh.Set(true);
    ASSERT_TRUE(primary.Requesting());
    EXPECT_EQ(primary.Acknowledge(), 0x77);
    EXPECT_EQ(secondary.InService(), 0x00);
    EXPECT_EQ(primary.InService(), 0x04) << "the primary's cascade input is in service";
  }
}

TEST_F(PicFixture, TheDefaultHandlerSendsNoEoiWhereNothingIsInService) {
  struct Eois final : IoObserver {
    std::vector<int> to;
    void Accessed(std::uint16_t port, std::uint8_t value, bool write) override {
      if (write && (port == kPic1 || port == kPic2) && value == Pic::kEoi) to.push_back(port);
    }
  } eois;
  Out(kPic1Data, 0xF0);
  handlers.Install(0x0B);  // IRQ 3's handler leaves it in service
  Raise(3);
  ASSERT_EQ(Isr(kPic1), 0x08);
  hw.bus().SetObserver(&eois);
  hw.SoftwareInterrupt(0x0F);  // IRQ 7's vector with IRQ 7 not in service
  hw.SoftwareInterrupt(0x77);  // IRQ 15's, nothing in service on the secondary
  EXPECT_TRUE(eois.to.empty()) << "an EOI would have ended IRQ 3";
  EXPECT_EQ(Isr(kPic1), 0x08);
  Out(kPic1, Pic::kEoi);
  // A real IRQ 7 and IRQ 15 still get their EOIs.
  Out(kPic1Data, 0x70);
  Out(kPic2Data, 0x7F);
  eois.to.clear();
  Raise(7);
  Raise(15);
  EXPECT_EQ(eois.to, (std::vector<int>{kPic1, kPic2, kPic1}));
  hw.bus().SetObserver(nullptr);
  EXPECT_EQ(Isr(kPic1), 0x00);
  EXPECT_EQ(Isr(kPic2), 0x00);
  EXPECT_EQ(handlers.taken, std::vector<int>{0x0B});
}

TEST_F(PicFixture, TheFlagDisableReturnsTheOldStateAndRestoreDelivers) {
  InstallAll();
  Out(kPic1Data, 0xF0);
  bool flagInHandler = true;
  handlers.body = [&](int) {
    flagInHandler = hw.cpu().InterruptsEnabled();
    Out(kPic1, Pic::kEoi);
  };
  EXPECT_TRUE(hw.cpu().DisableInterrupts());
  EXPECT_FALSE(hw.cpu().DisableInterrupts());
  Raise(3);
  hw.cpu().RestoreInterrupts(false);
  EXPECT_TRUE(handlers.taken.empty());
  hw.cpu().RestoreInterrupts(true);
  EXPECT_EQ(handlers.taken, std::vector<int>{0x0B});
  EXPECT_FALSE(flagInHandler) << "a handler runs with interrupts off";
  EXPECT_TRUE(hw.cpu().InterruptsEnabled()) << "IRET sets the flag again";
}

TEST_F(PicFixture, VectorsReadBackAndGoBackToTheDefault) {
  EXPECT_TRUE(hw.cpu().GetVector(0x0C).IsDefault());
  handlers.Install(0x0C);
  const InterruptVector mine = hw.cpu().GetVector(0x0C);
  EXPECT_FALSE(mine.IsDefault());
  EXPECT_TRUE(hw.cpu().GetVector(0x0B).IsDefault());
  hw.cpu().SetVector(0x0C, {});
  EXPECT_TRUE(hw.cpu().GetVector(0x0C).IsDefault());
  hw.cpu().SetVector(0x0C, mine);
  EXPECT_EQ(hw.cpu().GetVector(0x0C), mine);
}

TEST(Uarts, TwoOnOneIrqAreOredAndOnlyTheOneWithOut2Counts) {
  ManualHwTime time;
  PcHardware hw(time);
  TestLine com1, com3;
  ASSERT_TRUE(hw.AttachUart(0, PcHardware::DefaultPlacement(0), &com1));
  ASSERT_TRUE(hw.AttachUart(2, PcHardware::DefaultPlacement(2), &com3));
  EXPECT_FALSE(hw.AttachUart(1, {0x3F8, 3, UartType::k16450}, &com1)) << "3F8h is taken";
  hw.bus().Out(0x3F8 + 1, uart::kIerTransmit);
  hw.bus().Out(0x3E8 + 1, uart::kIerTransmit);
  EXPECT_FALSE(hw.Irq(4).High());
  hw.bus().Out(0x3E8 + 4, 0x0B);
  EXPECT_TRUE(hw.Irq(4).High()) << "COM3 drives it";
  hw.bus().Out(0x3F8 + 4, 0x0B);
  hw.bus().In(0x3E8 + 2);  // COM3's THRE is taken
  EXPECT_TRUE(hw.Irq(4).High()) << "COM1 still drives it";
  hw.bus().In(0x3F8 + 2);
  EXPECT_FALSE(hw.Irq(4).High());
  hw.DetachUart(0);
  EXPECT_EQ(hw.bus().In(0x3F8 + 5), 0xFF);
}

TEST(UartsKnownFailures, TransmitStartWithInterruptsDisabled) {
  struct Case {
    bool lineHolds;   // the line has stopped taking bytes: the written byte stays in THR
    int handlerRuns;  // once interrupts are back on
  };
  for (const Case c : {Case{true, 0}, Case{false, 1}}) {
    UartRig rig;
    Handlers h(rig.hw);
    std::vector<std::uint8_t> iirSeen;
    h.body = [&](int) {
      iirSeen.push_back(rig.In(uart::kIir));
      rig.Out(uart::kIer, uart::kIerReceived);
      rig.hw.bus().Out(kPic1, Pic::kEoi);
    };
    h.Install(0x0C);
    rig.Out(uart::kMcr, 0x0B);
    rig.hw.bus().Out(kPic1Data, 0xE8);
    if (c.lineHolds) {
      rig.line.Hold(true);
      rig.Out(uart::kThr, 'a');  // into the shift register, where it stays
    }
    const bool was = rig.hw.cpu().DisableInterrupts();
    rig.Out(uart::kIer, 0x0F);
    EXPECT_TRUE(rig.Irq().High()) << "IER 0Fh raised THRE";
    rig.Out(uart::kThr, 'b');
    rig.hw.cpu().RestoreInterrupts(was);
    EXPECT_EQ(static_cast<int>(h.taken.size()), c.handlerRuns) << c.lineHolds;
    for (std::uint8_t iir : iirSeen) EXPECT_EQ(iir & 0x0F, uart::kIirTransmit) << "a real THRE";
    rig.hw.bus().Out(kPic1, Pic::kReadIsr);
    EXPECT_EQ(rig.hw.bus().In(kPic1), 0x00) << "no ISR bit left set";
  }
}

// The stress mode: a receiver whose handler really interrupts the program.
struct StressReceiver {
  static constexpr std::size_t kBytes = 4000;
  UartRig rig;
  std::array<std::uint8_t, kBytes> got{};
  std::atomic<std::size_t> count{0};  // written by the handler only
  std::atomic<bool> insideSlowAccess{false};
  std::atomic<int> ranInsideAccess{0};

  void Handler() {
    if (insideSlowAccess.load()) ranInsideAccess.fetch_add(1);
    for (std::uint8_t iir = rig.In(uart::kIir); !(iir & 1); iir = rig.In(uart::kIir)) {
      while (rig.In(uart::kLsr) & uart::kLsrDataReady) {
        const std::uint8_t byte = rig.In(uart::kRbr);
        const std::size_t n = count.load();
        if (n < kBytes) got[n] = byte;
        count.store(n + 1);
      }
    }
    rig.hw.bus().Out(kPic1, Pic::kEoi);
  }
};

// A device whose read lasts until a timer signal has come and been put off.
struct SlowDevice final : IoDevice {
  PcHardware* hw = nullptr;
  StressReceiver* receiver = nullptr;
  std::uint8_t Read(std::uint16_t) override {
    receiver->insideSlowAccess.store(true);
    const long before = hw->DeferredSignals();
    for (long spin = 0; spin < 2'000'000'000L && hw->DeferredSignals() == before; ++spin) {
    }
    receiver->insideSlowAccess.store(false);
    return 0;
  }
  void Write(std::uint16_t, std::uint8_t) override {}
};

TEST(StressMode, AnInterruptDrivenReceiverGetsEveryByteOnceAndInOrder) {
  auto r = std::make_unique<StressReceiver>();
  PcHardware& hw = r->rig.hw;
  hw.cpu().SetVector(0x0C, InterruptVector::Of<&StressReceiver::Handler>(*r));
  r->rig.Out(uart::kFcr, 0x01);  // FIFO on, trigger level 1
  r->rig.Out(uart::kMcr, 0x0B);
  r->rig.Out(uart::kIer, uart::kIerReceived);
  hw.bus().Out(kPic1Data, 0xE8);
  SlowDevice slow;
  slow.hw = &hw;
  slow.receiver = r.get();
  IoRange slowRange = hw.bus().Claim(0x300, 1, slow);

  std::string sent;
  for (std::size_t i = 0; i < StressReceiver::kBytes; ++i)
    sent.push_back(static_cast<char>(i * 7 % 251));
  PcHardware::Preemption preempt = hw.Preempt(std::chrono::microseconds(50));
  ASSERT_TRUE(preempt);
  EXPECT_FALSE(hw.Preempt(std::chrono::microseconds(50))) << "one at a time";
  // The caller's bytes come a few at a time; the program waits for each lot the way a driver's
  // reader does, looking at the count the handler moves, and now and then makes a slow
  // platform call.
  constexpr std::size_t kLot = 5;
  std::size_t fed = 0, taken = 0;
  std::string seen;
  for (long rounds = 0; taken < StressReceiver::kBytes && rounds < 2'000'000'000L; ++rounds) {
    if (fed == taken && fed < sent.size()) {
      r->rig.line.Type(sent.substr(fed, kLot));
      fed += std::min(kLot, sent.size() - fed);
      hw.Deliver();
      if (fed % 400 == 0) hw.bus().In(0x300);
    }
    const std::size_t n = r->count.load();
    while (taken < n && taken < StressReceiver::kBytes)
      seen.push_back(static_cast<char>(r->got[taken++]));
  }
  preempt = {};
  EXPECT_EQ(seen.size(), sent.size());
  EXPECT_TRUE(seen == sent) << "every byte once, in order";
  EXPECT_EQ(r->count.load(), StressReceiver::kBytes) << "none doubled";
  EXPECT_GT(hw.PreemptiveInterrupts(), 0) << "the handler ran from the timer";
  EXPECT_GT(hw.DeferredSignals(), 0);
  EXPECT_EQ(r->ranInsideAccess.load(), 0) << "never inside a bus access";
}

TEST(StressMode, ASignalInsideABusAccessIsDeliveredAtItsEnd) {
  auto r = std::make_unique<StressReceiver>();
  PcHardware& hw = r->rig.hw;
  int ran = 0;
  bool ranInside = false;
  struct Raiser final : IoDevice {
    IrqPin* pin = nullptr;
    SlowDevice* slow = nullptr;
    std::uint8_t Read(std::uint16_t offset) override {
      pin->Set(true);  // the request appears inside the access
      return slow->Read(offset);
    }
    void Write(std::uint16_t, std::uint8_t) override {}
  };
  IrqPin pin(hw.Irq(5));
  SlowDevice slow;
  slow.hw = &hw;
  slow.receiver = r.get();
  Raiser raiser;
  raiser.pin = &pin;
  raiser.slow = &slow;
  IoRange range = hw.bus().Claim(0x300, 1, raiser);
  struct Probe {
    int* ran;
    bool* ranInside;
    StressReceiver* r;
    IrqPin* pin;
    PcHardware* hw;
    void Run() {
      ++*ran;
      if (r->insideSlowAccess.load()) *ranInside = true;
      pin->Set(false);
      hw->bus().Out(kPic1, Pic::kEoi);
    }
  } probe{&ran, &ranInside, r.get(), &pin, &hw};
  hw.cpu().SetVector(0x0D, InterruptVector::Of<&Probe::Run>(probe));
  hw.bus().Out(kPic1Data, 0xD8);
  PcHardware::Preemption preempt = hw.Preempt(std::chrono::microseconds(100));
  ASSERT_TRUE(preempt);
  hw.bus().In(0x300);
  EXPECT_EQ(ran, 1) << "taken as the access ended";
  EXPECT_FALSE(ranInside);
}

// What a device reported: "offset in|out NAME value", the value in hex.
std::string Access(unsigned offset, bool write, const char* name, unsigned value) {
  char text[48];
  std::snprintf(text, sizeof text, "%u %s %s %02X", offset, write ? "out" : "in", name, value);
  return text;
}

struct RecordedTrace final : RegisterTrace {
  std::vector<std::string> seen;
  void Accessed(std::uint16_t offset, const char* name, std::uint8_t value, bool write) override {
    seen.push_back(Access(offset, write, name, value));
  }
};

TEST(RegisterTraces, EachDeviceNamesTheRegisterItsAccessReachedWithTheValue) {
  ManualHwTime time;
  PcHardware hw(time);
  TestLine com1;
  RecordedTrace uart, pic1, pic2;
  hw.TraceUart(0, &uart);  // before the UART is there: it reports from its attach on
  ASSERT_TRUE(hw.AttachUart(0, PcHardware::DefaultPlacement(0), &com1,
                            PcHardware::UartStart::AsLeftByBbsFifoOn));
  EXPECT_TRUE(uart.seen.empty()) << "the state the BBS left is no access of the program's";
  hw.TracePics(&pic1, &pic2);
  IoBus& bus = hw.bus();

  bus.Out(0x3FB, 0x83);  // DLAB set: offsets 0 and 1 are the divisor latch
  bus.Out(0x3F8, 0x0C);
  bus.Out(0x3F9, 0x00);
  const std::uint8_t dll = bus.In(0x3F8);
  bus.Out(0x3FB, 0x03);  // the write that clears DLAB reached LCR
  bus.Out(0x3F9, 0x02);
  const std::uint8_t iir = bus.In(0x3FA);
  bus.Out(0x3FA, 0x00);
  bus.Out(0x3F8, 'A');
  const std::uint8_t lsr = bus.In(0x3FD);
  bus.Out(0x3FF, 0x5A);
  const std::uint8_t scr = bus.In(0x3FF);
  EXPECT_EQ(dll, 0x0C);
  EXPECT_EQ(scr, 0x5A);
  EXPECT_EQ(uart.seen,
            (std::vector<std::string>{Access(3, true, "LCR", 0x83), Access(0, true, "DLL", 0x0C),
                                      Access(1, true, "DLM", 0x00), Access(0, false, "DLL", dll),
                                      Access(3, true, "LCR", 0x03), Access(1, true, "IER", 0x02),
                                      Access(2, false, "IIR", iir), Access(2, true, "FCR", 0x00),
                                      Access(0, true, "THR", 'A'), Access(5, false, "LSR", lsr),
                                      Access(7, true, "SCR", 0x5A), Access(7, false, "SCR", scr)}));

  bus.Out(0x20, Pic::kReadIsr);
  const std::uint8_t isr = bus.In(0x20);
  const std::uint8_t imr2 = bus.In(0xA1);
  bus.Out(0xA1, imr2);
  EXPECT_EQ(pic1.seen, (std::vector<std::string>{Access(0, true, "ICW1/OCW2/OCW3", 0x0B),
                                                 Access(0, false, "IRR/ISR", isr)}));
  EXPECT_EQ(pic2.seen, (std::vector<std::string>{Access(1, false, "IMR", imr2),
                                                 Access(1, true, "IMR/ICW2-4", imr2)}));

  // Without a sink nothing is reported; a UART attached again keeps its port's sink.
  hw.TracePics(nullptr, nullptr);
  bus.In(0x21);
  EXPECT_EQ(pic1.seen.size(), 2u);
  hw.DetachUart(0);
  ASSERT_TRUE(hw.AttachUart(0, PcHardware::DefaultPlacement(0), &com1));
  uart.seen.clear();
  bus.In(0x3FC);
  EXPECT_EQ(uart.seen.size(), 1u);
  hw.TraceUart(0, nullptr);
  bus.In(0x3FC);
  EXPECT_EQ(uart.seen.size(), 1u);
}

}  // namespace
