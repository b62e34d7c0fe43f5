#pragma once
// UartPort: one open port of the UART driver (comm/uart/uart_driver.h), with the driver's
// constants and the named values of its arguments.
//
// Terms: the interrupt side is the driver's interrupt handler; the program side is everything
// else. Both run on one thread: the handler comes between any two steps of the program (in the
// machine's stress mode, from a signal at any moment the interrupt flag is set), never in the
// middle of one load or one store. A field both sides touch is an IrqShared (one indivisible
// load or store, no locked instruction; base/irq_shared.h), a count that both sides change a
// SplitCount (each side writes a counter of its own), and each of the two queues a ring of two
// sides (base/ring.h), whose positions and counts are kept the same way.
#include <cstdint>
#include <functional>

#include "base/irq_shared.h"
#include "base/ring.h"
#include "platform/hw/cpu.h"
#include "platform/hw/pic_regs.h"
#include "platform/hw/uart_regs.h"

namespace comm_uart {

// A count that one side adds to and the other takes from (the dropped bytes).
// Each side writes a counter of its own, so every change is a single store that the other side
// cannot split, and the count is their difference (16-bit, as the counts are).
class SplitCount {
 public:
  operator std::uint16_t() const {  // NOLINT: reads as the count
    return static_cast<std::uint16_t>(added_.load() - taken_.load());
  }
  // The adding side only.
  void Add() { added_ = static_cast<std::uint16_t>(added_ + 1); }
  // The taking side: the count drops to 0; what it was is returned. One that the adding side
  // makes meanwhile stays counted.
  std::uint16_t TakeAll() {
    const std::uint16_t added = added_;
    const auto was = static_cast<std::uint16_t>(added - taken_);
    taken_ = added;
    return was;
  }

 private:
  IrqShared<std::uint16_t> added_{0}, taken_{0};
};

// IER while nothing is sent (received data, line status, modem status), and while output flows
// (the same plus transmit holding register empty).
constexpr std::uint8_t kIerIdle = uart::kIerReceived | uart::kIerLineStatus | uart::kIerModemStatus;
constexpr std::uint8_t kIerSending = kIerIdle | uart::kIerTransmit;
static_assert(kIerIdle == 13 && kIerSending == 15);

// What IIR bits 2-1 say an interrupt is for (the FIFO's character time-out, 0Ch, reads as
// received data).
enum class IirCause : std::uint8_t {
  ModemStatus = 0,
  TransmitEmpty = 1,
  ReceivedData = 2,
  LineStatus = 3
};
constexpr IirCause CauseOf(std::uint8_t iir) {
  return static_cast<IirCause>((iir >> 1) & 3);
}

// MSR's change bits that a modem status interrupt keeps in the cached status (CTS, DSR, DCD).
constexpr std::uint8_t kMsrKeptDeltas =
    uart::kMsrDeltaCts | uart::kMsrDeltaDsr | uart::kMsrDeltaDcd;

// FCR values: the FIFO on with the receive trigger at 1, 4, 8 or 14 bytes.
constexpr std::uint8_t kFcrTrigger1 = uart::kFcrEnable;
constexpr std::uint8_t kFcrTrigger4 = 0x40 | uart::kFcrEnable;
constexpr std::uint8_t kFcrTrigger8 = 0x80 | uart::kFcrEnable;
constexpr std::uint8_t kFcrTrigger14 = 0xC0 | uart::kFcrEnable;
static_assert(kFcrTrigger4 == 65 && kFcrTrigger8 == 129 && kFcrTrigger14 == 193);

// The 8259s' ports and their end-of-interrupt command.
constexpr std::uint16_t kPic1Command = 0x20, kPic1Mask = 0x21;
constexpr std::uint16_t kPic2Command = 0xA0, kPic2Mask = 0xA1;
constexpr std::uint8_t kEndOfInterrupt = pic::kEoi;
// The secondary controller's input on the primary.
constexpr std::uint8_t kCascadeIrq = 2;

// Option bits of a port.
constexpr std::uint16_t optRestoreOnClose = 16;
constexpr std::uint16_t optDropLinesOnClose = 32;
constexpr std::uint16_t optRaiseLinesOnOpen = 64;
constexpr std::uint16_t optIrqOnSlave = 4096;
// Set in the default, with no effect in this driver.
constexpr std::uint16_t kInertOptions = 1 | 2 | 4;
constexpr std::uint16_t kDefaultOptions =
    kInertOptions | optRestoreOnClose | optDropLinesOnClose | optRaiseLinesOnOpen;
static_assert(kDefaultOptions == 119);
constexpr std::uint16_t kProtectedOption = optIrqOnSlave;

// Driver constants.
constexpr std::uint8_t kCom34Mode = 2;  // 0 PS/2 set, 1 AT set, 2 PS/2 set on a PS/2
constexpr std::uint8_t kDefaultXon = 17, kDefaultXoff = 19;
constexpr std::uint8_t kScratchTestValue = 240;
constexpr std::uint8_t kFifoTestValue = kFcrTrigger14;
constexpr std::uint8_t kFifoEnableFirst = uart::kFcrEnable;
constexpr std::uint8_t kFifoOff = 0;
constexpr std::int32_t kDivisorNumerator = 115200;
constexpr std::uint16_t kMinQueue = 10, kMaxQueue = 65521;
constexpr std::int32_t kMinSpeed = 110, kMaxSpeed = 115200;
constexpr int kRegistrySlots = 36;
constexpr int kInterruptEntries = 4;
// How often PortGetLine reads LSR for the transmitter to empty before it reads the divisor.
constexpr int kTxEmptyPolls = 30000;
// How often WriteUartByte reads LSR for the holding register to empty.
constexpr int kThrePolls = 64;

// PortSetHardwareFlow's line choice.
constexpr std::uint8_t kHoldWithDtr = 1, kHoldWithRts = 2, kSendOnDsr = 4, kSendOnCts = 8,
                       kDtrReadyLow = 16, kRtsReadyLow = 32, kDsrLow = 64, kCtsLow = 128;
// Software flow modes.
constexpr std::uint8_t kSendXonXoff = 1, kObeyXonXoff = 2;
// What PortHardwareFlowState and PortSoftwareFlowState answer.
constexpr std::uint8_t kFlowOff = 0, kFlowOn = 1, kFlowSendHeld = 2, kFlowRemoteHeld = 3,
                       kFlowBothHeld = 4;

// UartDetect's answers.
enum class DetectedUart : std::uint8_t {
  None = 0,
  U8250B = 1,
  U16450 = 2,
  U16550 = 3,
  U16550A = 4
};

// Line format codes.
enum class Parity : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

// Why the last attempt of TransmitNext sent nothing.
enum class TxHeld : std::uint8_t { None = 0, ModemLines = 1, Xoff = 2 };

// The named values of the operations' yes/no arguments.
enum class Presence : bool { Assume, Check };   // UartDetect
enum class Fifo : bool { Off, On };             // UartSetFifo
enum class LineSource : bool { Stored, Uart };  // PortGetLine
enum class InstallVector : bool { No, Yes };    // PortActivate
enum class RestoreVector : bool { No, Yes };    // PortDeactivate
enum class FlowControl : bool { Off, On };      // PortSetHardwareFlow, ...SoftwareFlow
enum class Resume : bool { No, Yes };           // PortSetFlowChars
enum class Queues : std::uint8_t { Input = 1, Output = 2, Both = 3 };  // PortFlushBuffers
constexpr bool Has(Queues set, Queues one) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(one)) != 0;
}

