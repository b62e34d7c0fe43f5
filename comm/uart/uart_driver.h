#pragma once
// UartDriver: the interrupt-driven driver of 8250-family UARTs (8250B, 16450, 16550, 16550A).
// It programs the chip through its registers at the port's base address, takes its interrupts
// through the 8259s and the vector table, and keeps an input and an output ring queue per open
// port.
//
// Terms: a port index is 0..7 (COM1..COM8); the port tables give each index a base address, an
// IRQ and an interrupt vector. An open port is a UartPort, held in one of 36 registry slots and
// served by one of four interrupt entries (entry k serves slot k, so at most four ports are open
// at once). The operation table holds one slot per driver operation; every slot but the error
// report starts with a default that reports PortErrNotSupported, until InstallUart fills it.
//
// Interrupts: the handler runs between any two steps of the program (and, in the machine's
// stress mode, from a signal at any moment the interrupt flag is set). It is the only writer of
// the input queue and the only reader of the output queue, apart from the transmitter start.
// Everything the program does to shared queue state, counts or the cached modem status runs
// with interrupts disabled, except taking a received byte, which is safe because each count
// change is one atomic step. The fields both sides touch are lock-free atomics, and the handler
// neither allocates nor calls the host.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "comm/uart/pc_access.h"
#include "platform/hw/uart.h"

class Halt;

