// The driver's control operations: detection, opening and closing, line and modem control,
// activation of the interrupts, saving and restoring the UART, and error reports.
#include <new>

#include "comm/uart/uart_driver.h"

namespace comm_uart {

using namespace uart;  // the chip's registers, by their names

namespace {

// Programs the UART through its registers and keeps copies of what it wrote there, since the
// interrupt handler and the flow control work from the same port object. Opening checks the chip,
// saves its state, registers the port, then quiets the line before hooking the vector; closing
// runs the other way and frees the port last. HardwareTable supplies base, IRQ and vector by port
// index, and detection decides whether FIFO registers are touched. The port operations here set
// status_ afresh, so a caller must read it before making another call.
constexpr std::uint8_t kParityBits[] = {0x00, 0x08, 0x18, 0x28, 0x38};
// LCR bits 5-3 back to a parity code: 1 odd, 3 even, 5 mark, 7 space, the rest none.
constexpr std::uint8_t kParityOf[8] = {0, 1, 0, 2, 0, 3, 0, 4};

// A port with both of its queues, or nullptr when memory runs out.
std::unique_ptr<UartPort> AllocatePort(std::uint16_t inputSize, std::uint16_t outputSize) {
  try {
    auto port = std::make_unique<UartPort>();
    port->input.Allocate(inputSize);
    port->output.Allocate(outputSize);
    return port;
  } catch (const std::bad_alloc&) {
    return nullptr;  // what was allocated goes with the exception
  }
}

}  // namespace

// ---- Detection ----------------------------------------------------------------------------

bool UartDriver::IsPs2Machine() {
  // Model bytes 0xFD to 0xFF are settled here without asking the BIOS for its table. Below that
  // the submodel can matter: 0xFC with submodel 4 counts as a PS/2, 0xFC with submodel 1 does not.
  if (pc_.ModelByte() > 0xFC) return false;
  const SystemConfiguration config = pc_.SystemConfig();
  // Carry set or a null ES:BX means there is no table to read, so this test must precede the
  // indexing below.
  if (config.carry || (config.es == 0 && config.bx == 0)) return false;
  const std::uint8_t model = config.table[2];
  const std::uint8_t submodel = config.table[3];
  if (submodel & 0x80) return false;
  if (model < 0xFC) return true;
  return model == 0xFC && submodel > 3;
}

// An address with no chip usually reads 0xFF, which already fails the first mask. The last test
// catches a location that does not hold a written zero; IER gets its former value back whichever
// way that test ends.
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

DetectedUart UartDriver::UartDetect(std::uint16_t base, Presence presence) {
  if (presence == Presence::Check && !PresenceTests(base)) return DetectedUart::None;
  // The 8250B has no scratch register, so a written value does not read back. Where it does, the
  // former contents are put back before the FIFO is probed.
  const std::uint8_t scratch = pc_.In(base + kScr);
  pc_.Out(base + kScr, kScratchTestValue);
  if (pc_.In(base + kScr) != kScratchTestValue) return DetectedUart::U8250B;
  pc_.Out(base + kScr, scratch);
  const std::uint8_t before = pc_.In(base + kIir);
  pc_.Out(base + kFcr, kFifoTestValue);
  const std::uint8_t after = pc_.In(base + kIir);
  // A FIFO that was off before the probe is switched off again. One that was already on stays on,
  // which is why PortSaveUart can still read its state from IIR after calling this.
  if ((before & kIirFifoOn) != kIirFifoOn) {
    pc_.Out(base + kFcr, kFifoEnableFirst);
    pc_.Out(base + kFcr, kFifoOff);
  }
  switch (after & kIirFifoOn) {
    case 0x00:
      return DetectedUart::U16450;
    case kIirFifoBroken:
      return DetectedUart::U16550;
    case kIirFifoOn:
      return DetectedUart::U16550A;
    default:
      // Bits 7-6 reading 01 is no known chip; it counts as one without a FIFO.
      return DetectedUart::U16450;
  }
}

// The trigger is rounded down to a level the chip offers: 10 gives 8, 5 gives 4, 0 gives 1, and 14
// or more gives 14. With Fifo::Off it is ignored.
void UartDriver::UartSetFifo(std::uint16_t base, Fifo fifo, std::uint8_t trigger) {
  // The chip accepts the other FCR bits only while the enable bit is set, so enabling comes first,
  // even on the way to off.
  pc_.Out(base + kFcr, kFifoEnableFirst);
  if (fifo == Fifo::Off) {
    pc_.Out(base + kFcr, kFifoOff);
    return;
  }
  std::uint8_t code = kFcrTrigger14;
  if (trigger < 4) {
    code = kFcrTrigger1;
  } else if (trigger < 8) {
    code = kFcrTrigger4;
  } else if (trigger < 14) {
    code = kFcrTrigger8;
  }
  pc_.Out(base + kFcr, code);
}

// ---- Opening and closing ------------------------------------------------------------------

void UartDriver::PortSetHardware(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                                 std::uint8_t vector) {
  status_ = PortOk;
  // An index outside the table is ignored and status_ stays PortOk. A zero argument keeps the
  // present value, so one field can be changed alone.
  if (index >= HardwareTable.size()) return;
  if (base) HardwareTable[index].base = base;
  if (irq) HardwareTable[index].irq = irq;
  if (vector) HardwareTable[index].vector = vector;
}

UartPort* UartDriver::PortOpen(std::uint8_t index, std::uint16_t inputSize,
                               std::uint16_t outputSize) {
  status_ = PortOk;
  if (inputSize < kMinQueue || inputSize > kMaxQueue || outputSize < kMinQueue ||
      outputSize > kMaxQueue) {
    // These early failures set status_ directly instead of going through Report, because no port
    // exists yet whose error procedure could be called.
    status_ = PortErrBadArgument;
    return nullptr;
  }
  if (index >= HardwareTable.size()) {
    status_ = PortErrNoUart;
    return nullptr;
  }
  // Until the registry takes it, the port is this routine's: every failure below frees it.
  std::unique_ptr<UartPort> p = AllocatePort(inputSize, outputSize);
  if (!p) {
    status_ = PortErrNoMemory;
    return nullptr;
  }
  // The rows for these two indexes are written anew at each open, so values given earlier through
  // PortSetHardware do not last. Mode 0 takes the PS/2 addresses, mode 2 asks the machine, and
  // other modes take the AT ones.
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
    return nullptr;
  }
  // Saved before the open changes line, interrupt or vector settings, so that closing can bring
  // back what was found.
  PortSaveUart(p.get(), p->savedState);
  // The plain pointer is taken now because Register may empty p; from then on the registry owns
  // the port.
  UartPort* port = p.get();
  if (!Register(p)) {
    status_ = PortErrNoSlot;
    return nullptr;
  }

