#pragma once
// What the machine traces (platform/core/trace.h) beyond the services that write their own
// lines: the caller's line, wrapped so that what goes in and out is noted, and the I/O bus,
// whose observer names every UART and interrupt controller access and every interrupt taken.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/trace.h"
#include "platform/hw/io_bus.h"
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
  explicit BusTrace(Trace& trace) : trace_(trace) {}
  // A UART on the bus at `base`, for serial port `name` (COM1 ...).
  void AddUart(std::uint16_t base, std::string name);
  void Accessed(std::uint16_t port, std::uint8_t value, bool write) override;
  void InterruptTaken(std::uint8_t vector) override;

 private:
  struct Uart {
    std::uint16_t base;
    std::string name;
    std::uint8_t lcr = 0;  // the last LCR written: DLAB decides what offsets 0 and 1 are
  };
  Trace& trace_;
  std::vector<Uart> uarts_;
};
