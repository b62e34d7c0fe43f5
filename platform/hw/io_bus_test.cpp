/*
 * Exercises a bare IoBus with no CPU, interrupt controller or UART behind it. Each fixture test
 * starts with a fresh owner, gate, bus and recording device, declared in that order because the
 * gate is built on the owner and the bus on the gate. A test claims ranges and accesses ports,
 * then compares the values read, the offsets the device logged or the number of call ends. Handles
 * are locals of the test bodies, so they are gone before the bus they point to.
 */
#include "platform/hw/io_bus.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

// Delivers nothing and just counts the call ends that reach it, so a test can tell one delivery
// from two.
struct NoDelivery final : CallGate::Owner {
  int ends = 0;
  void AtCallEnd() override { ++ends; }
};

// A device that remembers its accesses and answers offset + 40h.
struct Recorder final : IoDevice {
  std::vector<std::pair<int, int>> writes;
  std::vector<int> reads;
  std::uint8_t Read(std::uint16_t offset) override {
    reads.push_back(offset);
    return static_cast<std::uint8_t>(0x40 + offset);
  }
  void Write(std::uint16_t offset, std::uint8_t value) override {
    writes.emplace_back(offset, value);
  }
};

struct BusFixture : ::testing::Test {
  NoDelivery owner;
  CallGate gate{owner};
  IoBus bus{gate};
  Recorder device;
};

TEST_F(BusFixture, AnUnclaimedPortReadsFFAndLosesWrites) {
  EXPECT_EQ(bus.In(0x3F8), 0xFF);
  EXPECT_EQ(bus.InWord(0x3F8), 0xFFFF);
  bus.Out(0x3F8, 0x12);
  IoRange claim = bus.Claim(0x3F8, 8, device);
  ASSERT_TRUE(claim);
  EXPECT_TRUE(device.writes.empty()) << "the earlier write reached nobody";
}

TEST_F(BusFixture, AClaimedRangeSeesOffsetsAndIsFreedWithItsHandle) {
  {
    IoRange claim = bus.Claim(0x2F8, 8, device);
    ASSERT_TRUE(claim);
    EXPECT_EQ(bus.In(0x2F8 + 5), 0x45);
    bus.Out(0x2F8 + 3, 0x83);
    EXPECT_EQ(bus.In(0x2F7), 0xFF);
    EXPECT_EQ(bus.In(0x300), 0xFF);
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0], std::make_pair(3, 0x83));
    // Both handles are destroyed at the closing brace; the move left the first one empty, so the
    // range is released once.
    IoRange moved = std::move(claim);
    EXPECT_FALSE(claim);
    EXPECT_EQ(bus.In(0x2F8), 0x40) << "the moved handle holds the claim";
  }
  EXPECT_EQ(bus.In(0x2F8), 0xFF);
  EXPECT_TRUE(bus.Free(0x2F8, 8));
}

TEST_F(BusFixture, OverlappingClaimsAreRefused) {
  Recorder other;
  IoRange a = bus.Claim(0x3F8, 8, device);
  struct Case {
    std::uint16_t first, count;
    bool granted;
  };
  // Ranges are half-open: 3F0h with 8 ports ends at 3F8h and merely touches the claim, with 9 it
  // takes port 3F8h. FFFFh with 1 ends at 10000h and fits, with 2 it does not. A granted handle
  // goes at the end of its pass, so no case blocks a later one.
  const Case cases[] = {{0x3F0, 8, true},  {0x3F0, 9, false}, {0x3FF, 1, false},
                        {0x400, 4, true},  {0xFFFF, 1, true}, {0xFFFF, 2, false},
                        {0x3FA, 2, false}, {0x100, 0, false}};
  for (const auto& c : cases) {
    IoRange b = bus.Claim(c.first, c.count, other);
    EXPECT_EQ(static_cast<bool>(b), c.granted) << std::hex << c.first << " " << c.count;
  }
  EXPECT_EQ(bus.In(0x3FF), 0x47) << "a refused claim leaves the first one in place";
}

TEST_F(BusFixture, WordAccessesAreTwoByteAccessesLowFirst) {
  IoRange claim = bus.Claim(0x100, 2, device);
  // Offset 0 answers 40h and offset 1 answers 41h, so 4140h shows the lower port in the low byte.
  EXPECT_EQ(bus.InWord(0x100), 0x4140);
  bus.OutWord(0x100, 0xBEEF);
  ASSERT_EQ(device.writes.size(), 2u);
  EXPECT_EQ(device.writes[0], std::make_pair(0, 0xEF));
  EXPECT_EQ(device.writes[1], std::make_pair(1, 0xBE));
  EXPECT_EQ(bus.InWord(0x101), 0xFF41) << "the high half of the word is unclaimed";
}

