#pragma once
// What the machine traces (platform/core/trace.h) beyond the services that write their own
// lines: the caller's line, wrapped so that what goes in and out is noted; the UARTs' and
// interrupt controllers' register accesses, which the devices report with their registers'
// names; and every interrupt taken, which the I/O bus's observer hears.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/trace.h"
#include "platform/hw/io_bus.h"
#include "platform/hw/register_trace.h"
#include "platform/line/line.h"

// The trace's first lines after its header: the program (as started and its file on the host)
// and version, the arguments, the working directory and every JOINDOOR_ and SYSTEM setting of
// `env` (NAME=value entries), each value quoted on its line.
void TraceRunStart(Trace& trace, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, std::string_view version);
// The start-up line for a JOINDOOR_TRACE the door cannot use.
std::string TraceRefusedLine(std::string_view path, std::string_view why);

// The line `inner` with its traffic noted as port `name`'s.
std::unique_ptr<Line> TracedLine(std::unique_ptr<Line> inner, Trace& trace, std::string name);

class BusTrace final : public IoObserver {
 public:
  explicit BusTrace(Trace& trace);
  ~BusTrace() override;
  BusTrace(const BusTrace&) = delete;
  BusTrace& operator=(const BusTrace&) = delete;
  // Where the UART at `base` of serial port `name` (COM1 ...) reports its accesses: noted as
  // "COM1 3F8 out THR 41". The sink lives as long as this trace.
  RegisterTrace* UartSink(std::uint16_t base, std::string name);
  // The same for an interrupt controller at `base` (PIC1, PIC2): "PIC1 20 out ICW1/OCW2/OCW3 20".
  RegisterTrace* PicSink(std::uint16_t base, std::string name);
  // The devices report their own accesses; the bus's observer notes the interrupts.
  void Accessed(std::uint16_t /*port*/, std::uint8_t /*value*/, bool /*write*/) override {}
  void InterruptTaken(std::uint8_t vector) override;

 private:
  class Sink;
  Trace& trace_;
  std::vector<std::unique_ptr<Sink>> sinks_;
};
