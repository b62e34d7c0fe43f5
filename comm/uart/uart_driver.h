#pragma once
// UartDriver: the interrupt-driven driver of 8250-family UARTs (8250B, 16450, 16550, 16550A).
// It programs the chip through its registers at the port's base address, takes its interrupts
// through the 8259s and the vector table, and keeps an input and an output ring queue per open
// port (comm/uart/uart_port.h).
//
// Terms: a port index is 0..7 (COM1..COM8); the port tables give each index a base address, an
// IRQ and an interrupt vector. An open port is a UartPort, owned by one of 36 registry slots and
// served by one of four interrupt entries (entry k serves slot k, so at most four ports are open
// at once). The operation table holds one slot per driver operation, filled when the driver is
// made; until InstallUart, every slot but the error report reports PortErrNotSupported and does
// nothing else.
//
// The driver's sources, by concern: uart_driver.cpp (installation, the table, the registry and
// its interrupt entries), uart_driver_control.cpp (detection, opening and closing, line and
// modem control, activation, saving and restoring the UART, error reports),
// uart_driver_queues.cpp (the interrupt service, sending and receiving), uart_driver_flow.cpp
// (XON/XOFF and modem-line flow control).
//
// Interrupts: the handler runs between any two steps of the program. It is the only writer of
// the input queue and the only reader of the output queue, apart from the transmitter start.
// Everything the program does to shared queue state, counts or the cached modem status runs
// with interrupts disabled, except taking a received byte, which is safe because each count
// change is one store of the taking side's own counter. The handler neither allocates nor calls
// the host.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "comm/link.h"
#include "comm/uart/pc_access.h"
#include "comm/uart/uart_port.h"

class Halt;

namespace comm_uart {

std::string_view DetectedUartName(DetectedUart type);

// The operation table, in the slot order of the driver's operations. Arguments and results as
// the operations of UartDriver below.
struct PortOperations {
  std::function<UartPort*(std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t,
                          std::uint16_t, std::uint16_t, std::uint16_t)>
      openWithLine;                                                           // 0
  std::function<UartPort*(std::uint8_t, std::uint16_t, std::uint16_t)> open;  // 1
  std::function<void(UartPort*)> close;                                       // 2
  std::function<void(UartPort*, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t)>
      setLine;  // 3
  std::function<void(UartPort*, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&,
                     LineSource)>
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
  std::function<void(UartPort*, InstallVector)> activate;                 // 14
  std::function<void(UartPort*, RestoreVector)> deactivate;               // 15
  std::function<void(UartPort*, UartSavedState&)> saveUart;               // 16
  std::function<void(UartPort*, const UartSavedState&)> restoreUart;      // 17
  std::function<void(UartPort*, std::uint16_t)> reportError;              // 18, no default
  std::function<std::uint8_t(UartPort*)> lineStatus;                      // 19
  std::function<std::uint8_t(UartPort*)> getModemStatus;                  // 20
  std::function<void(UartPort*, FlowControl, std::uint16_t, std::uint16_t, std::uint8_t)>
      setHardwareFlow;                                       // 21
  std::function<std::uint8_t(UartPort*)> hardwareFlowState;  // 22
  std::function<void(UartPort*, FlowControl, std::uint16_t, std::uint16_t, std::uint8_t)>
      setSoftwareFlow;                                                              // 23
  std::function<std::uint8_t(UartPort*)> softwareFlowState;                         // 24
  std::function<void(UartPort*, std::uint8_t, std::uint8_t, Resume)> setFlowChars;  // 25
  std::function<void(UartPort*, std::uint16_t&, std::uint16_t&, std::uint16_t&, std::uint16_t&)>
      bufferCounts;                                                                          // 26
  std::function<void(UartPort*, Queues)> flushBuffers;                                       // 27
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
  UartPort* RegistrySlot(int k) const {
    return registry_.at(static_cast<std::size_t>(k - 1)).get();
  }
  bool InterruptEntryInUse(int k) const { return entryInUse_.at(static_cast<std::size_t>(k - 1)); }
  // The registry's exit hook: closes every port still open.
  void CloseAll();

