#include "comm/uart/uart_link.h"

#include <string>

#include "platform/machine.h"

namespace {

// The queues of the first open at start-up, and those the port is opened again with for the
// call.
constexpr std::uint16_t kStartInputQueue = 2148, kStartOutputQueue = 4096;
constexpr std::uint16_t kCallInputQueue = 1000, kCallOutputQueue = 1000;
constexpr std::uint8_t kParityNone = 0;
// How long the output queue may take to empty: at shut-down, or for room to send a byte.
constexpr std::uint16_t kDrainTicks = 100;  // about 5.5 s

}  // namespace

UartLink::UartLink(Machine& machine) : machine_(machine) {
  Table.open = [this](std::uint8_t, std::uint16_t, std::uint16_t) {
    PortStatus = PortErrNotSupported;
    return false;
  };
  Table.outputFree = [this] {
    PortStatus = PortErrNotSupported;
    return std::uint16_t{0};
  };
  Table.modemControl = [this](bool, bool) { PortStatus = PortErrNotSupported; };
}

void UartLink::PortSetHardware(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                               std::uint8_t vector) {
  PortStatus = PortOk;
  if (index >= HardwareTable.size()) return;
  if (base) HardwareTable[index].base = base;
  if (irq) HardwareTable[index].irq = irq;
  if (vector) HardwareTable[index].vector = vector;
}

void UartLink::PortOpen(std::uint8_t index, std::uint16_t inSize, std::uint16_t outSize) {
  PortStatus = PortOk;
  open_ = Table.open(index, inSize, outSize);
  if (open_) options_ = kDefaultOptions;
}

void UartLink::PortSetLine(std::int32_t speed, std::uint8_t parity, std::uint8_t dataBits,
                           std::uint8_t stopBits) {
  PortStatus = PortOk;
  if (!open_) return;
  line_ = {speed, parity, dataBits, stopBits};
}

void UartLink::PortClearOptions(std::uint16_t mask) {
  options_ = static_cast<std::uint16_t>(options_ & ~(mask & ~kProtectedOption));
}

void UartLink::PortSetDtr(bool on) {
  dtr_ = on;
  Table.modemControl(dtr_, rts_);
}

void UartLink::PortSetRts(bool on) {
  rts_ = on;
  Table.modemControl(dtr_, rts_);
}

void UartLink::PortClose() {
  open_ = false;
}

void UartLink::PortDrainOutput(std::uint16_t ticks) {
  // Without an installed driver there is no output queue to wait for.
  (void)ticks;
  PortStatus = PortOk;
}

std::uint16_t UartLink::PortOutputFree() {
  return Table.outputFree();
}

LinkStartResult UartLink::StartCall(const LinkStart& start) {
  if (start.localMode) return {};
  const auto index = static_cast<std::uint8_t>(start.comPort - 1);
  auto failed = [this] {
    LinkStartResult r;
    r.ok = false;
    r.message = ShortStr("\xFE Failed to open port: ") + std::to_string(PortStatus);
    return r;
  };
  // Closing must leave DTR and RTS as they are, so the caller is not hung up between the two
  // opens or at the end of the call: the options that drop the lines or restore the UART on
  // close are cleared after each open.
  constexpr std::uint16_t kCloseOptions = optRestoreOnClose | optDropLinesOnClose;
  PortSetHardware(index, start.uartBase, start.uartIrq, start.uartVector);
  PortOpen(index, kStartInputQueue, kStartOutputQueue);
  if (PortStatus != PortOk) return failed();
  PortClearOptions(kCloseOptions);
  PortSetDtr(true);
  PortSetRts(true);
  // Opened again with the queues of the call and the caller's speed, always 8 data bits, no
  // parity, 1 stop bit.
  PortClose();
  PortOpen(index, kCallInputQueue, kCallOutputQueue);
  if (PortStatus != PortOk) return failed();
  PortSetLine(start.onlineBaud, kParityNone, 8, 1);
  PortClearOptions(kCloseOptions);
  PortSetDtr(true);
  PortSetRts(true);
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
  if (PortOutputFree() == 0) PortDrainOutput(kDrainTicks);
  PortSendChar(c);
}

void UartLink::PortSendChar(std::uint8_t) {
  // The output queue belongs to the interrupt-driven driver; with none installed there is no
  // port to queue for.
  PortStatus = PortErrNotSupported;
}

std::uint8_t UartLink::PortReceiveChar() {
  PortStatus = PortErrBufferEmpty;
  return 255;
}

int UartLink::ReceiveWithin(std::int32_t) {
  return -1;
}

bool UartLink::PortCarrier() {
  return open_;
}

std::unique_ptr<Link> MakeLink(Machine& machine) {
  return std::make_unique<UartLink>(machine);
}

SerialHardware LinkHardware() {
  return SerialHardware::PcUarts;
}
