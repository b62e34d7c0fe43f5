#include "platform/machine_confine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/testing/confined_child.h"
#include "platform/testing/memory_line.h"
#include "platform/testing/test_dir.h"

namespace {

// A machine's setup with a caller's line that already holds "hi", and that line.
struct CallerSetup {
  MachineSetup setup;
  MemoryLine* caller = nullptr;
};
CallerSetup WithCallerTyping(SerialHardware serial, Confinement::Mode confine) {
  CallerSetup made;
  made.setup.clock = std::make_unique<TestClock>();
  made.setup.terminator = Halt::Unwinding();
  made.setup.serial = serial;
  made.setup.confine = confine;
  auto line = std::make_unique<MemoryLine>();
  made.caller = line.get();
  made.caller->Type("hi");
  made.setup.ports.at(0) = {std::move(line), {}};
  return made;
}

// A machine that confines itself, with a caller's line that already holds what the caller sent.
// Run in a child: applying the rules confines the process for good.
TEST(HeldLineTest, TheCallersBytesWaitUntilTheRulesAreApplied) {
  TestDir dir;
  dir.MakeDir("board");
  auto results = InChild({}, dir.Host("board"), [&](ProbeReport report) {
    auto [setup, caller] = WithCallerTyping(SerialHardware::Fossil, Confinement::Mode::On);
    caller->SetCarrier(false);
    Machine machine(std::move(setup));
    Line& held = *machine.SerialLine(0);
    std::vector<ProbeResult> r;
    r.push_back({"pending", machine.confinement().Pending() ? 1 : 0});
    r.push_back({"available while held", static_cast<int>(held.Available())});
    r.push_back({"read while held", held.Read()});
    r.push_back({"carrier while held", held.Carrier() ? 1 : 0});
    held.Write('x');
    r.push_back({"sent while held", static_cast<int>(caller->Sent().size())});
    Regs status;
    status.set_ah(fossil::kStatus);
    machine.fossil().Int14(status);
    r.push_back({"driver sees data while held", (status.ah() & fossil::kAhDataReady) != 0 ? 1 : 0});
    machine.confinement().Apply();
    // The hold is gone with the rules in force: the machine and the driver reach the caller's
    // line itself.
    r.push_back({"wired to the line once applied", machine.SerialLine(0) == caller ? 1 : 0});
    r.push_back({"driver's line once applied", machine.fossil().Wired(0) == caller ? 1 : 0});
    Line& wired = *machine.SerialLine(0);
    r.push_back({"available once applied", static_cast<int>(wired.Available())});
    r.push_back({"read once applied", wired.Read()});
    r.push_back({"carrier once applied", wired.Carrier() ? 1 : 0});
    Regs receive;
    receive.set_ah(fossil::kReceive);
    machine.fossil().Int14(receive);
    r.push_back({"driver reads once applied", receive.al()});
    report(r);
  });
  ASSERT_TRUE(results) << "the child reported nothing";
  EXPECT_EQ(ErrorOf(*results, "pending"), 1);
  EXPECT_EQ(ErrorOf(*results, "available while held"), 0);
  EXPECT_EQ(ErrorOf(*results, "read while held"), -1);
  // A hang-up cannot be told without reading: the carrier reads as present meanwhile.
  EXPECT_EQ(ErrorOf(*results, "carrier while held"), 1);
  EXPECT_EQ(ErrorOf(*results, "sent while held"), 1);
  EXPECT_EQ(ErrorOf(*results, "driver sees data while held"), 0);
  EXPECT_EQ(ErrorOf(*results, "wired to the line once applied"), 1);
  EXPECT_EQ(ErrorOf(*results, "driver's line once applied"), 1);
  EXPECT_EQ(ErrorOf(*results, "available once applied"), 2);
  EXPECT_EQ(ErrorOf(*results, "read once applied"), 'h');
  EXPECT_EQ(ErrorOf(*results, "carrier once applied"), 0);
  EXPECT_EQ(ErrorOf(*results, "driver reads once applied"), 'i');
}

// The UART build: the chip's receiver gets nothing while the line is held, and once the rules
// are applied it reads the caller's line itself (the hold it was attached through is gone).
TEST(HeldLineTest, AUartReceivesOnceTheRulesAreApplied) {
  TestDir dir;
  dir.MakeDir("board");
  auto results = InChild({}, dir.Host("board"), [&](ProbeReport report) {
    auto [setup, caller] = WithCallerTyping(SerialHardware::PcUarts, Confinement::Mode::On);
    Machine machine(std::move(setup));
    IoBus& bus = machine.hardware()->bus();
    constexpr std::uint16_t kRbr = 0x3F8;
    constexpr std::uint16_t kLsr = 0x3F8 + 5;
    std::vector<ProbeResult> r;
    machine.Deliver();
    r.push_back({"data ready while held", bus.In(kLsr) & 0x01});
    machine.confinement().Apply();
    r.push_back({"wired to the line once applied", machine.SerialLine(0) == caller ? 1 : 0});
    machine.Deliver();
    r.push_back({"data ready once applied", bus.In(kLsr) & 0x01});
    r.push_back({"received once applied", bus.In(kRbr)});
    machine.Deliver();
    r.push_back({"received next", bus.In(kRbr)});
    r.push_back({"left on the line", static_cast<int>(caller->Available())});
    report(r);
  });
  ASSERT_TRUE(results) << "the child reported nothing";
  EXPECT_EQ(ErrorOf(*results, "data ready while held"), 0);
  EXPECT_EQ(ErrorOf(*results, "wired to the line once applied"), 1);
  EXPECT_EQ(ErrorOf(*results, "data ready once applied"), 1);
  EXPECT_EQ(ErrorOf(*results, "received once applied"), 'h');
  EXPECT_EQ(ErrorOf(*results, "received next"), 'i');
  EXPECT_EQ(ErrorOf(*results, "left on the line"), 0);
}

TEST(HeldLineTest, AnUnconfinedMachineHoldsNothing) {
  auto [setup, caller] = WithCallerTyping(SerialHardware::Fossil, Confinement::Mode::Off);
  Machine machine(std::move(setup));
  EXPECT_FALSE(machine.confinement().Pending());
  EXPECT_EQ(machine.SerialLine(0), caller);
  EXPECT_EQ(machine.SerialLine(0)->Available(), 2u);
}

}  // namespace
