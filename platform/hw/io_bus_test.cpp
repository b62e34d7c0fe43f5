#include "platform/hw/io_bus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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
  EXPECT_EQ(bus.InWord(0x100), 0x4140);
  bus.OutWord(0x100, 0xBEEF);
  ASSERT_EQ(device.writes.size(), 2u);
  EXPECT_EQ(device.writes[0], std::make_pair(0, 0xEF));
  EXPECT_EQ(device.writes[1], std::make_pair(1, 0xBE));
  EXPECT_EQ(bus.InWord(0x101), 0xFF41) << "the high half of the word is unclaimed";
}

TEST_F(BusFixture, EachAccessEndsWithOneDelivery) {
  IoRange claim = bus.Claim(0x100, 2, device);
  bus.In(0x100);
  bus.Out(0x100, 1);
  bus.InWord(0x100);
  bus.OutWord(0x100, 1);
  bus.In(0x500);
  EXPECT_EQ(owner.ends, 5);
  {
    CallGate::Call outer(gate);
    bus.In(0x100);
    EXPECT_EQ(owner.ends, 5) << "inside another platform call nothing is delivered";
  }
  EXPECT_EQ(owner.ends, 6);
}

}  // namespace
