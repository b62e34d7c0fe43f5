// line_echo: a stand-in for a door that the remote-line tests drive. It takes its machine from
// the host (JOINDOOR_COM1 wires the caller's line), goes through the serial back end it is linked
// with exactly as the door does (line_echo the FOSSIL one, line_echo_uart the UART one), greets
// the caller and then answers every byte it receives with the byte's value in hex, "[61]" for an
// "a". A "q" ends it with exit code 0 after "BYE"; carrier loss ends it with exit code 3.
#include <cstdio>
#include <memory>
#include <string>

#include "comm/link.h"
#include "platform/machine.h"

namespace {

constexpr int kCarrierLost = 3;

void Send(Link& link, std::string_view text) {
  for (char c : text) link.SendRemoteChar(static_cast<std::uint8_t>(c), 1);
}

}  // namespace

int main(int argc, char** argv) {
  auto machine = Machine::FromHost(argc, argv, LinkHardware());
  std::unique_ptr<Link> made = MakeLink(LinkServices::From(*machine));
  Link& link = *made;
  LinkStart start;
  start.comPort = 1;
  start.onlineBaud = 38400;
  start.fossilRequired = 1;
  LinkStartResult started = link.StartCall(start);
  if (!started.ok) {
    machine->ReportLine(started.message.view());
    machine->halt().Exit(0);
  }
  // As the door does once it knows its places: the caller's bytes are read confined.
  machine->confinement().Apply();
  Send(link, "\x1B[1;33mLINE ECHO READY\x1B[0m\r\nFF:\xFF:\r\n");
  for (;;) {
    if (!link.PortCarrier()) machine->halt().Exit(kCarrierLost);
    if (!link.PortCharReady()) {
      machine->keyboard().KeyPressed();  // waits a little when nothing comes
      continue;
    }
    const std::uint8_t c = link.PortReceiveChar();
    char hex[8];
    std::snprintf(hex, sizeof hex, "[%02X]", c);
    Send(link, hex);
    if (c == 'q') {
      Send(link, "\r\nBYE\r\n");
      link.EndCall(LinkShutdown{});  // drains what is queued and closes the port
      machine->halt().Exit(0);
    }
  }
}
