// The driver's flow control: XON/XOFF in both directions, and holding the remote with DTR or
// RTS while sending only when DSR or CTS are at their levels. The handler and the queues
// (uart_driver_queues.cpp) act on what these operations set.
#include "comm/uart/uart_driver.h"

namespace comm_uart {

using namespace uart;  // the chip's registers, by their names

namespace {

// The thresholds both kinds of flow control take: each at least the smallest queue, the high
// one within the input queue, the low one not above the high one.
bool WaterMarksFit(const UartPort& port, std::uint16_t highWater, std::uint16_t lowWater) {
  return highWater >= kMinQueue && highWater <= port.input.Capacity() && lowWater >= kMinQueue &&
         lowWater <= highWater;
}

// What the flow state operations answer for a flow control that is on: whether our sending is
// held (by the remote), whether the remote is held (by us), both or neither.
std::uint8_t HeldState(bool sendHeld, bool remoteHeld) {
  if (sendHeld && remoteHeld) return kFlowBothHeld;
  if (sendHeld) return kFlowSendHeld;
  if (remoteHeld) return kFlowRemoteHeld;
  return kFlowOn;
}

}  // namespace

void UartDriver::PortSetHardwareFlow(UartPort* port, FlowControl flow, std::uint16_t highWater,
                                     std::uint16_t lowWater, std::uint8_t lines) {
  status_ = PortOk;
  if (!port) return;
  if (flow == FlowControl::Off) {
    // A hold in force is not released.
    port->hwRxLines = 0;
    port->hwTxMask = 0;
    return;
  }
  if (lines == 0) {
    Report(*port, Reported(PortErrBadRequest));
    return;
  }
  if (!WaterMarksFit(*port, highWater, lowWater)) {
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
  if (!port || (port->hwRxLines == 0 && port->hwTxMask == 0)) return kFlowOff;
  return HeldState(port->txHeld == TxHeld::ModemLines, port->hwRxHeld);
}

void UartDriver::PortSetSoftwareFlow(UartPort* port, FlowControl flow, std::uint16_t highWater,
                                     std::uint16_t lowWater, std::uint8_t modes) {
  status_ = PortOk;
  if (!port) return;
  if (flow == FlowControl::Off) {
    port->swFlowModes = 0;
    return;
  }
  // Without sending XON/XOFF the thresholds are taken without a range test.
  if ((modes & kSendXonXoff) && !WaterMarksFit(*port, highWater, lowWater)) {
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
  if (!port || port->swFlowModes == 0) return kFlowOff;
  // An XOFF received holds our sending; one sent holds the remote.
  return HeldState(port->xoffReceived, port->xoffSent);
}

void UartDriver::PortSetFlowChars(UartPort* port, std::uint8_t xon, std::uint8_t xoff,
                                  Resume resume) {
  status_ = PortOk;
  if (!port) return;
  if (resume == Resume::Yes && port->xoffReceived) {
    port->xoffReceived = false;
    if (!port->output.Empty()) {
      InterruptsOff off(pc_);
      TransmitNext(*port);
    }
  }
  if (xon != xoff) {
    port->xonChar = xon;
    port->xoffChar = xoff;
  }
}

}  // namespace comm_uart
