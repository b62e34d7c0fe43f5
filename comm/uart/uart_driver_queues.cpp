// The driver's data path: the interrupt service, the transmitter, and the two ring queues as
// the program fills and empties them.
#include "comm/uart/uart_driver.h"

namespace comm_uart {

using namespace uart;  // the chip's registers, by their names

// ---- The interrupt service ----------------------------------------------------------------

void UartDriver::Interrupt(UartPort& port) {
  std::uint8_t iir = In(port, kIir);
  while ((iir & kIirNone) == 0) {
    switch (CauseOf(iir)) {
      case IirCause::ModemStatus:
        port.modemStatus =
            static_cast<std::uint8_t>(In(port, kMsr) | (port.modemStatus & kMsrKeptDeltas));
        if (!port.output.Empty()) TransmitNext(port);
        break;
      case IirCause::TransmitEmpty:
        port.txIdle = true;
        port.lineStatus = static_cast<std::uint8_t>(port.lineStatus | In(port, kLsr));
        if (const int flow = port.pendingFlowChar; flow >= 0) {
          // An XON or XOFF that found the holding register full goes first.
          port.pendingFlowChar = -1;
          Out(port, kThr, static_cast<std::uint8_t>(flow));
          port.txIdle = false;
          break;
        }
        if (!port.output.Empty() && port.txHeld == TxHeld::None) {
          TransmitNext(port);
        } else {
          Out(port, kIer, kIerIdle);
          port.txBusy = false;
        }
        break;
      case IirCause::ReceivedData:  // also the FIFO's character time-out
        ReceiveSteps(port, iir);
        break;
      case IirCause::LineStatus:
        port.lineStatus = static_cast<std::uint8_t>(port.lineStatus | In(port, kLsr));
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
        if (!port.output.Empty()) TransmitNext(port);
        flowChar = true;
      }
    }
    if (!flowChar) {
      // The count before c is stored: the remote is held when a byte arrives while the queue
      // already holds high-water bytes.
      const std::uint16_t count = port.input.Count();
      if ((port.swFlowModes & kSendXonXoff) && count >= port.swHighWater && !port.xoffSent) {
        port.xoffSent = true;
        WriteFlowChar(port, port.xoffChar);
      }
      if (port.hwRxLines != 0 && count >= port.hwHighWater && !port.hwRxHeld) {
        port.modemControl = static_cast<std::uint8_t>(port.modemControl ^ port.hwRxLines);
        port.hwRxHeld = true;
        Out(port, kMcr, port.modemControl);
      }
      if (count < port.input.Capacity()) {
        port.input.Push(c);
      } else {
        port.overflowCount.Add();
        return;
      }
    }
    if ((iirBefore & kIirFifoOn) != kIirFifoOn) return;
    const std::uint8_t lsr = In(port, kLsr);
    port.lineStatus = static_cast<std::uint8_t>(port.lineStatus | lsr);
    if ((lsr & kLsrDataReady) == 0) return;
  }
}

// ---- The transmitter ----------------------------------------------------------------------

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

// Always with interrupts off (the handler's, or the caller's), so a queued byte is never taken
// twice.
void UartDriver::TransmitNext(UartPort& port) {
  if (((port.modemStatus ^ port.hwTxLevels) & port.hwTxMask) != 0) {
    port.txHeld = TxHeld::ModemLines;
    return;
  }
  if (port.swFlowModes & kObeyXonXoff) {
    port.txHeld = TxHeld::Xoff;
    if (port.xoffReceived) return;
  }
  Out(port, kIer, kIerSending);
  port.txBusy = true;
  // A holding register the line has not emptied yet keeps the byte queued; the transmit
  // interrupt that comes when it empties sends it.
  if (!WriteUartByte(port, port.output.Front())) {
    port.txHeld = TxHeld::None;  // not held by the flow control: only waiting for the chip
    return;
  }
  port.txHeld = TxHeld::None;
  port.output.Pop();
  port.bytesSent = port.bytesSent + 1;
}

// ---- The queues, from the program's side --------------------------------------------------

void UartDriver::PortReceiveChar(UartPort* port, std::uint8_t& ch) {
  status_ = PortOk;
  if (!port) return;
  if (port->input.Empty()) {
    ch = 255;
    Report(*port, Reported(PortErrBufferEmpty));
    status_ = PortErrBufferEmpty;
    return;
  }
  ch = port->input.Pop();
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
    // The handler gathers into the same byte: the bits are cleared with interrupts off, so
    // that none it gathers meanwhile is lost.
    InterruptsOff off(pc_);
    port->lineStatus =
        static_cast<std::uint8_t>(port->lineStatus & ~(kLsrOverrun | kLsrParity | kLsrFraming));
  } else if (port->overflowCount.TakeAll() > 0) {
    code = PortErrBufferFull;
  }
  if (code != PortOk) Report(*port, Reported(code));
  const std::uint16_t count = port->input.Count();
  if (port->hwRxLines != 0 && port->hwRxHeld && count < port->hwLowWater) {
    // With interrupts off until the hold is noted as released: the caller sends again as soon
    // as the lines go back, and a handler that ran before the note would never hold them
    // again, letting the queue overflow.
    InterruptsOff off(pc_);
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
  if (position > port->input.Capacity()) {
    Report(*port, Reported(PortErrBadRequest));
    return;
  }
  if (port->input.Count() < position || position == 0) {
    ch = 255;
    Report(*port, Reported(PortErrBufferEmpty));
    status_ = PortErrBufferEmpty;
    return;
  }
  ch = port->input.At(static_cast<std::uint16_t>(position - 1));
}

void UartDriver::PortSendChar(UartPort* port, std::uint8_t ch) {
  status_ = PortOk;
  if (!port) return;
  if (!port->output.Full()) {
    InterruptsOff off(pc_);
    port->output.Push(ch);
    PortStartTransmit(port);
  } else {
    Report(*port, Reported(PortErrBufferFull));
  }
}

void UartDriver::PortStartTransmit(UartPort* port) {
  if (!port) return;
  InterruptsOff off(pc_);
  if (port->txIdle && !port->output.Empty()) TransmitNext(*port);
}

bool UartDriver::PortCharReady(UartPort* port) {
  return port && !port->input.Empty();
}

bool UartDriver::PortTransmitReady(UartPort* port) {
  return port && !port->output.Full();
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

void UartDriver::PortBufferCounts(UartPort* port, std::uint16_t& inputFree,
                                  std::uint16_t& outputFree, std::uint16_t& inputUsed,
                                  std::uint16_t& outputUsed) {
  status_ = PortOk;
  if (!port) return;
  inputUsed = port->input.Count();
  outputUsed = port->output.Count();
  inputFree = static_cast<std::uint16_t>(port->input.Capacity() - inputUsed);
  outputFree = static_cast<std::uint16_t>(port->output.Capacity() - outputUsed);
}

void UartDriver::PortFlushBuffers(UartPort* port, Queues queues) {
  status_ = PortOk;
  if (!port) return;
  if (Has(queues, Queues::Input)) {
    {
      InterruptsOff off(pc_);
      port->input.Clear();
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
  if (Has(queues, Queues::Output)) {
    InterruptsOff off(pc_);
    port->output.Clear();
  }
}

}  // namespace comm_uart