struct UartSavedState {
  std::uint8_t ier = 0, mcr = 0, lcr = 0, dll = 0, dlm = 0;
  std::uint8_t fifo = 0;  // the IIR byte, taken only for a 16550A
  InterruptVector vector;
};

// An open port, owned by the driver's registry.
struct UartPort {
  std::uint16_t baseAddress = 0;
  IrqShared<std::uint16_t> options{kDefaultOptions};
  // The interrupt side pushes into the input queue and the program side pops; the program side
  // pushes into the output queue and the transmitter pops.
  using Queue = Ring<std::uint8_t, kSizedRing, TwoSides>;
  Queue input, output;
  SplitCount overflowCount;  // the interrupt side adds, PortReceiveChar takes them all
  // Bytes the transmitter has taken from the output queue since the open (it only grows).
  IrqShared<std::uint32_t> bytesSent{0};
  std::uint16_t swHighWater = 0, swLowWater = 0;
  std::uint16_t hwHighWater = 0, hwLowWater = 0;
  std::int32_t speed = 0;
  std::uint8_t portIndex = 0;
  std::uint8_t vector = 0;
  std::uint8_t irq = 0;
  std::uint8_t interruptEnable = 0;
  std::uint8_t registrySlot = 0;    // 1..36
  std::uint8_t interruptEntry = 0;  // 1..4
  IrqShared<std::uint8_t> modemStatus{0};
  IrqShared<std::uint8_t> modemControl{0};
  IrqShared<std::uint8_t> lineStatus{0};
  std::uint8_t lineControl = 0;
  IrqShared<std::uint8_t> swFlowModes{0};
  IrqShared<bool> xoffReceived{false}, xoffSent{false};
  IrqShared<std::uint8_t> xonChar{kDefaultXon}, xoffChar{kDefaultXoff};
  IrqShared<bool> txIdle{true}, txBusy{false};
  // An XON or XOFF that waits for the holding register to empty (-1: none).
  IrqShared<int> pendingFlowChar{-1};
  bool is8250B = false;
  std::uint8_t parity = 0, dataBits = 0, stopBits = 0;
  IrqShared<TxHeld> txHeld{TxHeld::None};
  IrqShared<std::uint8_t> hwTxLevels{0}, hwTxMask{0}, hwRxLevels{0}, hwRxLines{0};
  IrqShared<bool> hwRxHeld{false};
  bool plainCodes = false;
  std::function<void(UartPort* port)> closeProc;
  std::function<void(void* data, std::uint16_t code)> errorProc;  // empty: the default
  void* errorData = nullptr;
  std::function<bool()> abortCheck;
  UartSavedState savedState;
};

}  // namespace comm_uart