TEST_F(BusFixture, ARangeAcrossA256PortBoundaryAndItsRelease) {
  // Ports 1FEh to 201h lie in pages 1 and 2, yet 201h must arrive as offset 3, counted from the
  // start of the range and not of the page.
  IoRange claim = bus.Claim(0x1FE, 4, device);
  ASSERT_TRUE(claim);
  EXPECT_EQ(bus.In(0x1FE), 0x40);
  EXPECT_EQ(bus.In(0x201), 0x43);
  EXPECT_EQ(bus.In(0x202), 0xFF);
  EXPECT_EQ(bus.In(0x1FD), 0xFF);
  EXPECT_FALSE(bus.Claim(0x200, 1, device)) << "taken in the second page";
  claim.Reset();
  EXPECT_EQ(bus.In(0x1FE), 0xFF);
  EXPECT_EQ(bus.In(0x201), 0xFF);
  Recorder other;
  IoRange again = bus.Claim(0x200, 1, other);
  ASSERT_TRUE(again);
  EXPECT_EQ(bus.In(0x200), 0x40);
  // Port 200h was offset 2 of the old range and is offset 0 of the new one.
  EXPECT_EQ(other.reads, std::vector<int>{0});
  EXPECT_EQ(device.reads, (std::vector<int>{0, 3})) << "the released device hears nothing more";
}

TEST_F(BusFixture, AnObserverHearsEveryByteAccessAfterIt) {
  struct Seen final : IoObserver {
    std::vector<std::tuple<int, int, bool>> accesses;
    std::vector<int>* deviceWrites = nullptr;
    std::size_t writesAtAccess = 0;
    void Accessed(std::uint16_t port, std::uint8_t value, bool write) override {
      accesses.emplace_back(port, value, write);
      // Taken at the moment of the call: a 1 after the first Out means the device's write was
      // already in the list.
      writesAtAccess = deviceWrites->size();
    }
  } seen;
  std::vector<int> writes;
  struct Counter final : IoDevice {
    std::vector<int>* writes;
    std::uint8_t Read(std::uint16_t offset) override { return static_cast<std::uint8_t>(offset); }
    void Write(std::uint16_t, std::uint8_t value) override { writes->push_back(value); }
  } counter;
  counter.writes = &writes;
  seen.deviceWrites = &writes;
  IoRange claim = bus.Claim(0x100, 2, counter);
  bus.SetObserver(&seen);
  bus.Out(0x101, 0x5A);
  EXPECT_EQ(seen.writesAtAccess, 1u) << "the device had the write first";
  bus.In(0x101);
  bus.In(0x300);  // nobody there: the floating bus, still an access
  bus.OutWord(0x100, 0x1234);
  bus.SetObserver(nullptr);
  bus.In(0x100);
  const std::vector<std::tuple<int, int, bool>> expected = {{0x101, 0x5A, true},
                                                            {0x101, 0x01, false},
                                                            {0x300, 0xFF, false},
                                                            {0x100, 0x34, true},
                                                            {0x101, 0x12, true}};
  EXPECT_EQ(seen.accesses, expected);
}

TEST_F(BusFixture, EachAccessEndsWithOneDelivery) {
  IoRange claim = bus.Claim(0x100, 2, device);
  bus.In(0x100);
  bus.Out(0x100, 1);
  bus.InWord(0x100);
  bus.OutWord(0x100, 1);
  bus.In(0x500);
  // The two word accesses touch two ports each but end once, so five accesses give 5, not 7.
  EXPECT_EQ(owner.ends, 5);
  {
    CallGate::Call outer(gate);
    bus.In(0x100);
    EXPECT_EQ(owner.ends, 5) << "inside another platform call nothing is delivered";
  }
  EXPECT_EQ(owner.ends, 6);
}

TEST(CallGateDelivery, WhenPendingTheOwnerRunsOnlyWhileABitIsSet) {
  NoDelivery owner;
  CallGate gate(owner, CallGate::Delivery::WhenPending);
  IoBus bus(gate);
  bus.In(0x100);
  EXPECT_EQ(owner.ends, 0);
  // Setting the bit outside a call runs nothing by itself; the two accesses that follow each end
  // with it set.
  gate.Want(0x4);
  bus.In(0x100);
  bus.Out(0x100, 0);
  EXPECT_EQ(owner.ends, 2) << "the bit stays until the owner drops it";
  {
    CallGate::Call outer(gate);
    bus.In(0x100);
    EXPECT_EQ(owner.ends, 2) << "inside another platform call nothing is delivered";
  }
  EXPECT_EQ(owner.ends, 3);
  gate.Drop(0x4);
  bus.In(0x100);
  EXPECT_EQ(owner.ends, 3);
}

}  // namespace
