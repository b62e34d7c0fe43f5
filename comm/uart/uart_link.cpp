#include "comm/uart/uart_link.h"

#include <cstdio>
#include <string>
#include <utility>

#include "comm/uart/machine_pc.h"
#include "platform/bios/clock.h"
#include "platform/dos/halt.h"
#include "platform/hw/pc_hardware.h"
#include "platform/serial_hardware.h"

UartLink::UartLink(PcAccess& pc, Clock& clock, Halt& halt, std::int32_t stallTicks)
    : pc_(pc), clock_(clock), driver_(pc, PortStatus), stall_(stallTicks) {
  driver_.InstallDefaults(halt);
}

namespace {

std::unique_ptr<PcAccess> PcOf(const LinkServices& services) {
  if (services.hardware)
    return std::make_unique<MachinePc>(*services.hardware, services.systemBios, services.idle,
                                       services.waitForLines);
  return std::make_unique<FloatingPc>(services.systemBios, services.waitForLines);
}

}  // namespace

UartLink::UartLink(const LinkServices& services)
    : UartLink(PcOf(services), services.clock, services.halt, services.stallTicks) {
  answer_line_ = services.answerLine;
  hardware_ = services.hardware;
}

UartLink::UartLink(std::unique_ptr<PcAccess> owned, Clock& clock, Halt& halt,
                   std::int32_t stallTicks)
    : owned_pc_(std::move(owned)),
      pc_(*owned_pc_),
      clock_(clock),
      driver_(pc_, PortStatus),
      stall_(stallTicks) {
  driver_.InstallDefaults(halt);
}

void UartLink::PortSetHardware(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                               std::uint8_t vector) {
  driver_.PortSetHardware(index, base, irq, vector);
}

void UartLink::PortOpen(std::uint8_t index, std::uint16_t inSize, std::uint16_t outSize) {
  PortStatus = PortOk;
  Port = driver_.Table.open(index, inSize, outSize);
}

void UartLink::PortSetLine(std::int32_t speed, std::uint8_t parity, std::uint8_t dataBits,
                           std::uint8_t stopBits) {
  driver_.PortSetLine(Port, speed, parity, dataBits, stopBits);
}

void UartLink::PortClearOptions(std::uint16_t mask) {
  if (!Port) return;
  const auto keep = static_cast<std::uint16_t>(~(mask & ~comm_uart::kProtectedOption));
  Port->options = static_cast<std::uint16_t>(Port->options & keep);
}

void UartLink::PortSetDtr(bool on) {
  const bool rts = Port && (Port->modemControl & uart::kMcrRts) != 0;
  driver_.Table.setModemControl(Port, on, rts);
}

void UartLink::PortSetRts(bool on) {
  const bool dtr = Port && (Port->modemControl & uart::kMcrDtr) != 0;
  driver_.Table.setModemControl(Port, dtr, on);
}

void UartLink::PortClose() {
  driver_.PortClose(std::exchange(Port, nullptr));
}

void UartLink::PortDrainOutput(std::uint16_t ticks) {
  PortStatus = PortOk;
  if (!Port) return;
  PortTimer timer;
  timer.Start(clock_, ticks);
  while (PortStatus == PortOk && !Port->output.Empty()) {
    if (Stalled()) break;
    if (timer.Expired(clock_)) {
      PortStatus = PortErrTimeout;
    } else if (Port->abortCheck && Port->abortCheck()) {
      PortStatus = PortErrAborted;
    } else {
      // The interrupt handler empties the queue meanwhile; until it has, nothing else to do.
      pc_.Wait();
    }
  }
  if (Port->output.Empty()) stall_.Reset();
  const std::uint16_t code = PortStatus % PortReportedOffset;
  if (code == PortErrTimeout || code == PortErrAborted)
    driver_.Table.reportError(Port, static_cast<std::uint16_t>(code + PortReportedOffset));
}

bool UartLink::Stalled() {
  if (!stall_.Stalled(true, Port->bytesSent, clock_.Ticks())) return false;
  // Nothing taken for the stall limit: the caller is hung up, as a modem is, by dropping DTR,
  // and what waited for them goes, so that no further wait starts for it.
  PortSetDtr(false);
  driver_.PortFlushBuffers(Port, comm_uart::Queues::Output);
  return true;
}

std::uint16_t UartLink::PortOutputFree() {
  std::uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  driver_.Table.bufferCounts(Port, inFree, outFree, inUsed, outUsed);
  return outFree;
}

void UartLink::PortSendChar(std::uint8_t c) {
  driver_.PortSendChar(Port, c);
}

std::uint8_t UartLink::PortModemStatus(std::uint8_t keep) {
  if (!Port) return 0;
  std::uint8_t status = 0;
  {
    InterruptsOff off(pc_);
    status = driver_.Table.getModemStatus(Port);
    Port->modemStatus = status;
  }
  {
    InterruptsOff off(pc_);
    Port->modemStatus = static_cast<std::uint8_t>(Port->modemStatus & keep);
  }
  return status;
}

