#pragma once
// The link operations: the one interface through which the kit reaches the caller's serial line.
// Two back ends carry them out, and each program links one: comm/uart drives an 8250-family
// UART through its interrupt handler, comm/fossil calls the FOSSIL driver on INT 14h. The kit is
// compiled once against this header.
//
// Besides the operations, a back end supplies the few things in which the two programs differ:
// the name in the banner, the start-up and shut-down sequences of the link, the output gate
// (free-space check and drain, or the RemoteOutput switch), and how the bytes after a caller's
// ESC are awaited.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/short_str.h"
#include "platform/core/hooks.h"

class Clock;
class FossilDriver;
class Halt;
class Idle;
class Machine;
class PcHardware;
class SystemBios;
enum class SerialHardware;

// PortStatus codes.
constexpr std::uint16_t PortOk = 0;
constexpr std::uint16_t PortErrNoMemory = 8;
constexpr std::uint16_t PortErrNoSlot = 2900;
constexpr std::uint16_t PortErrOverrun = 2901;
constexpr std::uint16_t PortErrParity = 2902;
constexpr std::uint16_t PortErrFraming = 2903;
constexpr std::uint16_t PortErrBufferFull = 2921;
constexpr std::uint16_t PortErrBufferEmpty = 2922;
constexpr std::uint16_t PortErrTimeout = 2923;
constexpr std::uint16_t PortErrAborted = 2926;
constexpr std::uint16_t PortErrBadArgument = 8901;
constexpr std::uint16_t PortErrBadSpeed = 8903;
constexpr std::uint16_t PortErrBadRequest = 8904;
constexpr std::uint16_t PortErrNotSupported = 8905;
constexpr std::uint16_t PortErrNoUart = 8906;
// An error reported through a port's error hook reaches the kit as code + 10000.
constexpr std::uint16_t PortReportedOffset = 10000;

// A timed wait on the BIOS tick count, which returns to 0 at midnight. At most one day.
//
// While a timer runs, its expiry is one of the clock's deadlines, so a wait that idles between
// two looks at the timer sleeps until it has expired (or until input comes) instead of waking
// every tick. The deadline goes with the timer: a timer that is a local of its wait removes it
// when the wait ends.
class PortTimer {
 public:
  static constexpr std::int32_t kMaxTicks = 1573040;
  void Start(Clock& clock, std::int32_t ticks);
  bool Expired(Clock& clock) const;
  // The first tick of the clock's count (Clock::Ticks) at which Expired is true.
  std::int32_t ExpiryTick() const { return since_ + length_ + 1; }
  std::int32_t start = 0, expiry = 0;

 private:
  // The wait measured on the count that keeps going past midnight: the BIOS count alone cannot
  // tell a full day from no time at all, so a one-day wait would never end on it.
  std::int32_t since_ = 0, length_ = 0;
  HookHandle deadline_;
};

// What start-up hands the back end (from the kit's records).
struct LinkStart {
  std::uint8_t comPort = 1;     // BbsConfig.ComPort, 1-based
  std::int32_t onlineBaud = 0;  // DoorInfo.OnlineBaud
  bool localMode = false;       // DoorInfo.LocalMode
  std::uint16_t uartBase = 0;   // StrToInt of BbsConfig.UartBase
  std::uint8_t uartIrq = 0;     // BbsConfig.UartIrq
  std::uint8_t uartVector = 0;  // StrToInt of BbsConfig.UartVector
  char lineParity = 'N';        // BbsConfig.LineParity
  std::uint8_t lineDataBits = 8, lineStopBits = 1;
  std::int32_t fossilRequired = 0;  // BbsConfig.FossilRequired
};

struct [[nodiscard]] LinkStartResult {
  bool ok = true;
  // When not ok: the one line shown on the local screen (no banner), and the line for standard
  // error that says what to set so that the port is there (UTF-8).
  ShortStr message;
  std::string note;
};

// The shut-down steps whose order the back end decides.
struct LinkShutdown {
  bool localMode = false;
  bool captureOn = false;
  std::function<void()> closeCapture;   // closes the capture file
  std::function<void()> writeDropFile;  // stores TimeLeft and writes the drop file
};

class Link {
 public:
  virtual ~Link() = default;

  std::uint16_t PortStatus = PortOk;

  // Shown in the banner: which serial back end this program has.
  virtual std::string_view BuildName() const = 0;
  // Opens the caller's line at start-up (also called in local mode; a back end that makes no
  // link operation in local mode returns at once). In remote mode the line is answered first:
  // a line whose caller has not come yet (listen:) waits for them here, after every other
  // start-up check.
  virtual LinkStartResult StartCall(const LinkStart& start) = 0;
  // The kit's shut-down: closes capture, writes the drop file, drains and closes the link, in
  // the back end's order.
  virtual void EndCall(const LinkShutdown& steps) = 0;

  // One character of the caller's output, with the back end's gate (UART: a full queue is
  // drained for up to 100 ticks first; FOSSIL: sent only while remoteOutput is 1).
  virtual void SendRemoteChar(std::uint8_t c, std::uint8_t remoteOutput) = 0;
  // SendRemoteChar of each character in turn; a back end may hand the run on in one piece
  // where that sends the same.
  virtual void SendRemoteText(std::string_view text, std::uint8_t remoteOutput) {
    for (const char c : text) SendRemoteChar(static_cast<std::uint8_t>(c), remoteOutput);
  }
  virtual bool PortCharReady() = 0;
  // Takes a character; the kit calls it only after PortCharReady said one is there.
  virtual std::uint8_t PortReceiveChar() = 0;
  // Waits for the next character for up to `ticks`; -1 when none came or the carrier dropped.
  virtual int ReceiveWithin(std::int32_t ticks) = 0;
  virtual bool PortCarrier() = 0;
  // Display files: the FOSSIL build keeps the last abort key from one check to the next.
  virtual bool AbortKeyPersists() const = 0;
};

// What a back end's link is made from: the services of the machine it uses, never the machine.
struct LinkServices {
  Clock& clock;
  Halt& halt;  // the program's exit procedures
  Idle& idle;
  FossilDriver& fossil;
  SystemBios& systemBios;
  // The PC hardware the UART back end drives; nullptr on a machine without it.
  PcHardware* hardware;
  // Lets the machine sleep until the serial hardware can have moved on (Machine::WaitForLines).
  std::function<void()> waitForLines;
  // A caller who has taken no byte of the output waiting for them this long is hung up.
  std::int32_t stallTicks;
  // Answers serial port n's line (0-based) when its caller has not come yet (listen:): waits for
  // the caller; a wait that an end signal cuts short ends the program (Machine::AnswerLine).
  std::function<void(int port)> answerLine;

  static LinkServices From(Machine& machine);
};

// Made by the back end linked into the program.
std::unique_ptr<Link> MakeLink(const LinkServices& services);
// The serial hardware the back end needs the machine to have: the FOSSIL back end a FOSSIL
// driver, the UART back end the PC's UARTs.
SerialHardware LinkHardware();
