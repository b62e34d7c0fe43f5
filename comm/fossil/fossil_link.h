#pragma once
// FossilLink: the back end of the program that goes through a resident FOSSIL driver. The door
// owns no buffers or UART code here: every link operation is one INT 14h call, with the 0-based
// FOSSIL port number in DX.
//
// Port is the handle: the 0-based port number once the driver was initialised or the line set,
// 255 (kNoPort) while none is. The operations that take a port number take the 1-based
// BbsConfig.ComPort, as the kit passes it.
//
// Start-up initialises the driver also in local mode (the presence check), and sets the line
// only outside it; shut-down drains the output before the drop file is written and
// de-initialises after it, then closes the capture file.
#include <cstdint>
#include <functional>
#include <optional>

#include "comm/link.h"
#include "platform/bios/regs.h"

class Clock;
class FossilDriver;
class Idle;

class FossilLink final : public Link {
 public:
  static constexpr std::uint8_t kNoPort = 255;
  static constexpr std::uint16_t kSignature = 0x1954;

  FossilLink(FossilDriver& fossil, Clock& clock, Idle& idle);
  explicit FossilLink(const LinkServices& services)
      : FossilLink(services.fossil, services.clock, services.idle) {
    answer_line_ = services.answerLine;
  }

  std::string_view BuildName() const override { return "FOSSIL"; }
  LinkStartResult StartCall(const LinkStart& start) override;
  void EndCall(const LinkShutdown& steps) override;
  void SendRemoteChar(std::uint8_t c, std::uint8_t remoteOutput) override;
  // One 01h call per character, handed to the driver as one run.
  void SendRemoteText(std::string_view text, std::uint8_t remoteOutput) override;
  bool PortCharReady() override;
  std::uint8_t PortReceiveChar() override;
  int ReceiveWithin(std::int32_t ticks) override;
  bool PortCarrier() override;
  bool AbortKeyPersists() const override { return true; }

  // The link operations of this build.
  bool PortOpen(std::uint8_t comPort);  // 04h; true when a driver answered
  void PortSetLine(std::uint8_t comPort, std::int32_t speed, std::uint8_t dataBits, char parity,
                   std::uint8_t stopBits);     // 00h
  void PortSendChar(std::uint8_t c);           // 01h
  void PortDrainOutput(std::uint8_t comPort);  // 08h
  void PortClose(std::uint8_t comPort);        // 05h

  // The line code byte of function 00h. A speed without a code in the FOSSIL table gives
  // nothing: PortSetLine then leaves the driver's line as it is.
  static std::optional<std::uint8_t> LineCode(std::int32_t speed, std::uint8_t dataBits,
                                              char parity, std::uint8_t stopBits);

  std::uint8_t Port = kNoPort;

 private:
  // Answers the port's line before the driver takes it (LinkServices::answerLine); none in tests.
  std::function<void(int port)> answer_line_;
  // One INT 14h call: AH the function, AL the data, DX the port.
  Regs Call(std::uint8_t function, std::uint8_t port, std::uint8_t al = 0);

  FossilDriver& fossil_;
  Clock& clock_;
  Idle& idle_;
  std::uint8_t com_port_ = 1;  // the 1-based port of the call, for the shut-down
};
