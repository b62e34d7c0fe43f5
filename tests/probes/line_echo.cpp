// line_echo: a stand-in for a door that the remote-line tests drive. It takes its machine from
// the host (JOINDOOR_COM1 wires the caller's line), goes through the FOSSIL back end exactly as
// the door does, greets the caller and then answers every byte it receives with the byte's value
// in hex, "[61]" for an "a". A "q" ends it with exit code 0 after "BYE"; carrier loss ends it
// with exit code 3.
#include <cstdio>
#include <string>

#include "comm/fossil/fossil_link.h"
#include "platform/machine.h"

namespace {

constexpr int kCarrierLost = 3;

void Send(FossilLink& link, std::string_view text) {
  for (char c : text) link.SendRemoteChar(static_cast<std::uint8_t>(c), 1);
}

}  // namespace

int main(int argc, char** argv) {
  auto machine = Machine::FromHost(argc, argv);
  FossilLink link(*machine);
  LinkStart start;
  start.comPort = 1;
  start.onlineBaud = 38400;
  start.fossilRequired = 1;
  LinkStartResult started = link.StartCall(start);
  if (!started.ok) {
    machine->ReportLine(started.message.view());
    machine->halt().Exit(0);
  }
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
      link.PortDrainOutput(1);
      machine->halt().Exit(0);
    }
  }
}
