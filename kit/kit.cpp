#include "kit/kit.h"

Kit::Kit(Machine& machine, Link& link)
    : Video(machine.video()),
      Ansi(machine.console(),
           LocalAnsi::Hooks{
               .onClear = [this] { HomeAfterClear(); },
               .ignoreColour = [this] { return BbsConfig.LocalIgnoreColour() != 0; },
           }),
      TextDriver(machine.dos()),
      machine_(machine),
      link_(link) {
  // The direct video writer finds its screen memory before anything is drawn.
  Video.VideoInit();
}

std::int32_t Kit::Now() {
  return machine_.clock().Ticks();
}

void Kit::HomeAfterClear() {
  CursorCol = 1;
  CursorRow = DoorInfo.StatusLineOn() ? 3 : 1;
  LineCount = 0;
}

void Kit::ResyncCursor() {
  LocalConsole& con = machine_.console();
  CursorCol = static_cast<std::uint8_t>(con.WhereX());
  CursorRow = static_cast<std::uint8_t>(con.WhereY() + (DoorInfo.StatusLineOn() ? 2 : 0));
}