LinkStartResult UartLink::StartCall(const LinkStart& start) {
  if (start.localMode) return {};
  const auto index = static_cast<std::uint8_t>(start.comPort - 1);
  auto failed = [this, &start, index] {
    LinkStartResult r;
    r.ok = false;
    r.message = ShortStr("\xFE Failed to open port: ") + std::to_string(PortStatus);
    const std::string com = "COM" + std::to_string(start.comPort);
    if (PortStatus == PortErrNoUart && index < driver_.HardwareTable.size()) {
      // Where the driver looked: the configuration's place, or the PC's for a 0.
      const auto& hw = driver_.HardwareTable[index];
      auto place = [](unsigned base, unsigned irq) {
        char where[64];
        std::snprintf(where, sizeof where, "base %Xh, IRQ %u", base, irq);
        return std::string(where);
      };
      // Where the line put the port's UART, when the machine tells: nowhere when the port is
      // not wired at all.
      const std::optional<UartPlacement> placed =
          hardware_ ? hardware_->PlacementOf(index) : std::nullopt;
      r.note = com + ": no UART answers at " + place(hw.base, hw.irq);
      if (hardware_ && !placed) {
        r.note += " (the configuration's place): JOINDOOR_" + com +
                  " is not set, so no UART is wired for " + com + "; JOINDOOR_" + com +
                  " wires the port (stdio, fd:N, listen:HOST:PORT, connect:HOST:PORT, "
                  "tty:PATH or pty:PATH) and places its UART (,base= and ,irq=, the PC's place "
                  "when not given), and the configuration's UartBase and UartIrq (0 for the "
                  "PC's) must name the same place";
      } else {
        if (placed)
          r.note += " (the configuration's place), but JOINDOOR_" + com +
                    " placed the port's UART at " +
                    place(placed->base, static_cast<unsigned>(placed->irq));
        r.note += ": JOINDOOR_" + com +
                  " wires the port and places its UART (,base= and ,irq=, the PC's place when "
                  "not given), and the configuration's UartBase and UartIrq (0 for the PC's) "
                  "must name the same place";
      }
    } else {
      r.note = com + ": the UART driver could not open the port (status " +
               std::to_string(PortStatus) + ")";
    }
    return r;
  };
  if (answer_line_) answer_line_(index);
  // Closing must leave DTR and RTS as they are, so the caller is not hung up between the two
  // opens or at the end of the call: the options that drop the lines or restore the UART on
  // close are cleared after each open.
  Port = nullptr;
  PortSetHardware(index, start.uartBase, start.uartIrq, start.uartVector);
  PortOpen(index, kFirstInputQueue, kFirstOutputQueue);
  if (PortStatus != PortOk) return failed();
  PortClearOptions(kCloseOptions);
  PortSetDtr(true);
  PortSetRts(true);
  // Opened again with the queues of the call and the caller's speed, always 8 data bits, no
  // parity, 1 stop bit.
  PortClose();
  PortOpen(index, kCallQueue, kCallQueue);
  if (PortStatus != PortOk) return failed();
  PortSetLine(start.onlineBaud, 0, 8, 1);
  PortClearOptions(kCloseOptions);
  PortSetDtr(true);
  PortSetRts(true);
  // The caller is held with RTS while the input queue is nearly full, and let go once the door
  // has read it down: a paste, or a burst while the door is busy, then waits on the caller's
  // side (a modem's buffer, the host's socket) instead of overflowing the queue.
  driver_.Table.setHardwareFlow(Port, comm_uart::FlowControl::On, kHoldCallerAt, kLetCallerGoBelow,
                                comm_uart::kHoldWithRts);
  return {};
}

void UartLink::EndCall(const LinkShutdown& steps) {
  if (steps.captureOn && steps.closeCapture) steps.closeCapture();
  if (steps.writeDropFile) steps.writeDropFile();
  if (!steps.localMode) {
    PortDrainOutput(kDrainTicks);
    PortClose();
  }
}

void UartLink::SendRemoteChar(std::uint8_t c, std::uint8_t) {
  if (PortOutputFree() == 0) {
    PortDrainOutput(kDrainTicks);
  } else {
    stall_.Reset();  // the queue has room: it moved, or never filled
  }
  PortSendChar(c);
}

void UartLink::SendRemoteText(std::string_view text, std::uint8_t remoteOutput) {
  for (const char c : text) UartLink::SendRemoteChar(static_cast<std::uint8_t>(c), remoteOutput);
}

bool UartLink::PortCharReady() {
  return driver_.PortCharReady(Port);
}

std::uint8_t UartLink::PortReceiveChar() {
  std::uint8_t c = 255;
  const bool queued = PortCharReady();
  driver_.PortReceiveChar(Port, c);
  // Whatever the program does with the byte, even nothing, the next key test must not sleep
  // while the rest of what came with it waits in the queue.
  if (queued) pc_.NoteProgress();
  return c;
}

int UartLink::ReceiveWithin(std::int32_t ticks) {
  PortTimer timer;
  timer.Start(clock_, ticks);
  for (;;) {
    if (!PortCarrier()) return -1;
    if (PortCharReady()) return PortReceiveChar();
    if (timer.Expired(clock_)) return -1;
    pc_.Wait();
  }
}

bool UartLink::PortCarrier() {
  return (PortModemStatus(0xFF) & uart::kMsrDcd) != 0;
}

std::unique_ptr<Link> MakeLink(const LinkServices& services) {
  // The program's start-up installs the driver in two steps: the table's defaults (with the
  // link), then the UART operations.
  auto link = std::make_unique<UartLink>(services);
  link->InstallDriver();
  return link;
}

SerialHardware LinkHardware() {
  return SerialHardware::PcUarts;
}
