#include "comm/uart/uart_driver.h"

#include <new>

#include "comm/link.h"
#include "platform/dos/halt.h"

namespace uart {

namespace {

constexpr std::uint16_t Reported(std::uint16_t code) {
  return static_cast<std::uint16_t>(code + PortReportedOffset);
}

// PortSetHardwareFlow's line choice.
constexpr std::uint8_t kHoldWithDtr = 1, kHoldWithRts = 2, kSendOnDsr = 4, kSendOnCts = 8,
                       kDtrReadyLow = 16, kRtsReadyLow = 32, kDsrLow = 64, kCtsLow = 128;
// Software flow modes.
constexpr std::uint8_t kSendXonXoff = 1, kObeyXonXoff = 2;

constexpr std::uint8_t kParityBits[] = {0x00, 0x08, 0x18, 0x28, 0x38};

std::uint16_t Advance(std::uint16_t position, std::uint16_t size) {
  return static_cast<std::uint16_t>(position + 1 == size ? 0 : position + 1);
}

}  // namespace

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

UartDriver::UartDriver(PcAccess& pc, std::uint16_t& status) : pc_(pc), status_(status) {}

UartDriver::~UartDriver() {
  for (UartPort*& port : registry_) {
    delete port;
    port = nullptr;
  }
}

// ---- Installation -------------------------------------------------------------------------

void UartDriver::InstallDefaults(Halt& halt) {
  auto none = [this] { status_ = PortErrNotSupported; };
  Table.openWithLine = [none](UartPort*&, std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t,
                              std::uint8_t, std::uint16_t, std::uint16_t,
                              std::uint16_t) { none(); };
  Table.open = [none](UartPort*&, std::uint8_t, std::uint16_t, std::uint16_t) { none(); };
  Table.close = [none](UartPort*&) { none(); };
  Table.setLine = [none](UartPort*, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) {
    none();
  };
  Table.getLine = [none](UartPort*, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&,
                         bool) { none(); };
  Table.setModemControl = [none](UartPort*, bool, bool) { none(); };
  Table.getModemControl = [none](UartPort*, bool&, bool&) { none(); };
  Table.receiveChar = [none](UartPort*, std::uint8_t&) { none(); };
  Table.peekChar = [none](UartPort*, std::uint8_t&, std::uint16_t) { none(); };
  Table.sendChar = [none](UartPort*, std::uint8_t) { none(); };
  Table.startTransmit = [none](UartPort*) { none(); };
  Table.charReady = [none](UartPort*) {
    none();
    return false;
  };
  Table.transmitReady = [none](UartPort*) {
    none();
    return false;
  };
  Table.sendBreak = [none](UartPort*) { none(); };
  Table.activate = [none](UartPort*, bool) { none(); };
  Table.deactivate = [none](UartPort*, bool) { none(); };
  Table.saveUart = [none](UartPort*, UartSavedState&) { none(); };
  Table.restoreUart = [none](UartPort*, const UartSavedState&) { none(); };
  Table.lineStatus = [none](UartPort*) {
    none();
    return std::uint8_t{0};
  };
  Table.getModemStatus = [none](UartPort*) {
    none();
    return std::uint8_t{0};
  };
  Table.setHardwareFlow = [none](UartPort*, bool, std::uint16_t, std::uint16_t, std::uint8_t) {
    none();
  };
  Table.hardwareFlowState = [none](UartPort*) {
    none();
    return std::uint8_t{0};
  };
  Table.setSoftwareFlow = [none](UartPort*, bool, std::uint16_t, std::uint16_t, std::uint8_t) {
    none();
  };
  Table.softwareFlowState = [none](UartPort*) {
    none();
    return std::uint8_t{0};
  };
  Table.setFlowChars = [none](UartPort*, std::uint8_t, std::uint8_t, bool) { none(); };
  Table.bufferCounts = [none](UartPort*, std::uint16_t&, std::uint16_t&, std::uint16_t&,
                              std::uint16_t&) { none(); };
  Table.flushBuffers = [none](UartPort*, bool, bool) { none(); };
  Table.setHardware = [none](std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) { none(); };
  for (UartPort*& port : registry_) port = nullptr;
  // Every end of the program closes what is still open, so no vector is left pointing into a
  // program that has ended and no UART keeps interrupting.
  halt.AddExitProc([this] { CloseAll(); });
}

void UartDriver::InstallUart() {
  Table.openWithLine = [this](UartPort*& p, std::uint8_t index, std::int32_t speed,
                              std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits,
                              std::uint16_t in, std::uint16_t out, std::uint16_t options) {
    PortOpenWithLine(p, index, speed, parity, dataBits, stopBits, in, out, options);
  };
  Table.open = [this](UartPort*& p, std::uint8_t index, std::uint16_t in, std::uint16_t out) {
    PortOpen(p, index, in, out);
  };
  Table.close = [this](UartPort*& p) { PortClose(p); };
  Table.setLine = [this](UartPort* p, std::int32_t speed, std::uint8_t parity,
                         std::uint8_t dataBits, std::uint8_t stopBits) {
    PortSetLine(p, speed, parity, dataBits, stopBits);
  };
  Table.getLine = [this](UartPort* p, std::int32_t& speed, std::uint8_t& parity,
                         std::uint8_t& dataBits, std::uint8_t& stopBits, bool fromUart) {
    PortGetLine(p, speed, parity, dataBits, stopBits, fromUart);
  };
  Table.setModemControl = [this](UartPort* p, bool dtr, bool rts) {
    PortSetModemControl(p, dtr, rts);
  };
  Table.getModemControl = [this](UartPort* p, bool& dtr, bool& rts) {
    PortGetModemControl(p, dtr, rts);
  };
  Table.receiveChar = [this](UartPort* p, std::uint8_t& ch) { PortReceiveChar(p, ch); };
  Table.peekChar = [this](UartPort* p, std::uint8_t& ch, std::uint16_t position) {
    PortPeekChar(p, ch, position);
  };
  Table.sendChar = [this](UartPort* p, std::uint8_t ch) { PortSendChar(p, ch); };
  Table.startTransmit = [this](UartPort* p) { PortStartTransmit(p); };
  Table.charReady = [this](UartPort* p) { return PortCharReady(p); };
  Table.transmitReady = [this](UartPort* p) { return PortTransmitReady(p); };
  Table.sendBreak = [this](UartPort* p) { PortSendBreak(p); };
  Table.activate = [this](UartPort* p, bool install) { PortActivate(p, install); };
  Table.deactivate = [this](UartPort* p, bool restore) { PortDeactivate(p, restore); };
  Table.saveUart = [this](UartPort* p, UartSavedState& s) { PortSaveUart(p, s); };
  Table.restoreUart = [this](UartPort* p, const UartSavedState& s) { PortRestoreUart(p, s); };
  Table.reportError = [this](UartPort* p, std::uint16_t code) { PortReportError(p, code); };
  Table.lineStatus = [this](UartPort* p) { return PortLineStatus(p); };
  Table.getModemStatus = [this](UartPort* p) { return PortGetModemStatus(p); };
  Table.setHardwareFlow = [this](UartPort* p, bool enable, std::uint16_t high, std::uint16_t low,
                                 std::uint8_t lines) {
    PortSetHardwareFlow(p, enable, high, low, lines);
  };
  Table.hardwareFlowState = [this](UartPort* p) { return PortHardwareFlowState(p); };
  Table.setSoftwareFlow = [this](UartPort* p, bool enable, std::uint16_t high, std::uint16_t low,
                                 std::uint8_t modes) {
    PortSetSoftwareFlow(p, enable, high, low, modes);
  };
  Table.softwareFlowState = [this](UartPort* p) { return PortSoftwareFlowState(p); };
  Table.setFlowChars = [this](UartPort* p, std::uint8_t xon, std::uint8_t xoff, bool resume) {
    PortSetFlowChars(p, xon, xoff, resume);
  };
  Table.bufferCounts = [this](UartPort* p, std::uint16_t& inFree, std::uint16_t& outFree,
                              std::uint16_t& inUsed, std::uint16_t& outUsed) {
    PortBufferCounts(p, inFree, outFree, inUsed, outUsed);
  };
  Table.flushBuffers = [this](UartPort* p, bool in, bool out) { PortFlushBuffers(p, in, out); };
  Table.setHardware = [this](std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                             std::uint8_t vector) { PortSetHardware(index, base, irq, vector); };
  entryInUse_.fill(false);
}

void UartDriver::CloseAll() {
  for (int k = 1; k <= kRegistrySlots; ++k) {
    UartPort*& slot = registry_[static_cast<std::size_t>(k - 1)];
    if (!slot) continue;
    // The port's own close operation, with the slot itself as its argument: the slot ends
    // empty.
    auto close = slot->closeProc;
    if (close) {
      close(slot);
    } else {
      PortClose(slot);
    }
    slot = nullptr;
  }
}

template <int K>
void UartDriver::InterruptEntry(void* driver) {
  auto* self = static_cast<UartDriver*>(driver);
  UartPort* port = self->registry_[K - 1];
  if (port) {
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

// ---- Detection ----------------------------------------------------------------------------

bool UartDriver::IsPs2Machine() {
  if (pc_.ModelByte() > 0xFC) return false;
  const SystemConfiguration config = pc_.SystemConfig();
  if (config.carry || (config.es == 0 && config.bx == 0)) return false;
  const std::uint8_t model = config.table[2];
  const std::uint8_t submodel = config.table[3];
  if (submodel & 0x80) return false;
  if (model < 0xFC) return true;
  return model == 0xFC && submodel > 3;
}

bool UartDriver::PresenceTests(std::uint16_t base) {
  // Bits that read 0 on every 8250-family UART.
  if ((pc_.In(base + kIer) & 0xF0) != 0) return false;
  if ((pc_.In(base + kIir) & 0x30) != 0) return false;
  if ((pc_.In(base + kMcr) & 0xE0) != 0) return false;
  const std::uint8_t kept = pc_.In(base + kIer);
  pc_.Out(base + kIer, 0);
  const std::uint8_t read = pc_.In(base + kIer);
  pc_.Out(base + kIer, kept);
  return read == 0;
}

DetectedUart UartDriver::UartDetect(std::uint16_t base, bool checkPresence) {
  if (checkPresence && !PresenceTests(base)) return DetectedUart::None;
  const std::uint8_t scratch = pc_.In(base + kScr);
  pc_.Out(base + kScr, kScratchTestValue);
  if (pc_.In(base + kScr) != kScratchTestValue) return DetectedUart::U8250B;
  pc_.Out(base + kScr, scratch);
  const std::uint8_t before = pc_.In(base + kIir);
  pc_.Out(base + kFcr, kFifoTestValue);
  const std::uint8_t after = pc_.In(base + kIir);
  if ((before & kIirFifoOn) != kIirFifoOn) {
    pc_.Out(base + kFcr, kFifoEnableFirst);
    pc_.Out(base + kFcr, kFifoOff);
  }
  switch (after & kIirFifoOn) {
    case 0x00:
      return DetectedUart::U16450;
    case 0x80:
      return DetectedUart::U16550;
    case 0xC0:
      return DetectedUart::U16550A;
    default:
      // Bits 7-6 reading 01 is no known chip; it counts as one without a FIFO.
      return DetectedUart::U16450;
  }
}

void UartDriver::UartSetFifo(std::uint16_t base, bool enable, std::uint8_t trigger) {
  pc_.Out(base + kFcr, kFifoEnableFirst);
  if (!enable) {
    pc_.Out(base + kFcr, kFifoOff);
    return;
  }
  std::uint8_t code = 193;
  if (trigger < 4) {
    code = 1;
  } else if (trigger < 8) {
    code = 65;
  } else if (trigger < 14) {
    code = 129;
  }
  pc_.Out(base + kFcr, code);
}

// ---- Control operations -------------------------------------------------------------------

void UartDriver::PortSetHardware(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                                 std::uint8_t vector) {
  status_ = PortOk;
  if (index >= HardwareTable.size()) return;
  if (base) HardwareTable[index].base = base;
  if (irq) HardwareTable[index].irq = irq;
  if (vector) HardwareTable[index].vector = vector;
}

void UartDriver::ReleasePort(UartPort*& port) {
  delete port;  // the queues go with it
  port = nullptr;
}

void UartDriver::PortOpen(UartPort*& port, std::uint8_t index, std::uint16_t inputSize,
                          std::uint16_t outputSize) {
  status_ = PortOk;
  port = nullptr;
  if (inputSize < kMinQueue || inputSize > kMaxQueue || outputSize < kMinQueue ||
      outputSize > kMaxQueue) {
    status_ = PortErrBadArgument;
    return;
  }
  if (index >= HardwareTable.size()) {
    status_ = PortErrNoUart;
    return;
  }
  UartPort* p = new (std::nothrow) UartPort;
  if (p) {
    p->inputBuffer.reset(new (std::nothrow) std::uint8_t[inputSize]);
    if (p->inputBuffer) p->outputBuffer.reset(new (std::nothrow) std::uint8_t[outputSize]);
  }
  if (!p || !p->inputBuffer || !p->outputBuffer) {
    status_ = PortErrNoMemory;
    ReleasePort(p);
    return;
  }
  if (index == 2 || index == 3) {
    const bool ps2 = kCom34Mode == 0 || (kCom34Mode == 2 && IsPs2Machine());
    static constexpr Hardware kPs2[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};
    static constexpr Hardware kAt[2] = {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};
    HardwareTable[index] = ps2 ? kPs2[index - 2] : kAt[index - 2];
  }
  p->baseAddress = HardwareTable[index].base;
  p->vector = HardwareTable[index].vector;
  p->portIndex = index;
  if (!PresenceTests(p->baseAddress)) {
    status_ = PortErrNoUart;
    ReleasePort(p);
    return;
  }
  PortSaveUart(p, p->savedState);
  int slot = 0;
  for (int k = 1; k <= kRegistrySlots && !slot; ++k)
    if (!registry_[static_cast<std::size_t>(k - 1)]) slot = k;
  int entry = 0;
  for (int k = 1; k <= kInterruptEntries && !entry; ++k)
    if (!entryInUse_[static_cast<std::size_t>(k - 1)]) entry = k;
  if (!slot || !entry) {
    status_ = PortErrNoSlot;
    ReleasePort(p);
    return;
  }
  entryInUse_[static_cast<std::size_t>(entry - 1)] = true;
  p->registrySlot = static_cast<std::uint8_t>(slot);
  p->interruptEntry = static_cast<std::uint8_t>(entry);
  registry_[static_cast<std::size_t>(slot - 1)] = p;

  p->inputSize = inputSize;
  p->outputSize = outputSize;
  p->options = kDefaultOptions;
  p->closeProc = [this](UartPort*& q) { PortClose(q); };
  p->is8250B = UartDetect(p->baseAddress, false) == DetectedUart::U8250B;
  std::int32_t speed = 0;
  std::uint8_t parity = 0, dataBits = 0, stopBits = 0;
  PortGetLine(p, speed, parity, dataBits, stopBits, true);
  p->lineControl = 0;
  bool dtr = false, rts = false;
  PortGetModemControl(p, dtr, rts);
  p->irq = HardwareTable[index].irq;
  PortDeactivate(p, false);
  PortActivate(p, true);
  port = p;
}

void UartDriver::PortOpenWithLine(UartPort*& port, std::uint8_t index, std::int32_t speed,
                                  std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits,
                                  std::uint16_t inputSize, std::uint16_t outputSize,
                                  std::uint16_t options) {
  PortOpen(port, index, inputSize, outputSize);
  if (status_ != PortOk) return;
  PortSetLine(port, speed, parity, dataBits, stopBits);
  if (const std::uint16_t failed = status_; failed != PortOk) {
    PortDeactivate(port, true);
    status_ = failed;  // the undoing reports nothing of its own
    registry_[static_cast<std::size_t>(port->registrySlot - 1)] = nullptr;
    entryInUse_[static_cast<std::size_t>(port->interruptEntry - 1)] = false;
    ReleasePort(port);
    return;
  }
  port->options = static_cast<std::uint16_t>(options | (port->options & optIrqOnSlave));
  if (port->options & optRaiseLinesOnOpen) {
    port->modemControl = static_cast<std::uint8_t>(port->modemControl | kMcrDtr | kMcrRts);
    PortSetModemControl(port, true, true);
  } else {
    PortSetModemControl(port, false, false);
  }
}

void UartDriver::PortClose(UartPort*& port) {
  status_ = PortOk;
  if (!port) return;
  UartPort* p = port;
  PortDeactivate(p, false);
  if (p->options & optRestoreOnClose) {
    PortRestoreUart(p, p->savedState);
  } else {
    pc_.SetVector(p->vector, p->savedState.vector);
    p->modemControl = static_cast<std::uint8_t>(p->modemControl & ~kMcrOut2);
    Out(*p, kMcr, p->modemControl);
  }
  if (p->options & optDropLinesOnClose) Out(*p, kMcr, 0);
  ReadAndDiscard(*p);
  if (p->interruptEntry >= 1 && p->interruptEntry <= kInterruptEntries)
    entryInUse_[static_cast<std::size_t>(p->interruptEntry - 1)] = false;
  // The slot may be the very argument (the exit hook passes it), so it is emptied last.
  UartPort** inRegistry = nullptr;
  if (p->registrySlot >= 1 && p->registrySlot <= kRegistrySlots &&
      registry_[static_cast<std::size_t>(p->registrySlot - 1)] == p)
    inRegistry = &registry_[static_cast<std::size_t>(p->registrySlot - 1)];
  port = nullptr;
  delete p;
  if (inRegistry) *inRegistry = nullptr;
}

void UartDriver::ReadAndDiscard(const UartPort& port) {
  (void)In(port, kLsr);
  (void)In(port, kMsr);
  (void)In(port, kRbr);
  (void)In(port, kIir);
}

void UartDriver::PortSetLine(UartPort* port, std::int32_t speed, std::uint8_t parity,
                             std::uint8_t dataBits, std::uint8_t stopBits) {
  status_ = PortOk;
  if (!port) return;
  if (speed != 0) {
    if (speed < kMinSpeed || speed > kMaxSpeed) {
      Report(*port, Reported(PortErrBadSpeed));
      return;
    }
    const auto divisor = static_cast<std::uint16_t>(kDivisorNumerator / speed);
    {
      InterruptsOff off(pc_);
      Out(*port, kLcr, kLcrDlab);
      Out(*port, kDll, static_cast<std::uint8_t>(divisor & 0xFF));
      Out(*port, kDlm, static_cast<std::uint8_t>(divisor >> 8));
      Out(*port, kLcr, port->lineControl);
    }
    port->speed = speed;
  }
  const std::uint8_t parityBits = parity < 5 ? kParityBits[parity] : 0;
  const std::uint8_t dataCode = dataBits >= 5 && dataBits <= 8 ? dataBits - 5 : 3;
  const std::uint8_t stopCode = stopBits == 2 ? 4 : 0;
  port->lineControl = static_cast<std::uint8_t>(parityBits | dataCode | stopCode);
  Out(*port, kLcr, port->lineControl);
  port->parity = parity;
  port->dataBits = dataBits;
  port->stopBits = stopBits;
  if (speed != 0) {
    port->lineStatus = In(*port, kLsr);
    port->modemStatus = In(*port, kMsr);
    (void)In(*port, kRbr);
    (void)In(*port, kIir);
  }
}

void UartDriver::PortGetLine(UartPort* port, std::int32_t& speed, std::uint8_t& parity,
                             std::uint8_t& dataBits, std::uint8_t& stopBits, bool fromUart) {
  status_ = PortOk;
  if (!port) return;
  if (fromUart) {
    std::uint8_t lcr = 0, dll = 0, dlm = 0;
    {
      InterruptsOff off(pc_);
      for (int i = 0; i < kTxEmptyPolls; ++i)
        if (In(*port, kLsr) & kLsrTemt) break;
      lcr = In(*port, kLcr);
      Out(*port, kLcr, kLcrDlab);
      dll = In(*port, kDll);
      dlm = In(*port, kDlm);
      Out(*port, kLcr, lcr);
    }
    const int divisor = dlm * 256 + dll;
    port->speed = divisor == 0 ? kDivisorNumerator : kDivisorNumerator / divisor;
    port->dataBits = static_cast<std::uint8_t>((lcr & 3) + 5);
    port->stopBits = (lcr & 4) ? 2 : 1;
    static constexpr std::uint8_t kParityOf[8] = {0, 1, 0, 2, 0, 3, 0, 4};
    port->parity = kParityOf[(lcr >> 3) & 7];
  }
  speed = port->speed;
  parity = port->parity;
  dataBits = port->dataBits;
  stopBits = port->stopBits;
}

void UartDriver::PortSetModemControl(UartPort* port, bool dtr, bool rts) {
  status_ = PortOk;
  if (!port) return;
  port->modemControl =
      static_cast<std::uint8_t>(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
  Out(*port, kMcr, port->modemControl);
}

void UartDriver::PortGetModemControl(UartPort* port, bool& dtr, bool& rts) {
  status_ = PortOk;
  if (!port) return;
  const std::uint8_t mcr = In(*port, kMcr);
  dtr = (mcr & kMcrDtr) != 0;
  rts = (mcr & kMcrRts) != 0;
  port->modemControl = mcr;
}

void UartDriver::PortActivate(UartPort* port, bool installVector) {
  status_ = PortOk;
  if (!port) return;
  InterruptsOff off(pc_);
  port->interruptEnable = kIerIdle;
  Out(*port, kIer, 0);
  Out(*port, kIer, kIerIdle);
  port->lineStatus = In(*port, kLsr);
  port->modemStatus = In(*port, kMsr);
  (void)In(*port, kRbr);
  (void)In(*port, kIir);
  port->irq = HardwareTable[port->portIndex].irq;
  const bool secondary = port->irq >= 8;
  const std::uint16_t maskPort = secondary ? kPic2Mask : kPic1Mask;
  const auto bit = static_cast<std::uint8_t>(1u << (port->irq & 7));
  pc_.Out(maskPort, static_cast<std::uint8_t>(pc_.In(maskPort) | bit));
  if (secondary) {
    port->options = static_cast<std::uint16_t>(port->options | optIrqOnSlave);
  } else {
    port->options = static_cast<std::uint16_t>(port->options & ~optIrqOnSlave);
  }
  if (installVector) pc_.SetVector(port->vector, EntryVector(port->interruptEntry));
  pc_.Out(maskPort, static_cast<std::uint8_t>(pc_.In(maskPort) & ~bit));
  if (secondary) {
    constexpr std::uint8_t kCascade = 1u << 2;
    pc_.Out(kPic1Mask, static_cast<std::uint8_t>(pc_.In(kPic1Mask) & ~kCascade));
  }
  port->modemControl = static_cast<std::uint8_t>(In(*port, kMcr) | kMcrOut2);
  Out(*port, kMcr, port->modemControl);
  port->txIdle = true;
  port->txBusy = false;
}

void UartDriver::PortDeactivate(UartPort* port, bool restoreVector) {
  status_ = PortOk;
  if (!port) return;
  InterruptsOff off(pc_);
  port->modemControl = static_cast<std::uint8_t>(port->modemControl & ~kMcrOut2);
  Out(*port, kMcr, port->modemControl);
  Out(*port, kIer, 0);
  ReadAndDiscard(*port);
  const std::uint16_t maskPort = port->irq >= 8 ? kPic2Mask : kPic1Mask;
  const auto bit = static_cast<std::uint8_t>(1u << (port->irq & 7));
  pc_.Out(maskPort, static_cast<std::uint8_t>(pc_.In(maskPort) | bit));
  if (restoreVector) pc_.SetVector(port->vector, port->savedState.vector);
}

void UartDriver::PortSaveUart(UartPort* port, UartSavedState& state) {
  status_ = PortOk;
  if (!port) return;
  const std::uint16_t base = port->baseAddress;
  state.ier = pc_.In(base + kIer);
  state.mcr = pc_.In(base + kMcr);
  state.lcr = pc_.In(base + kLcr);
  {
    InterruptsOff off(pc_);
    pc_.Out(base + kLcr, static_cast<std::uint8_t>(state.lcr | kLcrDlab));
    state.dll = pc_.In(base + kDll);
    state.dlm = pc_.In(base + kDlm);
    pc_.Out(base + kLcr, state.lcr);
  }
  if (UartDetect(base, false) == DetectedUart::U16550A) state.fifo = pc_.In(base + kIir);
  for (const Hardware& h : HardwareTable) {
    if (h.base != base) continue;
    state.vector = pc_.GetVector(h.vector);
    break;
  }
}

void UartDriver::PortRestoreUart(UartPort* port, const UartSavedState& state) {
  status_ = PortOk;
  if (!port) return;
  const std::uint16_t base = port->baseAddress;
  pc_.Out(base + kIer, state.ier);
  pc_.Out(base + kMcr, state.mcr);
  {
    InterruptsOff off(pc_);
    pc_.Out(base + kLcr, static_cast<std::uint8_t>(state.lcr | kLcrDlab));
    pc_.Out(base + kDll, state.dll);
    pc_.Out(base + kDlm, state.dlm);
    pc_.Out(base + kLcr, state.lcr);
  }
  if (UartDetect(base, false) == DetectedUart::U16550A) {
    if ((state.fifo & kIirFifoOn) == kIirFifoOn) {
      UartSetFifo(base, true, 8);
    } else {
      UartSetFifo(base, false, 0);
    }
  }
  for (const Hardware& h : HardwareTable)
    if (h.base == base) pc_.SetVector(h.vector, state.vector);
  port->lineStatus = In(*port, kLsr);
  port->modemStatus = In(*port, kMsr);
  (void)In(*port, kRbr);
  (void)In(*port, kIir);
}

void UartDriver::PortReportError(UartPort* port, std::uint16_t code) {
  status_ = code;
  if (!port) return;
  if (port->errorProc) port->errorProc(port->errorData, code);
  if (port->plainCodes) status_ = static_cast<std::uint16_t>(status_ % PortReportedOffset);
}

void UartDriver::Report(UartPort& port, std::uint16_t code) {
  if (Table.reportError) {
    Table.reportError(&port, code);
  } else {
    PortReportError(&port, code);
  }
}

std::uint8_t UartDriver::PortLineStatus(UartPort* port) {
  status_ = PortOk;
  if (!port) return 0;
  const std::uint8_t lsr = In(*port, kLsr);
  port->lineStatus = lsr;
  return lsr;
}

std::uint8_t UartDriver::PortGetModemStatus(UartPort* port) {
  status_ = PortOk;
  return port ? port->modemStatus.load() : 0;
}

// ---- Data path ----------------------------------------------------------------------------

bool UartDriver::WriteUartByte(UartPort& port, std::uint8_t byte) {
  if (port.txBusy) port.txIdle = false;
  // A real chip empties its holding register within a character time. Here the line's
  // back-pressure can hold it for as long as a caller does not read, and inside an interrupt
  // handler the line does not move at all: a byte written into a full holding register would be
  // lost. So the wait is short, and when the register is still full the byte is not written; the
  // caller of this routine sends it at the next transmit interrupt instead.
  for (int i = 0; i < kThrePolls; ++i) {
    if (In(port, kLsr) & kLsrThre) {
      Out(port, kThr, byte);
      return true;
    }
  }
  return false;
}

void UartDriver::WriteFlowChar(UartPort& port, std::uint8_t byte) {
  if (WriteUartByte(port, byte)) return;
  // Ahead of any queued output, at the next transmit interrupt.
  port.pendingFlowChar = byte;
  Out(port, kIer, kIerSending);
  port.txBusy = true;
}

void UartDriver::TransmitNext(UartPort& port) {
  if (((port.modemStatus ^ port.hwTxLevels) & port.hwTxMask) != 0) {
    port.txHeld = 1;
    return;
  }
  if (port.swFlowModes & kObeyXonXoff) {
    port.txHeld = 2;
    if (port.xoffReceived) return;
  }
  Out(port, kIer, kIerSending);
  port.txBusy = true;
  const std::uint16_t read = port.outputRead;
  // A holding register the line has not emptied yet keeps the byte queued; the transmit
  // interrupt that comes when it empties sends it.
  if (!WriteUartByte(port, port.outputBuffer[read])) {
    port.txHeld = 0;  // not held by the flow control: only waiting for the chip
    return;
  }
  port.txHeld = 0;
  port.outputCount.fetch_sub(1);
  port.bytesSent.fetch_add(1);
  port.outputRead = Advance(read, port.outputSize);
}

void UartDriver::Interrupt(UartPort& port) {
  std::uint8_t iir = In(port, kIir);
  while ((iir & kIirNone) == 0) {
    switch ((iir >> 1) & 3) {
      case 0:  // modem status
        port.modemStatus = static_cast<std::uint8_t>(In(port, kMsr) | (port.modemStatus & 0x0B));
        if (port.outputCount != 0) TransmitNext(port);
        break;
      case 1:  // transmit holding register empty
        port.txIdle = true;
        port.lineStatus |= In(port, kLsr);
        if (const int flow = port.pendingFlowChar.exchange(-1); flow >= 0) {
          // An XON or XOFF that found the holding register full goes first.
          Out(port, kThr, static_cast<std::uint8_t>(flow));
          port.txIdle = false;
          break;
        }
        if (port.outputCount != 0 && port.txHeld == 0) {
          TransmitNext(port);
        } else {
          Out(port, kIer, kIerIdle);
          port.txBusy = false;
        }
        break;
      case 2:  // received data, or the FIFO's character time-out
        ReceiveSteps(port, iir);
        break;
      case 3:  // line status
        port.lineStatus |= In(port, kLsr);
        break;
    }
    iir = In(port, kIir);
  }
  if (port.options & optIrqOnSlave) pc_.Out(kPic2Command, kEndOfInterrupt);
  pc_.Out(kPic1Command, kEndOfInterrupt);
  if (!port.is8250B) {
    // IER off and on again: whatever is still pending raises a new edge on the IRQ line.
    const std::uint8_t ier = In(port, kIer);
    Out(port, kIer, 0);
    Out(port, kIer, ier);
  }
}

void UartDriver::ReceiveSteps(UartPort& port, std::uint8_t iirBefore) {
  for (;;) {
    const std::uint8_t c = In(port, kRbr);
    bool flowChar = false;
    if (port.swFlowModes & kObeyXonXoff) {
      if (c == port.xoffChar) {
        port.xoffReceived = true;
        flowChar = true;
      } else if (c == port.xonChar) {
        port.xoffReceived = false;
        if (port.outputCount != 0) TransmitNext(port);
        flowChar = true;
      }
    }
    if (!flowChar) {
      const std::uint16_t count = port.inputCount;
      if ((port.swFlowModes & kSendXonXoff) && count >= port.swHighWater && !port.xoffSent) {
        port.xoffSent = true;
        WriteFlowChar(port, port.xoffChar);
      }
      if (port.hwRxLines != 0 && count >= port.hwHighWater && !port.hwRxHeld) {
        port.modemControl = static_cast<std::uint8_t>(port.modemControl ^ port.hwRxLines);
        port.hwRxHeld = true;
        Out(port, kMcr, port.modemControl);
      }
      if (count < port.inputSize) {
        const std::uint16_t write = port.inputWrite;
        port.inputBuffer[write] = c;
        port.inputWrite = Advance(write, port.inputSize);
        port.inputCount.fetch_add(1);
      } else {
        port.overflowCount.fetch_add(1);
        return;
      }
    }
    if ((iirBefore & kIirFifoOn) != kIirFifoOn) return;
    const std::uint8_t lsr = In(port, kLsr);
    port.lineStatus |= lsr;
    if ((lsr & kLsrDataReady) == 0) return;
  }
}

void UartDriver::PortReceiveChar(UartPort* port, std::uint8_t& ch) {
  status_ = PortOk;
  if (!port) return;
  if (port->inputCount == 0) {
    ch = 255;
    Report(*port, Reported(PortErrBufferEmpty));
    status_ = PortErrBufferEmpty;
    return;
  }
  const std::uint16_t read = port->inputRead;
  ch = port->inputBuffer[read];
  port->inputRead = Advance(read, port->inputSize);
  port->inputCount.fetch_sub(1);
  std::uint16_t code = PortOk;
  const std::uint8_t lsr = port->lineStatus;
  if (lsr & kLsrOverrun) {
    code = PortErrOverrun;
  } else if (lsr & kLsrParity) {
    code = PortErrParity;
  } else if (lsr & kLsrFraming) {
    code = PortErrFraming;
  }
  if (code != PortOk) {
    port->lineStatus &= static_cast<std::uint8_t>(~(kLsrOverrun | kLsrParity | kLsrFraming));
  } else if (port->overflowCount.exchange(0) > 0) {
    code = PortErrBufferFull;
  }
  if (code != PortOk) Report(*port, Reported(code));
  const std::uint16_t count = port->inputCount;
  if (port->hwRxLines != 0 && port->hwRxHeld && count < port->hwLowWater) {
    port->modemControl = static_cast<std::uint8_t>(port->modemControl ^ port->hwRxLines);
    Out(*port, kMcr, port->modemControl);
    port->hwRxHeld = false;
  }
  if (port->swFlowModes != 0 && port->xoffSent && count < port->swLowWater) {
    port->xoffSent = false;
    InterruptsOff off(pc_);
    WriteFlowChar(*port, port->xonChar);
  }
}

void UartDriver::PortPeekChar(UartPort* port, std::uint8_t& ch, std::uint16_t position) {
  status_ = PortOk;
  if (!port) return;
  if (position > port->inputSize) {
    Report(*port, Reported(PortErrBadRequest));
    return;
  }
  if (port->inputCount < position || position == 0) {
    ch = 255;
    Report(*port, Reported(PortErrBufferEmpty));
    status_ = PortErrBufferEmpty;
    return;
  }
  const std::uint32_t at =
      (static_cast<std::uint32_t>(port->inputRead) + position - 1) % port->inputSize;
  ch = port->inputBuffer[at];
}

void UartDriver::PortSendChar(UartPort* port, std::uint8_t ch) {
  status_ = PortOk;
  if (!port) return;
  if (port->outputCount < port->outputSize) {
    InterruptsOff off(pc_);
    const std::uint16_t write = port->outputWrite;
    port->outputBuffer[write] = ch;
    port->outputCount.fetch_add(1);
    port->outputWrite = Advance(write, port->outputSize);
    PortStartTransmit(port);
  } else {
    Report(*port, Reported(PortErrBufferFull));
  }
}

void UartDriver::PortStartTransmit(UartPort* port) {
  if (!port) return;
  InterruptsOff off(pc_);
  if (port->txIdle && port->outputCount != 0) TransmitNext(*port);
}

bool UartDriver::PortCharReady(UartPort* port) {
  return port && port->inputCount > 0;
}

bool UartDriver::PortTransmitReady(UartPort* port) {
  return port && port->outputCount < port->outputSize;
}

void UartDriver::PortSendBreak(UartPort* port) {
  status_ = PortOk;
  if (!port) return;
  const std::uint8_t kept = In(*port, kLcr);
  InterruptsOff off(pc_);
  auto waitFor = [&](std::uint8_t bit) {
    for (int i = 0; i < kTxEmptyPolls; ++i)
      if (In(*port, kLsr) & bit) return;
  };
  waitFor(kLsrThre);
  Out(*port, kThr, 0);
  waitFor(kLsrThre);
  Out(*port, kLcr, static_cast<std::uint8_t>(kept | kLcrBreak));
  waitFor(kLsrTemt);
  Out(*port, kLcr, kept);
}

void UartDriver::PortSetHardwareFlow(UartPort* port, bool enable, std::uint16_t highWater,
                                     std::uint16_t lowWater, std::uint8_t lines) {
  status_ = PortOk;
  if (!port) return;
  if (!enable) {
    port->hwRxLines = 0;
    port->hwTxMask = 0;
    return;
  }
  if (lines == 0) {
    Report(*port, Reported(PortErrBadRequest));
    return;
  }
  if (highWater < kMinQueue || highWater > port->inputSize || lowWater < kMinQueue ||
      lowWater > highWater) {
    Report(*port, Reported(PortErrBadArgument));
    return;
  }
  std::uint8_t txMask = 0, txLevels = 0;
  if (lines & kSendOnDsr) {
    txMask |= kMsrDsr;
    if (!(lines & kDsrLow)) txLevels |= kMsrDsr;
  }
  if (lines & kSendOnCts) {
    txMask |= kMsrCts;
    if (!(lines & kCtsLow)) txLevels |= kMsrCts;
  }
  std::uint8_t rxLines = 0, rxLevels = 0;
  if (lines & kHoldWithDtr) {
    rxLines |= kMcrDtr;
    if (!(lines & kDtrReadyLow)) rxLevels |= kMcrDtr;
  }
  if (lines & kHoldWithRts) {
    rxLines |= kMcrRts;
    if (!(lines & kRtsReadyLow)) rxLevels |= kMcrRts;
  }
  port->hwHighWater = highWater;
  port->hwLowWater = lowWater;
  port->hwTxLevels = txLevels;
  port->hwRxLevels = rxLevels;
  port->hwTxMask = txMask;
  port->hwRxLines = rxLines;
}

std::uint8_t UartDriver::PortHardwareFlowState(UartPort* port) {
  status_ = PortOk;
  if (!port || (port->hwRxLines == 0 && port->hwTxMask == 0)) return 0;
  const bool rxHeld = port->hwRxHeld;
  const bool txHeld = port->txHeld == 1;
  if (rxHeld && txHeld) return 4;
  if (txHeld) return 2;
  if (rxHeld) return 3;
  return 1;
}

void UartDriver::PortSetSoftwareFlow(UartPort* port, bool enable, std::uint16_t highWater,
                                     std::uint16_t lowWater, std::uint8_t modes) {
  status_ = PortOk;
  if (!port) return;
  if (!enable) {
    port->swFlowModes = 0;
    return;
  }
  if ((modes & kSendXonXoff) && (highWater < kMinQueue || highWater > port->inputSize ||
                                 lowWater < kMinQueue || lowWater > highWater)) {
    Report(*port, Reported(PortErrBadArgument));
    return;
  }
  port->swHighWater = highWater;
  port->swLowWater = lowWater;
  port->xoffReceived = false;
  port->xoffSent = false;
  port->swFlowModes = modes;
}

std::uint8_t UartDriver::PortSoftwareFlowState(UartPort* port) {
  status_ = PortOk;
  if (!port || port->swFlowModes == 0) return 0;
  const bool sent = port->xoffSent, received = port->xoffReceived;
  if (sent && received) return 4;
  if (sent) return 3;
  if (received) return 2;
  return 1;
}

void UartDriver::PortSetFlowChars(UartPort* port, std::uint8_t xon, std::uint8_t xoff,
                                  bool resume) {
  status_ = PortOk;
  if (!port) return;
  if (resume && port->xoffReceived) {
    port->xoffReceived = false;
    if (port->outputCount != 0) {
      InterruptsOff off(pc_);
      TransmitNext(*port);
    }
  }
  if (xon != xoff) {
    port->xonChar = xon;
    port->xoffChar = xoff;
  }
}

void UartDriver::PortBufferCounts(UartPort* port, std::uint16_t& inputFree,
                                  std::uint16_t& outputFree, std::uint16_t& inputUsed,
                                  std::uint16_t& outputUsed) {
  status_ = PortOk;
  if (!port) return;
  inputUsed = port->inputCount;
  outputUsed = port->outputCount;
  inputFree = static_cast<std::uint16_t>(port->inputSize - inputUsed);
  outputFree = static_cast<std::uint16_t>(port->outputSize - outputUsed);
}

void UartDriver::PortFlushBuffers(UartPort* port, bool input, bool output) {
  status_ = PortOk;
  if (!port) return;
  if (input) {
    {
      InterruptsOff off(pc_);
      port->inputRead = port->inputWrite.load();
      port->inputCount = 0;
    }
    if (port->hwRxHeld) {
      port->hwRxHeld = false;
      const std::uint8_t mcr = port->modemControl;
      const std::uint8_t lines = port->hwRxLines, levels = port->hwRxLevels;
      const bool dtr = (lines & kMcrDtr) ? (levels & kMcrDtr) != 0 : (mcr & kMcrDtr) != 0;
      const bool rts = (lines & kMcrRts) ? (levels & kMcrRts) != 0 : (mcr & kMcrRts) != 0;
      PortSetModemControl(port, dtr, rts);
    }
    if (port->swFlowModes != 0 && port->xoffSent) {
      port->xoffSent = false;
      PortSendChar(port, port->xonChar);
    }
  }
  if (output) {
    InterruptsOff off(pc_);
    port->outputRead = port->outputWrite.load();
    port->outputCount = 0;
  }
}

}  // namespace uart
