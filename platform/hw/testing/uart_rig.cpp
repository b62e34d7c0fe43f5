/*
 * Builds a test rig with one UART attached and plays a script of steps against it. Steps either
 * act on the rig through ports, line switches or the clock, or compare its state with an expected
 * value. Mismatches are collected as text and the run goes on, so one early fault can bring later
 * failures with it.
 */
#include "platform/hw/testing/uart_rig.h"

#include <cstdio>

UartRig::UartRig(UartType type, PcHardware::UartStart start) {
  attached = hw.AttachUart(0, {kBase, kIrq, type}, &line, start).ok();
  hw.Deliver();
}

namespace {

// Only the low byte is shown, so 5 gives "05h" and the text always fits the buffer.
std::string Hex(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02Xh", v & 0xFF);
  return buf;
}

}  // namespace

std::vector<std::string> RunUartScript(const UartScript& script) {
  std::vector<std::string> failures;
  UartRig rig(script.type, script.start);
  if (!rig.attached) return {std::string(script.name) + ": the UART could not be attached"};
  rig.hw.PaceReceive(script.paced);
  // Taken after attaching, so rises during setup are not counted against the script.
  const std::uint64_t edges0 = rig.Irq().RisingEdges();
  int n = 0;
  for (const UartStep& s : script.steps) {
    ++n;
    auto fail = [&](const std::string& what) {
      failures.push_back(std::string(script.name) + ", step " + std::to_string(n) + ": " + what);
    };
    switch (s.kind) {
      case UartStep::Kind::Write:
        rig.Out(s.reg, static_cast<std::uint8_t>(s.value));
        break;
      case UartStep::Kind::Read: {
        const std::uint8_t got = rig.In(s.reg);
        // A negative value means the read is made only for its effect on the chip. Otherwise both
        // sides are masked: with mask 0Fh, C1h matches an expected 01h.
        if (s.value >= 0 && (got & s.mask) != (s.value & s.mask))
          fail("register " + std::to_string(s.reg) + " read " + Hex(got) + ", expected " +
               Hex(s.value) + (s.mask != 0xFF ? " in the bits of " + Hex(s.mask) : ""));
        break;
      }
      case UartStep::Kind::Type:
        rig.Type(s.text);
        break;
      case UartStep::Kind::Wait:
        rig.Wait(s.value);
        break;
      case UartStep::Kind::Irq:
        if (rig.Irq().High() != (s.value != 0))
          fail(std::string("the IRQ line is ") + (rig.Irq().High() ? "high" : "low"));
        break;
      case UartStep::Kind::Edges: {
        // Counts from the script's start, not from the previous Edges step: one rise, then
        // another, is expected as 1, then 2.
        const auto edges = static_cast<int>(rig.Irq().RisingEdges() - edges0);
        if (edges != s.value)
          fail("the IRQ line rose " + std::to_string(edges) + " times, expected " +
               std::to_string(s.value));
        break;
      }
      case UartStep::Kind::Hold:
        rig.line.Hold(s.value != 0);
        // The line only stores the switch, so the hardware is run here to let it act before the
        // next step.
        rig.hw.Deliver();
        break;
      case UartStep::Kind::Carrier:
        rig.line.SetCarrier(s.value != 0);
        rig.hw.Deliver();
        break;
      case UartStep::Kind::Dsr:
        rig.line.SetDsr(s.value != 0);
        rig.hw.Deliver();
        break;
      case UartStep::Kind::Cts:
        rig.line.SetCts(s.value != 0);
        rig.hw.Deliver();
        break;
      case UartStep::Kind::Ri:
        rig.line.SetRi(s.value != 0);
        rig.hw.Deliver();
        break;
      case UartStep::Kind::Sent:
        // Compares the whole output so far, since checking does not consume it.
        if (rig.line.Sent() != s.text)
          fail("the line was sent \"" + rig.line.Sent() + "\", expected \"" + s.text + "\"");
        break;
      case UartStep::Kind::Unread:
        if (rig.line.Unread() != static_cast<std::size_t>(s.value))
          fail("the line holds " + std::to_string(rig.line.Unread()) + " bytes, expected " +
               std::to_string(s.value));
        break;
      case UartStep::Kind::Takes:
        // On a mismatch the state found is the opposite of the expected one, so the message is
        // picked from the expected value.
        if (rig.hw.UartTakesInput(0) != (s.value != 0))
          fail(std::string("the UART ") + (s.value ? "takes no input" : "takes input"));
        break;
      case UartStep::Kind::NeedsTime:
        if (rig.hw.NeedsTime() != (s.value != 0))
          fail(std::string("the hardware ") + (s.value ? "needs no time" : "needs time"));
        break;
    }
  }
  return failures;
}
