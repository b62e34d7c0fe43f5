// What joindoor_uart and joindoor_fossil do once the machine is made: the program's units start in
// order (the door kit with the caller's line, the text macro unit), the door's own flow runs, the
// call's start and end go to the call log, and the program ends with exit code 0 (or earlier,
// where the kit or a run-time error ends it). Never returns.
#pragma once

#include <memory>

#include "platform/machine.h"

[[noreturn]] void RunDoorProgram(std::unique_ptr<Machine> machine);