  port->options = kDefaultOptions;
  // The lambda holds this driver's address, so it must not be called once the driver is gone.
  port->closeProc = [this](UartPort* q) { PortClose(q); };
  port->is8250B = UartDetect(port->baseAddress, Presence::Assume) == DetectedUart::U8250B;
  std::int32_t speed = 0;
  std::uint8_t parity = 0, dataBits = 0, stopBits = 0;
  PortGetLine(port, speed, parity, dataBits, stopBits, LineSource::Uart);
  port->lineControl = 0;
  bool dtr = false, rts = false;
  // Loads modemControl from the chip. PortDeactivate clears OUT2 in that copy and writes it back,
  // and it needs irq for the mask bit, so both must be set before it runs.
  PortGetModemControl(port, dtr, rts);
  port->irq = HardwareTable[index].irq;
  // Silences the UART and masks its IRQ first, so that PortActivate starts from a quiet line when
  // it installs the vector.
  PortDeactivate(port, RestoreVector::No);
  PortActivate(port, InstallVector::Yes);
  return port;
}

UartPort* UartDriver::PortOpenWithLine(std::uint8_t index, std::int32_t speed, std::uint8_t parity,
                                       std::uint8_t dataBits, std::uint8_t stopBits,
                                       std::uint16_t inputSize, std::uint16_t outputSize,
                                       std::uint16_t options) {
  UartPort* port = PortOpen(index, inputSize, outputSize);
  if (status_ != PortOk) return nullptr;
  PortSetLine(port, speed, parity, dataBits, stopBits);
  if (const std::uint16_t failed = status_; failed != PortOk) {
    // PortOpen has already pointed the vector at this port's own entry, so the old vector must
    // return before Unregister frees the port.
    PortDeactivate(port, RestoreVector::Yes);
    status_ = failed;  // the undoing reports nothing of its own
    Unregister(*port);
    return nullptr;
  }
  // PortActivate derived optIrqOnSlave from the IRQ number, and the caller's options must not
  // erase it: without it the handler would send no end of interrupt to the second controller.
  port->options = static_cast<std::uint16_t>(options | (port->options & optIrqOnSlave));
  if (port->options & optRaiseLinesOnOpen) {
    port->modemControl = static_cast<std::uint8_t>(port->modemControl | kMcrDtr | kMcrRts);
    PortSetModemControl(port, true, true);
  } else {
    PortSetModemControl(port, false, false);
  }
  return port;
}

