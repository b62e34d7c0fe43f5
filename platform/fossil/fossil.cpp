#include "platform/fossil/fossil.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/host/idle.h"

namespace {

using namespace fossil;

// The highest function number this driver answers and its revision level, as 04h reports them
// in BL and BH.
constexpr std::uint8_t kHighestFunction = kPeek;
constexpr std::uint8_t kRevision = 5;

// Status word of 03h (and of 00h and 01h, which return it too).

// How much output the driver lets a line hold before a send waits for room: a transmit buffer.
// The lines batch everything written between two waits, so this only bites when the caller's
// side stops taking bytes.
constexpr std::size_t kTransmitBuffer = 65536;

// The longest a wait for output to move on blocks before it looks at the carrier again.
constexpr int kTickMillis = 55;

constexpr long kSpeeds[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

}  // namespace

FossilDriver::FossilDriver(Idle& idle) : idle_(idle) {
  peeked_.fill(-1);
}

void FossilDriver::Wire(int port, Line* line) {
  if (port < 0 || port >= kPorts) return;
  lines_[port] = line;
  peeked_[port] = -1;
}

Line* FossilDriver::Wired(int port) const {
  if (port < 0 || port >= kPorts) return nullptr;
  return lines_[port];
}

LineSettings FossilDriver::DecodeLineCode(std::uint8_t code) {
  LineSettings s;
  s.speed = kSpeeds[code >> 5];
  switch ((code >> 3) & 0x03) {
    case 0x01:
      s.parity = 'O';
      break;
    case 0x03:
      s.parity = 'E';
      break;
    default:  // 00 and 10 both mean no parity
      s.parity = 'N';
      break;
  }
  s.stopBits = (code & 0x04) ? 2 : 1;
  s.dataBits = 5 + (code & 0x03);
  return s;
}

std::uint16_t FossilDriver::Status(int port) {
  Line& line = *lines_[port];
  std::uint8_t ah = 0;
  if (peeked_[port] >= 0 || line.Available() > 0) ah |= kAhDataReady;
  const std::size_t pending = line.Pending();
  if (pending < kTransmitBuffer) ah |= kAhOutputRoom;
  if (pending == 0) ah |= kAhOutputEmpty;
  std::uint8_t al = kAlAlwaysSet;
  if (line.Carrier()) al |= kAlCarrier;
  if (line.Cts()) al |= kAlCts;
  if (line.Dsr()) al |= kAlDsr;
  if (line.Ri()) al |= kAlRi;
  return static_cast<std::uint16_t>(ah << 8 | al);
}

std::uint16_t FossilDriver::OutputStatus(Line& line) {
  const std::size_t pending = line.Pending();
  std::uint8_t ah = 0;
  if (pending < kTransmitBuffer) ah |= kAhOutputRoom;
  if (pending == 0) ah |= kAhOutputEmpty;
  return static_cast<std::uint16_t>(ah << 8);
}

int FossilDriver::TakeByte(int port) {
  if (peeked_[port] >= 0) return std::exchange(peeked_[port], -1);
  return lines_[port]->Read();
}

bool FossilDriver::WaitRound(Line& line, WaitFor what) {
  if (!line.Carrier()) return false;
  line.Flush();
  if (what == WaitFor::Input) {
    // A line without a descriptor (an in-memory line) gets nothing new while we wait, so there
    // is nothing to wait for.
    if (line.Fd() < 0) return false;
    idle_.EmptyPoll();
    return true;
  }
  if (line.Pending() == 0) return true;
  if (line.OutFd() < 0) return false;
  // A signal ends the poll early (its handler is installed without restarting poll).
  pollfd p{line.OutFd(), POLLOUT, 0};
  poll(&p, 1, kTickMillis);
  output_waits_.Run();
  return true;
}

HookHandle FossilDriver::HookInt14(Int14Handler handler) {
  return int14_hooks_.Add([handler = std::move(handler)](Regs& r, bool& answered) {
    if (!answered) answered = handler(r);
  });
}

bool FossilDriver::Hooked(Regs& r) {
  if (int14_hooks_.Empty()) return false;
  bool answered = false;
  int14_hooks_.Run(r, answered);
  return answered;
}

void FossilDriver::SendEach(int port, const std::uint8_t* bytes, std::size_t count) {
  if (!int14_hooks_.Empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      Regs r;
      r.set_ah(kSend);
      r.set_al(bytes[i]);
      r.dx = static_cast<std::uint16_t>(port);
      Int14(r);
    }
    return;
  }
  Line* wired = Wired(port);
  if (wired == nullptr) return;  // no driver answers for a port that is not wired
  Line& line = *wired;
  while (count > 0) {
    // The wait of 01h before each byte; a wait that gives up (no carrier) lets one byte through,
    // as 01h does.
    while (line.Pending() >= kTransmitBuffer && WaitRound(line, WaitFor::Output)) {
    }
    const std::size_t pending = line.Pending();
    const std::size_t room = pending < kTransmitBuffer ? kTransmitBuffer - pending : 1;
    const std::size_t run = std::min(count, room);
    line.WriteBlock(bytes, run);
    bytes += run;
    count -= run;
    idle_.NoteActivity();
  }
}

