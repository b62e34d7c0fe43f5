#pragma once
// UartLink: the back end of the program that drives an 8250-family UART itself. The link
// operations are built on the UART driver (comm/uart/uart_driver.h): opening, the buffer counts,
// modem control, the modem status and the drain's error report go through the driver's
// operation table; setting the hardware and the line, closing, sending and receiving call the
// driver's routines directly. Until InstallDriver has installed the UART operations, a table
// call reports PortErrNotSupported (8905) and does nothing, so a remote call then ends at
// start-up with "Failed to open port: 8905".
#include <cstdint>
#include <functional>
#include <memory>

#include "comm/link.h"
#include "comm/uart/pc_access.h"
#include "comm/uart/uart_driver.h"
#include "platform/core/stall_watch.h"

class Clock;
class Halt;
class PcHardware;

class UartLink final : public Link {
 public:
  // The driver's table defaults are installed and its exit hook chained into `halt`'s exit
  // procedures; the UART operations come with InstallDriver.
  // `stallTicks`: a caller whose output has waited this long with no byte taken from the queue
  // is hung up (JOINDOOR_STALL_SECS; 0 never).
  UartLink(PcAccess& pc, Clock& clock, Halt& halt, std::int32_t stallTicks = 0);
  // On the program's machine: its PC hardware (a PC with nothing on the bus without it), the
  // system BIOS, the clock, the exit procedures and the stall limit.
  explicit UartLink(const LinkServices& services);

  void InstallDriver() { driver_.InstallUart(); }
  comm_uart::UartDriver& Driver() { return driver_; }

  std::string_view BuildName() const override { return "UART"; }
  LinkStartResult StartCall(const LinkStart& start) override;
  void EndCall(const LinkShutdown& steps) override;
  void SendRemoteChar(std::uint8_t c, std::uint8_t remoteOutput) override;
  // Each character's steps in turn (room check, queueing, transmitter start), with no virtual
  // call between them.
  void SendRemoteText(std::string_view text, std::uint8_t remoteOutput) override;
  bool PortCharReady() override;
  std::uint8_t PortReceiveChar() override;
  int ReceiveWithin(std::int32_t ticks) override;
  bool PortCarrier() override;
  bool AbortKeyPersists() const override { return false; }

  // The link operations the kit drives at start-up and shut-down.
  void PortSetHardware(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                       std::uint8_t vector);
  void PortOpen(std::uint8_t index, std::uint16_t inSize, std::uint16_t outSize);
  // Speed in bits per second; parity code 0..4 (none, odd, even, mark, space).
  void PortSetLine(std::int32_t speed, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits);
  // Clears the port's option bits in `mask`, except the one that cannot be cleared.
  void PortClearOptions(std::uint16_t mask);
  void PortSetDtr(bool on);
  void PortSetRts(bool on);
  void PortClose();
  void PortDrainOutput(std::uint16_t ticks);
  std::uint16_t PortOutputFree();
  void PortSendChar(std::uint8_t c);
  // The cached modem status, read through the driver's table; the bits outside `keep` are
  // cleared in the cache afterwards.
  std::uint8_t PortModemStatus(std::uint8_t keep);

  // The open port, or nullptr.
  comm_uart::UartPort* Port = nullptr;
  bool IsOpen() const { return Port != nullptr; }

  // Queue sizes of the two opens at start-up, and the close options cleared after each.
  static constexpr std::uint16_t kFirstInputQueue = 2148, kFirstOutputQueue = 4096;
  static constexpr std::uint16_t kCallQueue = 1000;
  // The call's receive flow control (RTS): the caller is held when a byte arrives with this
  // many in the input queue (room is left for what the UART's FIFO still holds), and let go
  // when a read leaves fewer than the second.
  static constexpr std::uint16_t kHoldCallerAt = kCallQueue * 3 / 4;
  static constexpr std::uint16_t kLetCallerGoBelow = kCallQueue / 4;
  static constexpr std::uint16_t kCloseOptions =
      comm_uart::optRestoreOnClose | comm_uart::optDropLinesOnClose;
  // How long a full output queue is drained before a character is sent anyway, in ticks.
  static constexpr std::uint16_t kDrainTicks = 100;

 private:
  UartLink(std::unique_ptr<PcAccess> owned, Clock& clock, Halt& halt, std::int32_t stallTicks);
  // Answers the port's line before the driver opens it (LinkServices::answerLine); none in tests.
  std::function<void(int port)> answer_line_;
  // The machine's PC hardware, which tells where each wired port's UART sits; none in tests.
  const PcHardware* hardware_ = nullptr;
  // While the output queue waits for the transmitter: a caller who has taken nothing for the
  // stall limit is hung up (DTR dropped) and what waits for them is dropped.
  bool Stalled();
  std::unique_ptr<PcAccess> owned_pc_;  // before pc_, which may refer to it
  PcAccess& pc_;
  Clock& clock_;
  comm_uart::UartDriver driver_;
  // The transmitter's count of bytes taken, watched while the output queue waits to move on.
  StallWatch stall_;
};
