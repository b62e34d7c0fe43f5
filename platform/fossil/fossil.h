#pragma once
// FossilDriver: the resident FOSSIL driver on INT 14h. A register-level call: AH the function,
// DX the 0-based port, AL the data. It serves every wired serial port over its line:
//   00h set line (AL line code), 01h send waiting for room (returns AH bits 5 and 6 only),
//   02h receive waiting for a byte,
//   03h status (AH bit 0 a byte waiting, bit 5/6 output room/empty; AL bit 7 carrier),
//   04h initialise (AX = 1954h), 05h de-initialise, 06h DTR (AL 1 raise, 0 lower),
//   08h flush output (returns when the line has sent everything), 09h purge output,
//   0Ah purge input,
//   0Bh send without waiting (AX 1 taken, 0 not), 0Ch peek (FFFFh when nothing is waiting).
// Waits (01h for room, 02h for a byte, 08h for the line to empty) go through the idle waiter,
// so they use no CPU, and end when the carrier drops; 02h then returns AH bit 7 set (time-out).
// A wait for output to move on runs the wait hooks after every round (at most a timer tick):
// the machine looks at its signals and at callers who stopped taking output there, either of
// which ends the wait (the line hangs up, or its output is stopped).
// A port that is not wired has no driver answering: AX comes back unchanged.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/bios/regs.h"
#include "platform/core/hooks.h"
#include "platform/core/trace.h"
#include "platform/line/line.h"

namespace fossil {
// INT 14h function numbers (AH).
enum Function : std::uint8_t {
  kSetLine = 0x00,
  kSend = 0x01,
  kReceive = 0x02,
  kStatus = 0x03,
  kInitialise = 0x04,
  kDeinitialise = 0x05,
  kSetDtr = 0x06,
  kFlushOutput = 0x08,
  kPurgeOutput = 0x09,
  kPurgeInput = 0x0A,
  kSendNoWait = 0x0B,
  kPeek = 0x0C,
};

// Status bits of 03h (00h and 01h return them too): AH the line, AL the modem status.
constexpr std::uint8_t kAhDataReady = 0x01;
constexpr std::uint8_t kAhOutputRoom = 0x20;
constexpr std::uint8_t kAhOutputEmpty = 0x40;
constexpr std::uint8_t kAhTimeout = 0x80;
constexpr std::uint8_t kAlAlwaysSet = 0x08;  // FOSSIL drivers report this bit set
constexpr std::uint8_t kAlCts = 0x10;
constexpr std::uint8_t kAlDsr = 0x20;
constexpr std::uint8_t kAlRi = 0x40;
constexpr std::uint8_t kAlCarrier = 0x80;
}  // namespace fossil

class Idle;

class FossilDriver {
 public:
  static constexpr int kPorts = 8;
  static constexpr std::uint16_t kSignature = 0x1954;

  explicit FossilDriver(Idle& idle);
  void Wire(int port, Line* line);  // 0-based; nullptr unwires
  Line* Wired(int port) const;

  void Int14(Regs& r);
  // Where every INT 14h call is noted (the fossil kind); nullptr for nowhere.
  void SetTrace(Trace* trace) { trace_ = trace; }
  // Function 01h for each byte in turn, as that many calls would do it: a handler chained in
  // front (below) sees every one of them; without one the driver takes the bytes in runs, each
  // as large as its transmit buffer has room for.
  void SendEach(int port, const std::uint8_t* bytes, std::size_t count);

  // A handler chained in front of the driver on INT 14h, the way a resident program hooks the
  // interrupt vector: it sees every call before the driver and, by returning true, answers it
  // itself (the driver, and any handler hooked after it, then never see that call). Tests watch
  // the door's calls through it, or stand in for a driver that answers differently. Handlers
  // see a call in the order they were hooked; destroying the handle unhooks.
  using Int14Handler = std::function<bool(Regs&)>;
  HookHandle HookInt14(Int14Handler handler);

  // Run after each round of a wait for the caller to take output.
  HookHandle AddOutputWaitHook(std::function<void()> hook) {
    return output_waits_.Add(std::move(hook));
  }

  // Decodes a line code byte into settings (speed field, parity, stop and data bits).
  static LineSettings DecodeLineCode(std::uint8_t code);

 private:
  void Call(Regs& r);  // Int14 without the trace
  Trace* trace_ = nullptr;
  std::uint16_t Status(int port);
  // The output half of the status (AH bits 5 and 6), all that 01h returns: a full status
  // reads the line for input and carrier, which a send of every character should not cost.
  static std::uint16_t OutputStatus(Line& line);
  int TakeByte(int port);
  // The functions that take more than a line or two: 01h, 02h, 04h, 0Bh.
  void Send(Line& line, Regs& r);
  void Receive(int port, Line& line, Regs& r);
  void Initialise(int port, Line& line, Regs& r);
  void SendNoWait(Line& line, Regs& r);
  // One round of a wait on the line: flushes, then blocks for up to a timer tick until input
  // comes (through the idle waiter, which also watches the sysop's keyboard) or until pending
  // output can move on. False when there is nothing to wait for: the carrier is gone, or the
  // line has no descriptor to wait on.
  enum class WaitFor { Input, Output };
  bool WaitRound(Line& line, WaitFor what);

  // Runs the handlers in front of the driver; true when one of them answered the call.
  bool Hooked(Regs& r);

  Idle& idle_;
  // Each handler with the call's registers and whether a handler before it answered.
  HookList<void(Regs&, bool&)> int14_hooks_;
  HookList<void()> output_waits_;
  std::array<Line*, kPorts> lines_{};
  std::array<int, kPorts> peeked_{};  // a byte 0Ch looked at, -1 when none
};
