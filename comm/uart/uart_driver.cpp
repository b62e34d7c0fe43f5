#include "comm/uart/uart_driver.h"

#include <type_traits>
#include <utility>

#include "platform/dos/halt.h"

namespace comm_uart {

using namespace uart;  // the chip's registers, by their names

std::string_view DetectedUartName(DetectedUart type) {
  switch (type) {
    case DetectedUart::None:
      return "No UART";
    case DetectedUart::U8250B:
      return "8250B";
    case DetectedUart::U16450:
      return "8250A/16450";
    case DetectedUart::U16550:
      return "16550";
    case DetectedUart::U16550A:
      return "16550A";
  }
  return "";
}

UartDriver::UartDriver(PcAccess& pc, std::uint16_t& status) : pc_(pc), status_(status) {
  FillTable();
}

UartDriver::~UartDriver() = default;

// ---- Installation -------------------------------------------------------------------------

template <typename R, typename... Args>
std::function<R(Args...)> UartDriver::Slot(R (UartDriver::*op)(Args...)) {
  return [this, op](Args... args) -> R {
    if (!installed_) {
      status_ = PortErrNotSupported;
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    return (this->*op)(std::forward<Args>(args)...);
  };
}

void UartDriver::FillTable() {
  Table.openWithLine = Slot(&UartDriver::PortOpenWithLine);
  Table.open = Slot(&UartDriver::PortOpen);
  Table.close = Slot(&UartDriver::PortClose);
  Table.setLine = Slot(&UartDriver::PortSetLine);
  Table.getLine = Slot(&UartDriver::PortGetLine);
  Table.setModemControl = Slot(&UartDriver::PortSetModemControl);
  Table.getModemControl = Slot(&UartDriver::PortGetModemControl);
  Table.receiveChar = Slot(&UartDriver::PortReceiveChar);
  Table.peekChar = Slot(&UartDriver::PortPeekChar);
  Table.sendChar = Slot(&UartDriver::PortSendChar);
  Table.startTransmit = Slot(&UartDriver::PortStartTransmit);
  Table.charReady = Slot(&UartDriver::PortCharReady);
  Table.transmitReady = Slot(&UartDriver::PortTransmitReady);
  Table.sendBreak = Slot(&UartDriver::PortSendBreak);
  Table.activate = Slot(&UartDriver::PortActivate);
  Table.deactivate = Slot(&UartDriver::PortDeactivate);
  Table.saveUart = Slot(&UartDriver::PortSaveUart);
  Table.restoreUart = Slot(&UartDriver::PortRestoreUart);
  // The error report has no default: it reports whether or not the rest is installed.
  Table.reportError = [this](UartPort* port, std::uint16_t code) { PortReportError(port, code); };
  Table.lineStatus = Slot(&UartDriver::PortLineStatus);
  Table.getModemStatus = Slot(&UartDriver::PortGetModemStatus);
  Table.setHardwareFlow = Slot(&UartDriver::PortSetHardwareFlow);
  Table.hardwareFlowState = Slot(&UartDriver::PortHardwareFlowState);
  Table.setSoftwareFlow = Slot(&UartDriver::PortSetSoftwareFlow);
  Table.softwareFlowState = Slot(&UartDriver::PortSoftwareFlowState);
  Table.setFlowChars = Slot(&UartDriver::PortSetFlowChars);
  Table.bufferCounts = Slot(&UartDriver::PortBufferCounts);
  Table.flushBuffers = Slot(&UartDriver::PortFlushBuffers);
  Table.setHardware = Slot(&UartDriver::PortSetHardware);
}

void UartDriver::InstallDefaults(Halt& halt) {
  installed_ = false;
  for (std::unique_ptr<UartPort>& slot : registry_) slot.reset();
  // Every end of the program closes what is still open, so no vector is left pointing into a
  // program that has ended and no UART keeps interrupting.
  halt.AddExitProc([this] { CloseAll(); });
}

void UartDriver::InstallUart() {
  installed_ = true;
  entryInUse_.fill(false);
}

// ---- The registry and its interrupt entries -----------------------------------------------

void UartDriver::CloseAll() {
  for (std::unique_ptr<UartPort>& slot : registry_) {
    if (!slot) continue;
    // The port's own close operation; the port goes with its slot, whatever the operation did.
    // The operation is a field of the port it frees, so it runs from a copy.
    const auto close = slot->closeProc;
    if (close) {
      close(slot.get());
    } else {
      PortClose(slot.get());
    }
    slot.reset();
  }
}

bool UartDriver::Register(std::unique_ptr<UartPort>& port) {
  int slot = 0;
  for (int k = 1; k <= kRegistrySlots && !slot; ++k)
    if (!registry_[static_cast<std::size_t>(k - 1)]) slot = k;
  int entry = 0;
  for (int k = 1; k <= kInterruptEntries && !entry; ++k)
    if (!entryInUse_[static_cast<std::size_t>(k - 1)]) entry = k;
  if (!slot || !entry) return false;
  entryInUse_[static_cast<std::size_t>(entry - 1)] = true;
  port->registrySlot = static_cast<std::uint8_t>(slot);
  port->interruptEntry = static_cast<std::uint8_t>(entry);
  registry_[static_cast<std::size_t>(slot - 1)] = std::move(port);
  return true;
}

void UartDriver::Unregister(UartPort& port) {
  if (port.interruptEntry >= 1 && port.interruptEntry <= kInterruptEntries)
    entryInUse_[static_cast<std::size_t>(port.interruptEntry - 1)] = false;
  // Only a port of the registry is freed; one that came from elsewhere stays its owner's.
  if (port.registrySlot >= 1 && port.registrySlot <= kRegistrySlots) {
    std::unique_ptr<UartPort>& slot = registry_[static_cast<std::size_t>(port.registrySlot - 1)];
    if (slot.get() == &port) slot.reset();
  }
}

template <int K>
void UartDriver::InterruptEntry(void* driver) {
  auto* self = static_cast<UartDriver*>(driver);
  if (UartPort* port = self->registry_[K - 1].get()) {
    self->Interrupt(*port);
  } else {
    // An interrupt for an entry whose port has gone: acknowledge it so the controller is not
    // left with the line in service.
    self->pc_.Out(kPic2Command, kEndOfInterrupt);
    self->pc_.Out(kPic1Command, kEndOfInterrupt);
  }
}

InterruptVector UartDriver::EntryVector(int k) {
  static constexpr void (*kEntries[kInterruptEntries])(void*) = {
      &InterruptEntry<1>, &InterruptEntry<2>, &InterruptEntry<3>, &InterruptEntry<4>};
  return {kEntries[k - 1], this};
}

}  // namespace comm_uart
