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

// A machine that confines itself, with a caller's line that already holds what the caller sent.
// Run in a child: applying the rules confines the process for good.
TEST(HeldLineTest, TheCallersBytesWaitUntilTheRulesAreApplied) {
  TestDir dir;
  dir.MakeDir("board");
  auto results = InChild({}, dir.Host("board"), [&](ProbeReport report) {
    MachineSetup setup;
    setup.clock = std::make_unique<TestClock>();
    setup.terminator = Halt::Unwinding();
    setup.confine = Confinement::Mode::On;
    auto line = std::make_unique<MemoryLine>();
    MemoryLine* caller = line.get();
    caller->Type("hi");
    caller->SetCarrier(false);
    setup.ports.at(0) = {std::move(line), {}};
    Machine machine(std::move(setup));
    Line& held = *machine.SerialLine(0);
    std::vector<ProbeResult> r;
    r.push_back({"pending", machine.confinement().Pending() ? 1 : 0});
    r.push_back({"available while held", static_cast<int>(held.Available())});
    r.push_back({"read while held", held.Read()});
    r.push_back({"carrier while held", held.Carrier() ? 1 : 0});
    held.Write('x');
    r.push_back({"sent while held", static_cast<int>(caller->Sent().size())});
    machine.confinement().Apply();
    r.push_back({"available once applied", static_cast<int>(held.Available())});
    r.push_back({"read once applied", held.Read()});
    r.push_back({"carrier once applied", held.Carrier() ? 1 : 0});
    report(r);
  });
  ASSERT_TRUE(results) << "the child reported nothing";
  EXPECT_EQ(ErrorOf(*results, "pending"), 1);
  EXPECT_EQ(ErrorOf(*results, "available while held"), 0);
  EXPECT_EQ(ErrorOf(*results, "read while held"), -1);
  // A hang-up cannot be told without reading: the carrier reads as present meanwhile.
  EXPECT_EQ(ErrorOf(*results, "carrier while held"), 1);
  EXPECT_EQ(ErrorOf(*results, "sent while held"), 1);
  EXPECT_EQ(ErrorOf(*results, "available once applied"), 2);
  EXPECT_EQ(ErrorOf(*results, "read once applied"), 'h');
  EXPECT_EQ(ErrorOf(*results, "carrier once applied"), 0);
}

TEST(HeldLineTest, AnUnconfinedMachineHoldsNothing) {
  MachineSetup setup;
  setup.clock = std::make_unique<TestClock>();
  setup.terminator = Halt::Unwinding();
  auto line = std::make_unique<MemoryLine>();
  line->Type("hi");
  setup.ports.at(0) = {std::move(line), {}};
  Machine machine(std::move(setup));
  EXPECT_FALSE(machine.confinement().Pending());
  EXPECT_EQ(machine.SerialLine(0)->Available(), 2u);
}

}  // namespace