namespace {

const char* FunctionName(std::uint8_t ah) {
  static constexpr const char* kNames[] = {
      "set line",     "send",          "receive",    "status",       "initialise",
      "deinitialise", "set DTR",       "timer info", "flush output", "purge output",
      "purge input",  "send, no wait", "peek"};
  if (ah < std::size(kNames)) return kNames[ah];
  return ah == 0x1B ? "driver info" : "unknown";
}

}  // namespace

void FossilDriver::Int14(Regs& r) {
  if (trace_ != nullptr && trace_->On(TraceKind::Fossil)) [[unlikely]] {
    const Regs in = r;
    Call(r);
    char text[112];
    std::snprintf(text, sizeof text, "INT 14h AH=%02X (%s) DX=%04X AL=%02X -> AX=%04X",
                  static_cast<unsigned>(in.ah()), FunctionName(in.ah()),
                  static_cast<unsigned>(in.dx), static_cast<unsigned>(in.al()),
                  static_cast<unsigned>(r.ax));
    trace_->Note(TraceKind::Fossil, text);
    return;
  }
  Call(r);
}

void FossilDriver::Call(Regs& r) {
  if (Hooked(r)) return;
  const int port = r.dx;
  Line* wired = Wired(port);
  // No driver answers for a port that is not wired: every register comes back as it went in.
  if (wired == nullptr) return;
  Line& line = *wired;

  switch (r.ah()) {
    case kSetLine:
      line.SetSettings(DecodeLineCode(r.al()));
      r.ax = Status(port);
      break;
    case kSend:
      Send(line, r);
      break;
    case kReceive:
      Receive(port, line, r);
      break;
    case kStatus:
      r.ax = Status(port);
      break;
    case kInitialise:
      Initialise(port, line, r);
      break;
    case kDeinitialise:
      // DTR is left as it is, so the caller stays connected when the door hands the line back.
      line.Flush();
      break;
    case kSetDtr:
      line.SetDtr(r.al() != 0);
      r.ax = Status(port);
      break;
    case kFlushOutput:
      // Returns when the line has sent everything, or when the carrier is gone.
      line.Flush();
      while (line.Pending() > 0 && WaitRound(line, WaitFor::Output)) {
      }
      break;
    case kPurgeOutput:
      line.DiscardOutput();
      break;
    case kPurgeInput:
      peeked_[port] = -1;
      while (line.Read() >= 0) {
      }
      break;
    case kSendNoWait:
      SendNoWait(line, r);
      break;
    case kPeek:
      if (peeked_[port] < 0) peeked_[port] = line.Read();
      r.ax = peeked_[port] >= 0 ? static_cast<std::uint16_t>(peeked_[port]) : 0xFFFF;
      break;
    default:
      // A function this driver does not have: nothing happens and nothing is returned.
      break;
  }
}

void FossilDriver::Send(Line& line, Regs& r) {
  // Waits for room the way a driver with a full transmit buffer does; gives up when the carrier
  // is gone, since nothing will drain the buffer then.
  while (line.Pending() >= kTransmitBuffer && WaitRound(line, WaitFor::Output)) {
  }
  line.Write(r.al());
  idle_.NoteActivity();
  r.ax = OutputStatus(line);
}

void FossilDriver::Receive(int port, Line& line, Regs& r) {
  // Waits for a byte. The wait ends without one when the carrier drops (or the line is one that
  // cannot receive while we wait): AH then has bit 7 set, the time-out indication of the BIOS
  // serial services, and AL is 0.
  for (;;) {
    const int byte = TakeByte(port);
    if (byte >= 0) {
      idle_.NoteActivity();
      r.ax = static_cast<std::uint8_t>(byte);
      return;
    }
    if (!WaitRound(line, WaitFor::Input)) {
      r.ax = kAhTimeout << 8;
      return;
    }
  }
}

void FossilDriver::Initialise(int port, Line& line, Regs& r) {
  // Initialising raises DTR, as FOSSIL drivers do; the caller is on the line from then on.
  line.SetDtr(true);
  peeked_[port] = -1;
  r.ax = kSignature;
  r.bx = static_cast<std::uint16_t>(kRevision << 8 | kHighestFunction);
}

void FossilDriver::SendNoWait(Line& line, Regs& r) {
  if (line.Pending() >= kTransmitBuffer) {
    r.ax = 0;
    return;
  }
  line.Write(r.al());
  idle_.NoteActivity();
  r.ax = 1;
}
