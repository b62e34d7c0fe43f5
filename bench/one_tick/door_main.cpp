// The door as joindoor_uart and joindoor_fossil run it, but with every idle wait kept to one
// timer tick: the baseline that bench/idle_doors.py measures the doors beside, to show what
// waiting until the earliest deadline saves. Not a program for a board.
#include <memory>
#include <utility>

#include "comm/link.h"
#include "door/door_run.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  MachineSetup setup = Machine::SetupFromHost(argc, argv, LinkHardware());
  setup.idleBound = Idle::Bound::OneTick;
  RunDoorProgram(std::make_unique<Machine>(std::move(setup)));
}
