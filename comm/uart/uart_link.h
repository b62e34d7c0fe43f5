#pragma once
// UartLink: the back end of the program that drives an 8250-family UART itself. The link
// operations reach the driver through its table of operation slots; each slot starts with a
// default that reports the operation as not supported (PortErrNotSupported) until the driver
// installs its own. The interrupt-driven driver itself is not in this tree yet, so in remote mode
// the port open reports 8905 and start-up ends with "Failed to open port: 8905"; local mode makes
// no link operation and runs fully.
#include <array>
#include <cstdint>
#include <functional>

#include "comm/link.h"

class Machine;

class UartLink final : public Link {
 public:
  explicit UartLink(Machine& machine);

  std::string_view BuildName() const override { return "UART"; }
  LinkStartResult StartCall(const LinkStart& start) override;
  void EndCall(const LinkShutdown& steps) override;
  void SendRemoteChar(std::uint8_t c, std::uint8_t remoteOutput) override;
  bool PortCharReady() override { return false; }
  std::uint8_t PortReceiveChar() override;
  int ReceiveWithin(std::int32_t ticks) override;
  bool PortCarrier() override;
  bool AbortKeyPersists() const override { return false; }

  // The operations the kit drives at start-up and shut-down.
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
  bool IsOpen() const { return open_; }

  // The port's option bits, by value (copied from the default at each open), and the line it
  // was set to. The values 1, 2 and 4 are set in the default and have no effect here.
  static constexpr std::uint16_t optRestoreOnClose = 16;    // closing restores the saved UART
  static constexpr std::uint16_t optDropLinesOnClose = 32;  // closing writes 0 to MCR
  static constexpr std::uint16_t optRaiseLinesOnOpen = 64;
  static constexpr std::uint16_t optIrqOnSlave = 4096;  // IRQ 8..15: acknowledge both controllers
  static constexpr std::uint16_t kInertOptions = 1 | 2 | 4;
  static constexpr std::uint16_t kDefaultOptions =
      kInertOptions | optRestoreOnClose | optDropLinesOnClose | optRaiseLinesOnOpen;
  static_assert(kDefaultOptions == 119);
  // PortClearOptions never clears it.
  static constexpr std::uint16_t kProtectedOption = optIrqOnSlave;
  std::uint16_t Options() const { return options_; }
  struct LineSettings {
    std::int32_t speed = 0;
    std::uint8_t parity = 0, dataBits = 0, stopBits = 0;
  };
  const LineSettings& Line() const { return line_; }

  // Port table: base address, IRQ and vector for each index, as the PC has them.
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

  // Operation slots. A slot holding its default sets PortErrNotSupported and does nothing.
  struct Operations {
    std::function<bool(std::uint8_t, std::uint16_t, std::uint16_t)> open;
    std::function<std::uint16_t()> outputFree;
    // Writes DTR and RTS (OUT2 always on).
    std::function<void(bool dtr, bool rts)> modemControl;
  };
  Operations Table;

 private:
  Machine& machine_;
  bool open_ = false;
  std::uint16_t options_ = kDefaultOptions;
  bool dtr_ = false, rts_ = false;  // the modem-control shadow
  LineSettings line_;
};
