// joindoor: the conference join and mail scan door. The BBS starts it with the node number as
// its only argument and SYSTEM naming the BBS directory. The program's units start in order (the
// local screen's video writer, the door kit with the caller's line, the text macro unit), then
// the door's own flow runs and the program ends with exit code 0. Which serial back end carries
// the caller's line is decided by the library this file is linked with.
#include <memory>

#include "comm/link.h"
#include "door/door.h"
#include "kit/kit.h"
#include "platform/machine.h"
#include "text/macro_unit.h"

int main(int argc, char** argv) {
  std::unique_ptr<Machine> machine = Machine::FromHost(argc, argv, LinkHardware());
  std::unique_ptr<Link> link = MakeLink(LinkServices::From(*machine));
  auto kit = std::make_unique<Kit>(*machine, *link);
  kit->session().KitInit();
  // A sysop's viewer lists the node with the caller's name.
  if (ViewPublisher* view = machine->viewPublisher())
    view->SetCaller(kit->state().DoorInfo.UserName().view());
  auto macros = std::make_unique<MacroUnit>(*kit, MacroServices::From(*machine));
  macros->MacroUnitStart();
  auto door = std::make_unique<Door>(*kit, *macros, DoorServices::From(*machine));
  door->Run();
  machine->halt().Exit(0);
}
