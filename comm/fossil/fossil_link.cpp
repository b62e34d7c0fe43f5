/*
 * Turns the kit's link operations into INT 14h calls made through one helper, and reads the
 * answers out of the returned registers. StartCall answers the line, initialises the driver and
 * sets the line; EndCall undoes this for the port number StartCall stored. Between the two,
 * sending, receiving and status checks use the handle in Port, which opening or setting the line
 * fills in and closing clears, so they need one of the first two to have run.
 */
#include "comm/fossil/fossil_link.h"

#include "platform/bios/clock.h"
#include "platform/fossil/fossil.h"
#include "platform/host/idle.h"
#include "platform/serial_hardware.h"

namespace {

using namespace fossil;

constexpr char kNoDriver[] = "\xFE ERROR: There is no Fossil Driver Resident in Memory.";

}  // namespace

FossilLink::FossilLink(FossilDriver& fossil, Clock& clock, Idle& idle)
    : fossil_(fossil), clock_(clock), idle_(idle) {}

Regs FossilLink::Call(std::uint8_t function, std::uint8_t port, std::uint8_t al) {
  Regs r;
  r.set_ah(function);
  r.set_al(al);
  r.dx = port;  // DH = 0
  fossil_.Int14(r);
  return r;
}

// Speed fills the top three bits; data bits, stop bits and parity add up to at most 0x1F below
// them, so the sums never carry into the speed. 38400 7E2 gives 0x20 + 2 + 0x18 + 0x04 = 62.
std::optional<std::uint8_t> FossilLink::LineCode(std::int32_t speed, std::uint8_t dataBits,
                                                 char parity, std::uint8_t stopBits) {
  std::uint8_t code = 0;
  switch (speed) {
    case 1200:
      code = 0x80;
      break;
    case 2400:
      code = 0xA0;
      break;
    case 4800:
      code = 0xC0;
      break;
    case 9600:
      code = 0xE0;
      break;
    case 19200:
      code = 0x00;
      break;
    case 38400:
      code = 0x20;
      break;
    default:
      return std::nullopt;
  }
  if (dataBits >= 5 && dataBits <= 8) code = static_cast<std::uint8_t>(code + dataBits - 5);
  if (parity == 'O') code += 0x08;
  if (parity == 'E') code += 0x18;
  if (stopBits == 2) code += 0x04;
  return code;
}

// Only the exact signature in AX counts as a driver; any other answer also clears a handle left
// from before.
bool FossilLink::PortOpen(std::uint8_t comPort) {
  const auto port = static_cast<std::uint8_t>(comPort - 1);
  Regs r = Call(kInitialise, port);
  if (r.ax == kSignature) {
    Port = port;
    return true;
  }
  Port = kNoPort;
  return false;
}

void FossilLink::PortSetLine(std::uint8_t comPort, std::int32_t speed, std::uint8_t dataBits,
                             char parity, std::uint8_t stopBits) {
  const auto port = static_cast<std::uint8_t>(comPort - 1);
  // A speed the FOSSIL table has no code for is not sent as some other speed: the driver keeps
  // the line as it has it (a sysop running a port faster than 38400 has it locked there).
  if (auto code = LineCode(speed, dataBits, parity, stopBits)) Call(kSetLine, port, *code);
  // Stored even when no code was sent or PortOpen had just cleared it, so a start without a
  // required driver still ends with a port number here.
  Port = port;
}

void FossilLink::PortSendChar(std::uint8_t c) {
  Call(kSend, Port, c);
}

void FossilLink::PortDrainOutput(std::uint8_t comPort) {
  Call(kFlushOutput, static_cast<std::uint8_t>(comPort - 1));
}

void FossilLink::PortClose(std::uint8_t comPort) {
  Call(kDeinitialise, static_cast<std::uint8_t>(comPort - 1));
  Port = kNoPort;
}

bool FossilLink::PortCharReady() {
  return (Call(kStatus, Port).ah() & kAhDataReady) != 0;
}

bool FossilLink::PortCarrier() {
  return (Call(kStatus, Port).al() & kAlCarrier) != 0;
}

std::uint8_t FossilLink::PortReceiveChar() {
  Regs r = Call(kReceive, Port);
  r.set_ah(0);
  return r.al();
}

// The byte check comes first, so input that arrived before a hang-up or the time-out is still
// returned. The int result keeps a received 0xFF (255) apart from -1.
int FossilLink::ReceiveWithin(std::int32_t ticks) {
  PortTimer timer;
  timer.Start(clock_, ticks);
  for (;;) {
    if (PortCharReady()) return PortReceiveChar();
    if (!PortCarrier()) return -1;
    if (timer.Expired(clock_)) return -1;
    // Each wait blocks for at most a tick and ends at once when a byte comes.
    idle_.EmptyPoll();
  }
}

LinkStartResult FossilLink::StartCall(const LinkStart& start) {
  com_port_ = start.comPort;
  // Must precede PortOpen, so the caller is there before the driver takes the line. The hook takes
  // a 0-based port, hence the check that keeps 0 from becoming -1, and it is empty when the link
  // was built without LinkServices.
  if (!start.localMode && answer_line_ && start.comPort >= 1) answer_line_(start.comPort - 1);
  const bool present = PortOpen(start.comPort);
  if (!present && start.fossilRequired != 0) {
    LinkStartResult r;
    r.ok = false;
    r.message = kNoDriver;
    const std::string com = "COM" + std::to_string(start.comPort);
    r.note = com +
             " (the configuration's ComPort) is not wired, so no FOSSIL driver answers for "
             "it: JOINDOOR_" +
             com +
             " sets what it is connected to (stdio, fd:N, "
             "listen:HOST:PORT, connect:HOST:PORT, tty:PATH or pty:PATH), or FossilRequired=0 "
             "in the configuration runs the door without a driver";
    return r;
  }
  if (!start.localMode)
    PortSetLine(start.comPort, start.onlineBaud, start.lineDataBits, start.lineParity,
                start.lineStopBits);
  return {};
}

// Uses the stored 1-based port, not Port, because drain and close take the configuration's number.
void FossilLink::EndCall(const LinkShutdown& steps) {
  if (!steps.localMode) PortDrainOutput(com_port_);
  if (steps.writeDropFile) steps.writeDropFile();
  if (!steps.localMode) PortClose(com_port_);
  if (steps.captureOn && steps.closeCapture) steps.closeCapture();
}

void FossilLink::SendRemoteChar(std::uint8_t c, std::uint8_t remoteOutput) {
  if (remoteOutput == 1) PortSendChar(c);
}

// One gate check covers the whole run, since remoteOutput cannot change within the call.
void FossilLink::SendRemoteText(std::string_view text, std::uint8_t remoteOutput) {
  if (remoteOutput != 1) return;
  fossil_.SendEach(Port, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The link keeps references to the driver, clock and idle waiter, which must outlive it; the
// answerLine function is copied.
std::unique_ptr<Link> MakeLink(const LinkServices& services) {
  return std::make_unique<FossilLink>(services);
}

SerialHardware LinkHardware() {
  return SerialHardware::Fossil;
}