void UartDriver::PortClose(UartPort* port) {
  status_ = PortOk;
  if (!port) return;
  // The vector is left alone here because both branches below put it back.
  PortDeactivate(port, RestoreVector::No);
  // A remote held by hardware flow control is let go: nothing would ever release it after the
  // close.
  if (port->hwRxHeld) {
    // The handler held the remote by flipping these lines, so flipping them again releases it.
    // With DTR, RTS and OUT2 on, 0x0B, a hold by RTS gives 0x09; PortDeactivate makes that 0x01,
    // and this makes it 0x03.
    port->modemControl = static_cast<std::uint8_t>(port->modemControl ^ port->hwRxLines);
    port->hwRxHeld = false;
    Out(*port, kMcr, port->modemControl);
  }
  if (port->options & optRestoreOnClose) {
    PortRestoreUart(port, port->savedState);
  } else {
    pc_.SetVector(port->vector, port->savedState.vector);
    port->modemControl = static_cast<std::uint8_t>(port->modemControl & ~kMcrOut2);
    Out(*port, kMcr, port->modemControl);
  }
  // Comes after the restore so that the dropped lines win over a restored MCR.
  if (port->options & optDropLinesOnClose) Out(*port, kMcr, 0);
  ReadAndDiscard(*port);
  Unregister(*port);  // last: the port goes with its slot
}

// The reads matter for their side effects: LSR clears the error bits, MSR the change bits, RBR
// takes a waiting byte, and IIR clears a pending transmit-empty cause.
void UartDriver::ReadAndDiscard(const UartPort& port) {
  (void)In(port, kLsr);
  (void)In(port, kMsr);
  (void)In(port, kRbr);
  (void)In(port, kIir);
}

// Clears the same causes as ReadAndDiscard but keeps both status bytes. They replace the stored
// ones, whereas the handler merges new line errors into them.
void UartDriver::TakeLineAndModemStatus(UartPort& port) {
  port.lineStatus = In(port, kLsr);
  port.modemStatus = In(port, kMsr);
  (void)In(port, kRbr);
  (void)In(port, kIir);
}

// ---- Line and modem control ---------------------------------------------------------------

void UartDriver::PortSetLine(UartPort* port, std::int32_t speed, std::uint8_t parity,
                             std::uint8_t dataBits, std::uint8_t stopBits) {
  status_ = PortOk;
  if (!port) return;
  // A speed of 0 leaves the divisor and the stored speed alone and changes only the line format.
  if (speed != 0) {
    if (speed < kMinSpeed || speed > kMaxSpeed) {
      Report(*port, Reported(PortErrBadSpeed));
      return;
    }
    const auto divisor = static_cast<std::uint16_t>(kDivisorNumerator / speed);
    {
      // While DLAB is set, offsets 0 and 1 reach the divisor latch instead of the data and IER
      // registers. A handler running in between would read a divisor byte as received data.
      InterruptsOff off(pc_);
      Out(*port, kLcr, kLcrDlab);
      Out(*port, kDll, static_cast<std::uint8_t>(divisor & 0xFF));
      Out(*port, kDlm, static_cast<std::uint8_t>(divisor >> 8));
      Out(*port, kLcr, port->lineControl);
    }
    port->speed = speed;
  }
  // Even parity, code 2, with 8 data bits and one stop bit gives 0x18 | 0x03 = 0x1B. A parity code
  // above 4 means none, and a data size outside 5 to 8 is coded as 8.
  const std::uint8_t parityBits = parity < 5 ? kParityBits[parity] : 0;
  const std::uint8_t dataCode = dataBits >= 5 && dataBits <= 8 ? dataBits - 5 : 3;
  const std::uint8_t stopCode = stopBits == 2 ? kLcrTwoStop : 0;
  port->lineControl = static_cast<std::uint8_t>(parityBits | dataCode | stopCode);
  Out(*port, kLcr, port->lineControl);
  port->parity = parity;
  port->dataBits = dataBits;
  port->stopBits = stopBits;
  if (speed != 0) TakeLineAndModemStatus(*port);
}

