// What the driver does on the bus, access by access: an observer on the machine's I/O bus records
// every port access and every interrupt taken while the driver sends, and the record must be
// the script below. A faster bus, controller or UART model must leave it as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/uart/uart_driver.h"
#include "comm/uart/uart_link.h"
#include "platform/hw/testing/test_line.h"
#include "platform/machine.h"

namespace {

// One line per event: "out 3F9 0F", "in 3FA C2", "int 0C".
struct Recorder final : IoObserver {
  std::vector<std::string> events;
  void Accessed(std::uint16_t port, std::uint8_t value, bool write) override {
    char text[24];
    std::snprintf(text, sizeof text, "%s %03X %02X", write ? "out" : "in", port, value);
    events.emplace_back(text);
  }
  void InterruptTaken(std::uint8_t vector) override {
    char text[16];
    std::snprintf(text, sizeof text, "int %02X", vector);
    events.emplace_back(text);
  }
};

struct PortScript : ::testing::Test {
  std::unique_ptr<Machine> machine;
  TestLine* line = nullptr;
  std::unique_ptr<UartLink> link;
  comm_uart::UartPort* port = nullptr;
  Recorder recorder;

  void SetUp() override {
    MachineSetup setup;
    setup.clock = std::make_unique<TestClock>();
    setup.terminator = Halt::Unwinding();
    setup.serial = SerialHardware::PcUarts;
    machine = std::make_unique<Machine>(std::move(setup));
    auto wired = std::make_unique<TestLine>();
    line = wired.get();
    machine->WirePort(0, std::move(wired), LineOptions{});
    link = std::make_unique<UartLink>(LinkServices::From(*machine));
    link->InstallDriver();
    port = link->Driver().PortOpen(0, 1000, 1000);
    ASSERT_EQ(link->PortStatus, PortOk);
    ASSERT_NE(port, nullptr);
    machine->Deliver();
  }
  void TearDown() override {
    machine->hardware()->bus().SetObserver(nullptr);
    if (link) link->Driver().CloseAll();
  }
  std::vector<std::string> Record(const std::function<void()>& steps) {
    recorder.events.clear();
    machine->hardware()->bus().SetObserver(&recorder);
    steps();
    machine->hardware()->bus().SetObserver(nullptr);
    return recorder.events;
  }
};

TEST_F(PortScript, OneTransmittedByte) {
  const std::vector<std::string> got = Record([&] { link->Driver().PortSendChar(port, 'A'); });
  const std::vector<std::string> expected = {
      // The transmitter is idle: enable THRE, wait for an empty holding register, send.
      "out 3F9 0F",
      "in 3FD 60",
      "out 3F8 41",
      // Interrupts back on: the byte has left, THRE is pending and IRQ 4 is taken.
      "int 0C",
      "in 3FA 02",
      "in 3FD 60",
      // Nothing more to send: THRE off, nothing else pending, EOI.
      "out 3F9 0D",
      "in 3FA 01",
      "out 020 20",
      // IER off and on again, for an edge if anything is still pending.
      "in 3F9 0D",
      "out 3F9 00",
      "out 3F9 0D",
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(line->Sent(), "A");
}

TEST_F(PortScript, EveryByteOfARunMakesTheSameAccesses) {
  const std::vector<std::string> first = Record([&] { link->Driver().PortSendChar(port, 'x'); });
  for (char c : std::string("yz")) {
    std::vector<std::string> next =
        Record([&] { link->Driver().PortSendChar(port, static_cast<std::uint8_t>(c)); });
    ASSERT_EQ(next.size(), first.size()) << c;
    // Only the byte written to THR differs.
    char thr[16];
    std::snprintf(thr, sizeof thr, "out 3F8 %02X", static_cast<unsigned char>(c));
    EXPECT_EQ(next[2], thr);
    next[2] = first[2];
    EXPECT_EQ(next, first) << c;
  }
  EXPECT_EQ(line->Sent(), "xyz");
}

}  // namespace
