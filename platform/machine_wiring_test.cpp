/*
 * Tries a second UART at several addresses beside one already at 3F8h, then checks the base,
 * interrupt and chip type a port gets with and without options; the lines are null because only
 * placement matters.
 */
#include "platform/machine_wiring.h"

#include <gtest/gtest.h>

#include "platform/hw/hw_time.h"

namespace {

TEST(AttachPortUart, AUartGoesWhereItsOptionsPlaceItUnlessItsPortsAreTaken) {
  struct Case {
    const char* what;
    std::optional<std::uint16_t> base;
    bool attached;
  };
  // COM1 sits at its PC place, 3F8h, before each case.
  const Case cases[] = {
      {"its own place", 0x2F8, true},           {"over COM1", 0x3F8, false},
      {"overlapping COM1", 0x3F4, false},       {"over the primary 8259", 0x20, false},
      {"over the secondary 8259", 0x9C, false},
  };
  for (const Case& c : cases) {
    ManualHwTime time;
    PcHardware hardware(time);
    ASSERT_TRUE(AttachPortUart(hardware, 0, {}, nullptr).ok());
    LineOptions options;
    // A UART takes eight ports from its base: 3F4h would reach 3FBh, inside COM1's 3F8h to 3FFh,
    // and 9Ch would reach A3h, over the secondary controller at A0h.
    options.base = c.base;
    const Status attached = AttachPortUart(hardware, 1, options, nullptr);
    EXPECT_EQ(attached.ok(), c.attached) << c.what;
    if (!attached) {
      EXPECT_EQ(attached.error().message,
                "the UART's ports are taken by another port's UART or an interrupt controller")
          << c.what;
    }
  }
}

TEST(PlacementFor, TheOptionsOverrideThePcsPlaceForThePort) {
  LineOptions options;
  // Ports count from 0, so 1 is COM2.
  EXPECT_EQ(PlacementFor(1, options).base, 0x2F8);
  EXPECT_EQ(PlacementFor(1, options).irq, 3);
  options.base = 0x3E8;
  options.irq = 5;
  options.uart = "16450";
  const UartPlacement where = PlacementFor(1, options);
  EXPECT_EQ(where.base, 0x3E8);
  EXPECT_EQ(where.irq, 5);
  EXPECT_EQ(where.type, UartType::k16450);
}

}  // namespace