  // ---- Control operations (uart_driver_control.cpp) -----------------------------------------
  bool IsPs2Machine();
  DetectedUart UartDetect(std::uint16_t base, Presence presence);
  void UartSetFifo(std::uint16_t base, Fifo fifo, std::uint8_t trigger);
  void PortSetHardware(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                       std::uint8_t vector);
  // The open port (which the registry owns), or nullptr with PortStatus saying why.
  UartPort* PortOpen(std::uint8_t index, std::uint16_t inputSize, std::uint16_t outputSize);
  UartPort* PortOpenWithLine(std::uint8_t index, std::int32_t speed, std::uint8_t parity,
                             std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t inputSize,
                             std::uint16_t outputSize, std::uint16_t options);
  // Closes and frees the port: the caller's pointer to it is not to be used again. Nothing for
  // nullptr.
  void PortClose(UartPort* port);
  void PortSetLine(UartPort* port, std::int32_t speed, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits);
  void PortGetLine(UartPort* port, std::int32_t& speed, std::uint8_t& parity,
                   std::uint8_t& dataBits, std::uint8_t& stopBits, LineSource source);
  void PortSetModemControl(UartPort* port, bool dtr, bool rts);
  void PortGetModemControl(UartPort* port, bool& dtr, bool& rts);
  void PortActivate(UartPort* port, InstallVector install);
  void PortDeactivate(UartPort* port, RestoreVector restore);
  void PortSaveUart(UartPort* port, UartSavedState& state);
  void PortRestoreUart(UartPort* port, const UartSavedState& state);
  void PortReportError(UartPort* port, std::uint16_t code);
  std::uint8_t PortLineStatus(UartPort* port);
  std::uint8_t PortGetModemStatus(UartPort* port);

  // ---- Data path (uart_driver_queues.cpp) ---------------------------------------------------
  void PortReceiveChar(UartPort* port, std::uint8_t& ch);
  void PortPeekChar(UartPort* port, std::uint8_t& ch, std::uint16_t position);
  void PortSendChar(UartPort* port, std::uint8_t ch);
  void PortStartTransmit(UartPort* port);
  bool PortCharReady(UartPort* port);
  bool PortTransmitReady(UartPort* port);
  void PortSendBreak(UartPort* port);
  void PortBufferCounts(UartPort* port, std::uint16_t& inputFree, std::uint16_t& outputFree,
                        std::uint16_t& inputUsed, std::uint16_t& outputUsed);
  void PortFlushBuffers(UartPort* port, Queues queues);

  // ---- Flow control (uart_driver_flow.cpp) --------------------------------------------------
  void PortSetHardwareFlow(UartPort* port, FlowControl flow, std::uint16_t highWater,
                           std::uint16_t lowWater, std::uint8_t lines);
  std::uint8_t PortHardwareFlowState(UartPort* port);
  void PortSetSoftwareFlow(UartPort* port, FlowControl flow, std::uint16_t highWater,
                           std::uint16_t lowWater, std::uint8_t modes);
  std::uint8_t PortSoftwareFlowState(UartPort* port);
  void PortSetFlowChars(UartPort* port, std::uint8_t xon, std::uint8_t xoff, Resume resume);

  // The common interrupt handler, for the port an interrupt entry serves.
  void Interrupt(UartPort& port);

 private:
  // A table slot that runs `op` once the UART operations are installed, and until then reports
  // PortErrNotSupported and answers 0 (false, nullptr).
  template <typename R, typename... Args>
  std::function<R(Args...)> Slot(R (UartDriver::*op)(Args...));
  void FillTable();

  std::uint8_t In(const UartPort& port, std::uint8_t reg) { return pc_.In(port.baseAddress + reg); }
  void Out(const UartPort& port, std::uint8_t reg, std::uint8_t value) {
    pc_.Out(port.baseAddress + reg, value);
  }
  void ReadAndDiscard(const UartPort& port);  // LSR, MSR, RBR and IIR once each
  // LSR and MSR into the port's caches, then RBR and IIR read once each.
  void TakeLineAndModemStatus(UartPort& port);
  bool PresenceTests(std::uint16_t base);
  // The lowest empty registry slot and the lowest free interrupt entry, both taken for `port`;
  // false when there is none.
  bool Register(std::unique_ptr<UartPort>& port);
  // Frees the port's interrupt entry and its slot, and with the slot the port.
  void Unregister(UartPort& port);
  void ReceiveSteps(UartPort& port, std::uint8_t iirBefore);
  void TransmitNext(UartPort& port);
  // False, with nothing written, when the holding register stays full.
  bool WriteUartByte(UartPort& port, std::uint8_t byte);
  // XON or XOFF ahead of the queue: now, or at the next transmit interrupt.
  void WriteFlowChar(UartPort& port, std::uint8_t byte);
  void Report(UartPort& port, std::uint16_t code);  // through the table's report entry
  // A code as a report through the port's error hook gives it.
  static constexpr std::uint16_t Reported(std::uint16_t code) {
    return static_cast<std::uint16_t>(code + PortReportedOffset);
  }
  template <int K>
  static void InterruptEntry(void* driver);
  InterruptVector EntryVector(int k);

  PcAccess& pc_;
  std::uint16_t& status_;
  bool installed_ = false;
  std::array<std::unique_ptr<UartPort>, kRegistrySlots> registry_;
  std::array<bool, kInterruptEntries> entryInUse_{};
};

}  // namespace comm_uart