namespace uart {

// The chip's registers and bits are those of platform/hw/uart.h (kRbr .. kScr, kLsrThre, ...).
// IER while nothing is sent (received data, line status, modem status), and while output flows
// (the same plus transmit holding register empty).
constexpr std::uint8_t kIerIdle = 13;
constexpr std::uint8_t kIerSending = 15;

// The 8259s' ports and their end-of-interrupt command.
constexpr std::uint16_t kPic1Command = 0x20, kPic1Mask = 0x21;
constexpr std::uint16_t kPic2Command = 0xA0, kPic2Mask = 0xA1;
constexpr std::uint8_t kEndOfInterrupt = 0x20;

// Option bits of a port.
constexpr std::uint16_t optRestoreOnClose = 16;
constexpr std::uint16_t optDropLinesOnClose = 32;
constexpr std::uint16_t optRaiseLinesOnOpen = 64;
constexpr std::uint16_t optIrqOnSlave = 4096;
constexpr std::uint16_t kDefaultOptions = 119;  // 1, 2, 4, 16, 32, 64
constexpr std::uint16_t kProtectedOption = optIrqOnSlave;

// Driver constants.
constexpr std::uint8_t kCom34Mode = 2;  // 0 PS/2 set, 1 AT set, 2 PS/2 set on a PS/2
constexpr std::uint8_t kDefaultXon = 17, kDefaultXoff = 19;
constexpr std::uint8_t kScratchTestValue = 240;
constexpr std::uint8_t kFifoTestValue = 193;  // FIFO on, trigger 14
constexpr std::uint8_t kFifoEnableFirst = 1;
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

// UartDetect's answers.
enum class DetectedUart : std::uint8_t {
  None = 0,
  U8250B = 1,
  U16450 = 2,
  U16550 = 3,
  U16550A = 4
};
std::string_view DetectedUartName(DetectedUart type);

// Line format codes.
enum class Parity : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

struct UartSavedState {
  std::uint8_t ier = 0, mcr = 0, lcr = 0, dll = 0, dlm = 0;
  std::uint8_t fifo = 0;  // the IIR byte, taken only for a 16550A
  InterruptVector vector;
};

// An open port. The fields that the interrupt handler shares with the program are atomics.
struct UartPort {
  std::uint16_t baseAddress = 0;
  std::atomic<std::uint16_t> options{kDefaultOptions};
  std::uint16_t inputSize = 0;
  std::atomic<std::uint16_t> inputCount{0};
  std::uint16_t outputSize = 0;
  std::atomic<std::uint16_t> outputCount{0};
  std::atomic<std::uint16_t> overflowCount{0};
  // Bytes the transmitter has taken from the output queue since the open (it only grows).
  std::atomic<std::uint32_t> bytesSent{0};
  std::uint16_t swHighWater = 0, swLowWater = 0;
  std::uint16_t hwHighWater = 0, hwLowWater = 0;
  std::int32_t speed = 0;
  // Queue positions are offsets into the storage; the end is the size.
  std::unique_ptr<std::uint8_t[]> inputBuffer;
  std::atomic<std::uint16_t> inputWrite{0}, inputRead{0};
  std::unique_ptr<std::uint8_t[]> outputBuffer;
  std::atomic<std::uint16_t> outputWrite{0}, outputRead{0};
  std::uint8_t portIndex = 0;
  std::uint8_t vector = 0;
  std::uint8_t irq = 0;
  std::uint8_t interruptEnable = 0;
  std::uint8_t registrySlot = 0;    // 1..36
  std::uint8_t interruptEntry = 0;  // 1..4
  std::atomic<std::uint8_t> modemStatus{0};
  std::atomic<std::uint8_t> modemControl{0};
  std::atomic<std::uint8_t> lineStatus{0};
  std::uint8_t lineControl = 0;
  std::atomic<std::uint8_t> swFlowModes{0};
  std::atomic<bool> xoffReceived{false}, xoffSent{false};
  std::atomic<std::uint8_t> xonChar{kDefaultXon}, xoffChar{kDefaultXoff};
  std::atomic<bool> txIdle{true}, txBusy{false};
  // An XON or XOFF that waits for the holding register to empty (-1: none).
  std::atomic<int> pendingFlowChar{-1};
  bool is8250B = false;
  std::uint8_t parity = 0, dataBits = 0, stopBits = 0;
  std::atomic<std::uint8_t> txHeld{0};  // 0 none, 1 modem lines, 2 XOFF
  std::atomic<std::uint8_t> hwTxLevels{0}, hwTxMask{0}, hwRxLevels{0}, hwRxLines{0};
  std::atomic<bool> hwRxHeld{false};
  bool plainCodes = false;
  std::function<void(UartPort*& port)> closeProc;
  std::function<void(void* data, std::uint16_t code)> errorProc;  // empty: the default
  void* errorData = nullptr;
  std::function<bool()> abortCheck;
  UartSavedState savedState;
};

// The operation table. Arguments and results as the operations of UartDriver below.
struct PortOperations {
  std::function<void(UartPort*&, std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t,
                     std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t)>
      openWithLine;                                                                  // 0
  std::function<void(UartPort*&, std::uint8_t, std::uint16_t, std::uint16_t)> open;  // 1
  std::function<void(UartPort*&)> close;                                             // 2
  std::function<void(UartPort*, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t)>
      setLine;  // 3
  std::function<void(UartPort*, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&, bool)>
      getLine;                                                            // 4
  std::function<void(UartPort*, bool, bool)> setModemControl;             // 5
  std::function<void(UartPort*, bool&, bool&)> getModemControl;           // 6
  std::function<void(UartPort*, std::uint8_t&)> receiveChar;              // 7
  std::function<void(UartPort*, std::uint8_t&, std::uint16_t)> peekChar;  // 8
  std::function<void(UartPort*, std::uint8_t)> sendChar;                  // 9
  std::function<void(UartPort*)> startTransmit;                           // 10
  std::function<bool(UartPort*)> charReady;                               // 11
  std::function<bool(UartPort*)> transmitReady;                           // 12
  std::function<void(UartPort*)> sendBreak;                               // 13
  std::function<void(UartPort*, bool)> activate;                          // 14
  std::function<void(UartPort*, bool)> deactivate;                        // 15
  std::function<void(UartPort*, UartSavedState&)> saveUart;               // 16
  std::function<void(UartPort*, const UartSavedState&)> restoreUart;      // 17
  std::function<void(UartPort*, std::uint16_t)> reportError;              // 18, no default
  std::function<std::uint8_t(UartPort*)> lineStatus;                      // 19
  std::function<std::uint8_t(UartPort*)> getModemStatus;                  // 20
  std::function<void(UartPort*, bool, std::uint16_t, std::uint16_t, std::uint8_t)>
      setHardwareFlow;                                       // 21
  std::function<std::uint8_t(UartPort*)> hardwareFlowState;  // 22
  std::function<void(UartPort*, bool, std::uint16_t, std::uint16_t, std::uint8_t)>
      setSoftwareFlow;                                                            // 23
  std::function<std::uint8_t(UartPort*)> softwareFlowState;                       // 24
  std::function<void(UartPort*, std::uint8_t, std::uint8_t, bool)> setFlowChars;  // 25
  std::function<void(UartPort*, std::uint16_t&, std::uint16_t&, std::uint16_t&, std::uint16_t&)>
      bufferCounts;                                                                          // 26
  std::function<void(UartPort*, bool, bool)> flushBuffers;                                   // 27
  std::function<void(std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t)> setHardware;  // 28
};

class UartDriver {
 public:
  // `status` is the link's PortStatus word, which every operation sets.
  UartDriver(PcAccess& pc, std::uint16_t& status);
  ~UartDriver();
  UartDriver(const UartDriver&) = delete;
  UartDriver& operator=(const UartDriver&) = delete;

  // Start-up, in this order: the table's defaults, the registry emptied and its exit hook
  // chained into the program's exit procedures; then the UART operations and the interrupt
  // entries freed.
  void InstallDefaults(Halt& halt);
  void InstallUart();

  PortOperations Table;

  // Port tables, index 0..7.
  struct Hardware {
    std::uint16_t base;
    std::uint8_t irq, vector;
  };
  std::array<Hardware, 8> HardwareTable{{{0x3F8, 4, 0x0C},
                                         {0x2F8, 3, 0x0B},
                                         {0x3E8, 4, 0x0C},
                                         {0x2E8, 3, 0x0B},
                                         {0x4220, 3, 0x0B},
                                         {0x4228, 3, 0x0B},
                                         {0x5220, 3, 0x0B},
                                         {0x5228, 3, 0x0B}}};

