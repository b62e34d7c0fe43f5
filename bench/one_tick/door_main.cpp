// The door as joindoor_uart and joindoor_fossil run it, but with every idle wait kept to one
// timer tick: the baseline that bench/idle_doors.py measures the doors beside, to show what
// waiting until the earliest deadline saves. Not a program for a board.
#include <memory>

#include "comm/link.h"
#include "door/door.h"
#include "kit/kit.h"
#include "platform/machine.h"
#include "text/macro_unit.h"

int main(int argc, char** argv) {
  MachineSetup setup = Machine::SetupFromHost(argc, argv, LinkHardware());
  setup.idleBound = Idle::Bound::OneTick;
  auto machine = std::make_unique<Machine>(std::move(setup));
  // From here on as door/main.cpp.
  std::unique_ptr<Link> link = MakeLink(LinkServices::From(*machine));
  auto kit = std::make_unique<Kit>(*machine, *link);
  kit->session().KitInit();
  if (ViewPublisher* view = machine->viewPublisher())
    view->SetCaller(kit->state().DoorInfo.UserName().view());
  auto macros = std::make_unique<MacroUnit>(*kit, MacroServices::From(*machine));
  macros->MacroUnitStart();
  auto door = std::make_unique<Door>(*kit, *macros, DoorServices::From(*machine));
  door->Run();
  machine->halt().Exit(0);
}