void UartDriver::PortGetLine(UartPort* port, std::int32_t& speed, std::uint8_t& parity,
                             std::uint8_t& dataBits, std::uint8_t& stopBits, LineSource source) {
  status_ = PortOk;
  if (!port) return;
  if (source == LineSource::Uart) {
    std::uint8_t lcr = 0, dll = 0, dlm = 0;
    {
      InterruptsOff off(pc_);
      // Lets the character being sent finish before LCR changes under it. The polls are counted,
      // so a transmitter that never empties delays this but cannot hang it.
      for (int i = 0; i < kTxEmptyPolls; ++i)
        if (In(*port, kLsr) & kLsrTemt) break;
      lcr = In(*port, kLcr);
      Out(*port, kLcr, kLcrDlab);
      dll = In(*port, kDll);
      dlm = In(*port, kDlm);
      Out(*port, kLcr, lcr);
    }
    // A high byte of 1 and a low byte of 0x80 make 384. A divisor of zero is kept out of the
    // division below.
    const int divisor = dlm * 256 + dll;
    port->speed = divisor == 0 ? kDivisorNumerator : kDivisorNumerator / divisor;
    port->dataBits = static_cast<std::uint8_t>((lcr & 3) + 5);
    port->stopBits = (lcr & kLcrTwoStop) ? 2 : 1;
    // Undoes the coding in PortSetLine: for an LCR of 0x1B, bits 5-3 are 3, which maps to code 2,
    // even.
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
  // Built from nothing rather than from the old value, so other MCR bits are cleared. OUT2 is
  // always included because on a PC it connects the UART's interrupt output to the IRQ line.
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

// ---- Activation ---------------------------------------------------------------------------

void UartDriver::PortActivate(UartPort* port, InstallVector install) {
  status_ = PortOk;
  if (!port) return;
  InterruptsOff off(pc_);
  port->interruptEnable = kIerIdle;
  Out(*port, kIer, 0);
  Out(*port, kIer, kIerIdle);
  TakeLineAndModemStatus(*port);
  // Read again from the table, so a changed IRQ takes effect at the next activation.
  // PortDeactivate uses the stored copy and so masks the line that was really activated.
  port->irq = HardwareTable[port->portIndex].irq;
  const bool secondary = port->irq >= 8;
  const std::uint16_t maskPort = secondary ? kPic2Mask : kPic1Mask;
  // Each controller has eight lines: IRQ 4 is bit 0x10 on the first, IRQ 11 is bit 0x08 on the
  // second.
  const auto bit = static_cast<std::uint8_t>(1u << (port->irq & 7));
  pc_.Out(maskPort, static_cast<std::uint8_t>(pc_.In(maskPort) | bit));
  if (secondary) {
    port->options = static_cast<std::uint16_t>(port->options | optIrqOnSlave);
  } else {
    port->options = static_cast<std::uint16_t>(port->options & ~optIrqOnSlave);
  }
  // Installed while the IRQ is still masked, so the line is opened only when its vector is in
  // place.
  if (install == InstallVector::Yes) pc_.SetVector(port->vector, EntryVector(port->interruptEntry));
  pc_.Out(maskPort, static_cast<std::uint8_t>(pc_.In(maskPort) & ~bit));
  // Requests from the second controller reach the processor through the cascade line of the first,
  // which must therefore be open as well.
  if (secondary) {
    constexpr std::uint8_t kCascade = 1u << kCascadeIrq;
    pc_.Out(kPic1Mask, static_cast<std::uint8_t>(pc_.In(kPic1Mask) & ~kCascade));
  }
  port->modemControl = static_cast<std::uint8_t>(In(*port, kMcr) | kMcrOut2);
  Out(*port, kMcr, port->modemControl);
  // PortStartTransmit sends only when txIdle is set. Without this the first queued byte would wait
  // for a transmit interrupt that nothing had started.
  port->txIdle = true;
  port->txBusy = false;
}

void UartDriver::PortDeactivate(UartPort* port, RestoreVector restore) {
  status_ = PortOk;
  if (!port) return;
  // Keeps the handler out while OUT2, IER and the mask change, since it writes some of the same
  // registers and modemControl.
  InterruptsOff off(pc_);
  port->modemControl = static_cast<std::uint8_t>(port->modemControl & ~kMcrOut2);
  Out(*port, kMcr, port->modemControl);
  Out(*port, kIer, 0);
  ReadAndDiscard(*port);
  // Only the port's own line is masked. The cascade stays open, as other devices on the second
  // controller depend on it.
  const std::uint16_t maskPort = port->irq >= 8 ? kPic2Mask : kPic1Mask;
  const auto bit = static_cast<std::uint8_t>(1u << (port->irq & 7));
  pc_.Out(maskPort, static_cast<std::uint8_t>(pc_.In(maskPort) | bit));
  if (restore == RestoreVector::Yes) pc_.SetVector(port->vector, port->savedState.vector);
}

// ---- Saving and restoring the UART --------------------------------------------------------

void UartDriver::PortSaveUart(UartPort* port, UartSavedState& state) {
  status_ = PortOk;
  if (!port) return;
  const std::uint16_t base = port->baseAddress;
  state.ier = pc_.In(base + kIer);
  state.mcr = pc_.In(base + kMcr);
  state.lcr = pc_.In(base + kLcr);
  {
    InterruptsOff off(pc_);
    // The divisor can be read only with DLAB set; the saved LCR is written back at once so that
    // offsets 0 and 1 regain their normal meaning.
    pc_.Out(base + kLcr, static_cast<std::uint8_t>(state.lcr | kLcrDlab));
    state.dll = pc_.In(base + kDll);
    state.dlm = pc_.In(base + kDlm);
    pc_.Out(base + kLcr, state.lcr);
  }
  // On other chips state.fifo keeps the value it had. PortRestoreUart makes the same chip test
  // before using it.
  if (UartDetect(base, Presence::Assume) == DetectedUart::U16550A) state.fifo = pc_.In(base + kIir);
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
  // When called from PortClose, the IRQ is already masked at the controller, so enabling causes
  // here cannot reach a handler before the vector is back.
  pc_.Out(base + kIer, state.ier);
  pc_.Out(base + kMcr, state.mcr);
  {
    InterruptsOff off(pc_);
    pc_.Out(base + kLcr, static_cast<std::uint8_t>(state.lcr | kLcrDlab));
    pc_.Out(base + kDll, state.dll);
    pc_.Out(base + kDlm, state.dlm);
    pc_.Out(base + kLcr, state.lcr);
  }
  if (UartDetect(base, Presence::Assume) == DetectedUart::U16550A) {
    if ((state.fifo & kIirFifoOn) == kIirFifoOn) {
      // IIR tells whether the FIFO was on but not its trigger level, so it is switched on again
      // with a trigger of 8.
      UartSetFifo(base, Fifo::On, 8);
    } else {
      UartSetFifo(base, Fifo::Off, 0);
    }
  }
  for (const Hardware& h : HardwareTable)
    if (h.base == base) pc_.SetVector(h.vector, state.vector);
  TakeLineAndModemStatus(*port);
}

// ---- Error reports and status -------------------------------------------------------------

void UartDriver::PortReportError(UartPort* port, std::uint16_t code) {
  // Set before the callback, which can thus see it. The reduction below works on status_ rather
  // than on code, so it also applies to a value the callback left there.
  status_ = code;
  if (!port) return;
  if (port->errorProc) port->errorProc(port->errorData, code);
  if (port->plainCodes) status_ = static_cast<std::uint16_t>(status_ % PortReportedOffset);
}

void UartDriver::Report(UartPort& port, std::uint16_t code) {
  // An installed hook replaces PortReportError entirely: the port's error procedure and status_
  // are then up to the hook.
  if (Table.reportError) {
    Table.reportError(&port, code);
  } else {
    PortReportError(&port, code);
  }
}

std::uint8_t UartDriver::PortLineStatus(UartPort* port) {
  status_ = PortOk;
  if (!port) return 0;
  // Reads the chip itself, which clears its error bits, and overwrites the stored status with the
  // result.
  const std::uint8_t lsr = In(*port, kLsr);
  port->lineStatus = lsr;
  return lsr;
}

std::uint8_t UartDriver::PortGetModemStatus(UartPort* port) {
  status_ = PortOk;
  // Answers from the copy the handler maintains; reading MSR here would clear the change bits
  // before the handler saw them. A null port gives 0.
  return port ? port->modemStatus.load() : 0;
}

}  // namespace comm_uart
