// The program's units started in order on the machine, the door's own flow, the call logged and
// the program ended, as both door programs run them.
#include "door/door_run.h"

#include <cstdint>
#include <utility>

#include "comm/link.h"
#include "comm/traced_link.h"
#include "door/door.h"
#include "kit/kit.h"
#include "text/macro_unit.h"

namespace {

// The call's start now, and its end, however the program ends, from an exit procedure.
// `finished`: the door's own flow came to its end.
void LogCall(Machine& machine, Kit& kit, const Door& door, const bool& finished) {
  CallLog& log = machine.callLog();
  KitState& state = kit.state();
  log.Start(state.NodeNumber, state.DoorInfo.UserName().view());
  const std::int32_t start = machine.clock().Ticks();
  machine.halt().AddExitProc([&machine, &kit, &door, &log, &state, &finished, start] {
    const Halt& halt = machine.halt();
    CallEnd end;
    end.exitCode = halt.ExitCode();
    end.error = halt.ExitReport();
    end.note = halt.ExitNote();
    end.conference = door.JoinedConference;
    end.secondsUsed = static_cast<std::int32_t>((machine.clock().Ticks() - start) / 18.2);
    if (!end.error.empty())
      end.how = "ended by a run-time error";
    else if (end.exitCode != 0)
      end.how = "ended by a failure";
    else if (finished)
      end.how = door.JoinedConference.empty() ? "ended with nothing to join" : "joined";
    else if (!state.DoorInfo.LocalMode() && state.DoorInfo.CarrierLost())
      end.how = "carrier lost";
    else if (kit.callClock().TimeLeftSecs() <= 0)
      end.how = "time used up";
    else if (kit.callClock().IdleLeftSecs() <= 0)
      end.how = "no key for five minutes";
    else
      end.how = "hung up by the sysop";
    log.End(end);
  });
}

}  // namespace

void RunDoorProgram(std::unique_ptr<Machine> machine) {
  std::unique_ptr<Link> link = MakeLink(LinkServices::From(*machine));
  if (Trace* trace = machine->trace(TraceKind::Link)) link = TracedLink(std::move(link), *trace);
  auto kit = std::make_unique<Kit>(*machine, *link);
  kit->session().KitInit();
  // A sysop's viewer lists the node with the caller's name.
  if (ViewPublisher* view = machine->viewPublisher())
    view->SetCaller(kit->state().DoorInfo.UserName().view());
  auto macros = std::make_unique<MacroUnit>(*kit, MacroServices::From(*machine));
  macros->MacroUnitStart();
  auto door = std::make_unique<Door>(*kit, *macros, DoorServices::From(*machine));
  bool finished = false;
  LogCall(*machine, *kit, *door, finished);
  door->Run();
  finished = true;
  machine->halt().Exit(0);
}
