// The program's units started in order on the machine, the door's own flow, the call logged and
// the program ended, as both door programs run them.
#include "door/door_run.h"

#include <cstdint>
#include <string>
#include <utility>

#include "base/cp437.h"
#include "comm/link.h"
#include "comm/traced_link.h"
#include "door/door.h"
#include "kit/kit.h"
#include "text/macro_unit.h"

namespace {

// How the call ended, in the call log's words. `finished`: the door's own flow came to its end.
std::string HowTheCallEnded(const Halt& halt, Kit& kit, const Door& door, bool finished) {
  const KitState& state = kit.state();
  if (!halt.ExitReport().empty()) return "ended by a run-time error";
  if (halt.ExitCode() != 0) return "ended by a failure";
  if (finished) return door.JoinedConference.empty() ? "ended with nothing to join" : "joined";
  if (!state.DoorInfo.LocalMode() && state.DoorInfo.CarrierLost()) return "carrier lost";
  if (kit.callClock().TimeLeftSecs() <= 0) return "time used up";
  if (kit.callClock().IdleLeftSecs() <= 0) return "no key for five minutes";
  return "hung up by the sysop";
}

// The call's start now, and its end, however the program ends, from an exit procedure.
void LogCall(Machine& machine, Kit& kit, const Door& door, const bool& finished) {
  CallLog& log = machine.callLog();
  KitState& state = kit.state();
  log.Start(state.Node.Number, state.DoorInfo.UserName().view());
  const std::int32_t start = machine.clock().Ticks();
  machine.halt().AddExitProc([&machine, &kit, &door, &log, &finished, start] {
    const Halt& halt = machine.halt();
    CallEnd end;
    end.exitCode = halt.ExitCode();
    end.error = halt.ExitReport();
    end.note = halt.ExitNote();
    end.conference = door.JoinedConference;
    end.secondsUsed = static_cast<std::int32_t>((machine.clock().Ticks() - start) / 18.2);
    end.how = HowTheCallEnded(halt, kit, door, finished);
    log.End(end);
  });
}

// What the trace's last lines say of the drop file and of the call's end. The drop file is
// known once the node's configuration is read; the call's end once the call has started.
void TraceCallEnd(Machine& machine, Kit& kit, const Door* const& door, const bool& started,
                  const bool& finished) {
  Machine::TraceEnding ending;
  ending.dropFile = [&machine, &kit, &started] {
    const KitState& state = kit.state();
    if (!state.Node.Named() || state.BbsConfig.NodeDir().empty()) return std::string();
    const ShortStr name = kit.session().DropFileName();
    const auto host = machine.dos().HostPath(name, PathUse::Existing);
    std::string file = "drop file \"" + Cp437ToUtf8(name.view()) + "\"";
    if (host.ok()) file += " = " + QuotedHostText(host.value);
    if (host.ok() && machine.recordFiles().Written(host.value)) return file + " written";
    const Halt& halt = machine.halt();
    if (!halt.ExitReport().empty()) return file + " not written: the run ended with an error";
    if (!started) return file + " not written: the door ended at start-up";
    if (halt.ExitCode() != 0)
      return file + " not written: the run ended with exit code " + std::to_string(halt.ExitCode());
    return file + " not written: the call ended before the door's shut-down";
  };
  ending.how = [&machine, &kit, &door, &started, &finished] {
    if (!started || door == nullptr) return std::string();
    return HowTheCallEnded(machine.halt(), kit, *door, finished);
  };
  machine.SetTraceEnding(std::move(ending));
}

}  // namespace

void RunDoorProgram(std::unique_ptr<Machine> machine) {
  std::unique_ptr<Link> link = MakeLink(LinkServices::From(*machine));
  if (Trace* trace = machine->trace(TraceKind::Link)) link = TracedLink(std::move(link), *trace);
  auto kit = std::make_unique<Kit>(*machine, *link);
  // Set before the kit's start-up, whose checks may end the run; the objects they look at live
  // to the end (the program ends from inside this function).
  const Door* tracedDoor = nullptr;
  bool started = false;
  bool finished = false;
  TraceCallEnd(*machine, *kit, tracedDoor, started, finished);
  kit->session().KitInit();
  // A sysop's viewer lists the node with the caller's name.
  if (ViewPublisher* view = machine->viewPublisher())
    view->SetCaller(kit->state().DoorInfo.UserName().view());
  auto macros = std::make_unique<MacroUnit>(*kit, MacroServices::From(*machine));
  macros->MacroUnitStart();
  auto door = std::make_unique<Door>(*kit, *macros, DoorServices::From(*machine));
  tracedDoor = door.get();
  started = true;
  LogCall(*machine, *kit, *door, finished);
  door->Run();
  finished = true;
  machine->halt().Exit(0);
}