  // The registry: slot k (1..36) holds an open port or nothing.
  UartPort* RegistrySlot(int k) const { return registry_.at(static_cast<std::size_t>(k - 1)); }
  bool InterruptEntryInUse(int k) const { return entryInUse_.at(static_cast<std::size_t>(k - 1)); }
  // The registry's exit hook: closes every port still open.
  void CloseAll();

  // ---- Control operations ------------------------------------------------------------------
  bool IsPs2Machine();
  DetectedUart UartDetect(std::uint16_t base, bool checkPresence);
  void UartSetFifo(std::uint16_t base, bool enable, std::uint8_t trigger);
  void PortSetHardware(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                       std::uint8_t vector);
  void PortOpen(UartPort*& port, std::uint8_t index, std::uint16_t inputSize,
                std::uint16_t outputSize);
  void PortOpenWithLine(UartPort*& port, std::uint8_t index, std::int32_t speed,
                        std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits,
                        std::uint16_t inputSize, std::uint16_t outputSize, std::uint16_t options);
  void PortClose(UartPort*& port);
  void PortSetLine(UartPort* port, std::int32_t speed, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits);
  void PortGetLine(UartPort* port, std::int32_t& speed, std::uint8_t& parity,
                   std::uint8_t& dataBits, std::uint8_t& stopBits, bool fromUart);
  void PortSetModemControl(UartPort* port, bool dtr, bool rts);
  void PortGetModemControl(UartPort* port, bool& dtr, bool& rts);
  void PortActivate(UartPort* port, bool installVector);
  void PortDeactivate(UartPort* port, bool restoreVector);
  void PortSaveUart(UartPort* port, UartSavedState& state);
  void PortRestoreUart(UartPort* port, const UartSavedState& state);
  void PortReportError(UartPort* port, std::uint16_t code);
  std::uint8_t PortLineStatus(UartPort* port);
  std::uint8_t PortGetModemStatus(UartPort* port);

  // ---- Data path ---------------------------------------------------------------------------
  void PortReceiveChar(UartPort* port, std::uint8_t& ch);
  void PortPeekChar(UartPort* port, std::uint8_t& ch, std::uint16_t position);
  void PortSendChar(UartPort* port, std::uint8_t ch);
  void PortStartTransmit(UartPort* port);
  bool PortCharReady(UartPort* port);
  bool PortTransmitReady(UartPort* port);
  void PortSendBreak(UartPort* port);
  void PortSetHardwareFlow(UartPort* port, bool enable, std::uint16_t highWater,
                           std::uint16_t lowWater, std::uint8_t lines);
  std::uint8_t PortHardwareFlowState(UartPort* port);
  void PortSetSoftwareFlow(UartPort* port, bool enable, std::uint16_t highWater,
                           std::uint16_t lowWater, std::uint8_t modes);
  std::uint8_t PortSoftwareFlowState(UartPort* port);
  void PortSetFlowChars(UartPort* port, std::uint8_t xon, std::uint8_t xoff, bool resume);
  void PortBufferCounts(UartPort* port, std::uint16_t& inputFree, std::uint16_t& outputFree,
                        std::uint16_t& inputUsed, std::uint16_t& outputUsed);
  void PortFlushBuffers(UartPort* port, bool input, bool output);

  // The common interrupt handler, for the port an interrupt entry serves.
  void Interrupt(UartPort& port);

 private:
  std::uint8_t In(const UartPort& port, std::uint8_t reg) { return pc_.In(port.baseAddress + reg); }
  void Out(const UartPort& port, std::uint8_t reg, std::uint8_t value) {
    pc_.Out(port.baseAddress + reg, value);
  }
  void ReadAndDiscard(const UartPort& port);  // LSR, MSR, RBR and IIR once each
  bool PresenceTests(std::uint16_t base);
  void ReleasePort(UartPort*& port);
  void ReceiveSteps(UartPort& port, std::uint8_t iirBefore);
  void TransmitNext(UartPort& port);
  // False, with nothing written, when the holding register stays full.
  bool WriteUartByte(UartPort& port, std::uint8_t byte);
  // XON or XOFF ahead of the queue: now, or at the next transmit interrupt.
  void WriteFlowChar(UartPort& port, std::uint8_t byte);
  void Report(UartPort& port, std::uint16_t code);  // through the table's report entry
  template <int K>
  static void InterruptEntry(void* driver);
  InterruptVector EntryVector(int k);

  PcAccess& pc_;
  std::uint16_t& status_;
  std::array<UartPort*, kRegistrySlots> registry_{};
  std::array<bool, kInterruptEntries> entryInUse_{};
};

}  // namespace uart
