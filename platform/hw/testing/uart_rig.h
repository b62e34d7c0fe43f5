#pragma once
// UartRig: one UART on a PcHardware, COM1 at 3F8h on IRQ 4, with a TestLine on its connector
// and a hand-moved device clock, for tests that reach the UART only through its ports, its IRQ
// line, the line's far end and the clock. IRQ 4 stays masked at the controller, so nothing takes
// the interrupts: a test sees the IRQ line itself.
//
// Scripts: a case is a list of steps, run in order; a failing step names its case and number.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hw/pc_hardware.h"
#include "platform/hw/testing/test_line.h"

class UartRig {
 public:
  static constexpr std::uint16_t kBase = 0x3F8;
  static constexpr int kIrq = 4;
  // One character at 115200 bps, 8N1 (10 bits), rounded up.
  static constexpr std::int64_t kCharNanos = (10 * 1'000'000'000LL + 115199) / 115200;

  explicit UartRig(UartType type = UartType::k16550A,
                   PcHardware::UartStart start = PcHardware::UartStart::AsLeftByBbs);

  std::uint8_t In(std::uint8_t reg) { return hw.bus().In(static_cast<std::uint16_t>(kBase + reg)); }
  void Out(std::uint8_t reg, std::uint8_t value) {
    hw.bus().Out(static_cast<std::uint16_t>(kBase + reg), value);
  }
  IrqLine& Irq() { return hw.Irq(kIrq); }
  // Bytes from the caller, taken in as far as the receiver has room.
  void Type(std::string_view bytes) {
    line.Type(bytes);
    hw.Deliver();
  }
  void Wait(std::int64_t nanos) {
    time.Advance(nanos);
    hw.Deliver();
  }

  ManualHwTime time;
  PcHardware hw{time};
  TestLine line;
  bool attached = false;
};

// One step of a script.
struct UartStep {
  enum class Kind {
    Write,
    Read,
    Type,
    Wait,
    Irq,
    Edges,
    Hold,
    Carrier,
    Dsr,
    Cts,
    Ri,
    Sent,
    Unread,
    Takes,
    NeedsTime
  };
  Kind kind;
  std::uint8_t reg = 0;
  int value = 0;  // Read: expected (-1: any), Wait: nanos, Irq/Edges/Hold/...: state
  std::uint8_t mask = 0xFF;
  std::string text;  // Type: the bytes; Sent: all the line has been sent so far
};

namespace step {
inline UartStep Make(UartStep::Kind kind, std::uint8_t reg, int value, std::uint8_t mask = 0xFF,
                     std::string text = {}) {
  return {kind, reg, value, mask, std::move(text)};
}
inline UartStep W(std::uint8_t reg, std::uint8_t value) {
  return Make(UartStep::Kind::Write, reg, value);
}
// Reads `reg` and expects `value` in the bits of `mask`.
inline UartStep R(std::uint8_t reg, int value = -1, std::uint8_t mask = 0xFF) {
  return Make(UartStep::Kind::Read, reg, value, mask);
}
inline UartStep Type(std::string bytes) {
  return Make(UartStep::Kind::Type, 0, 0, 0xFF, std::move(bytes));
}
inline UartStep Wait(std::int64_t nanos) {
  return Make(UartStep::Kind::Wait, 0, static_cast<int>(nanos));
}
inline UartStep Irq(bool high) {
  return Make(UartStep::Kind::Irq, 0, high);
}
// The IRQ line has risen this many times since the script began.
inline UartStep Edges(int count) {
  return Make(UartStep::Kind::Edges, 0, count);
}
inline UartStep Hold(bool on) {
  return Make(UartStep::Kind::Hold, 0, on);
}
inline UartStep Carrier(bool on) {
  return Make(UartStep::Kind::Carrier, 0, on);
}
inline UartStep Dsr(bool on) {
  return Make(UartStep::Kind::Dsr, 0, on);
}
inline UartStep Cts(bool on) {
  return Make(UartStep::Kind::Cts, 0, on);
}
inline UartStep Ri(bool on) {
  return Make(UartStep::Kind::Ri, 0, on);
}
inline UartStep Sent(std::string bytes) {
  return Make(UartStep::Kind::Sent, 0, 0, 0xFF, std::move(bytes));
}
// The line still holds this many of the bytes typed.
inline UartStep Unread(int count) {
  return Make(UartStep::Kind::Unread, 0, count);
}
// Whether the UART takes the line's next byte now (what a waiting machine asks).
inline UartStep Takes(bool on) {
  return Make(UartStep::Kind::Takes, 0, on);
}
// Whether the hardware waits for time to pass (a waiting machine looks again soon).
inline UartStep NeedsTime(bool on) {
  return Make(UartStep::Kind::NeedsTime, 0, on);
}
}  // namespace step

struct UartScript {
  const char* name;
  std::vector<UartStep> steps;
  UartType type = UartType::k16550A;
  PcHardware::UartStart start = PcHardware::UartStart::AsLeftByBbs;
  bool paced = false;  // receive pacing on, as on a machine on the host's clock
};

// Runs the script on a fresh rig; returns the failures, one line each (empty when it passed).
std::vector<std::string> RunUartScript(const UartScript& script);
