// joindoor: the conference join and mail scan door. The BBS starts it with the node number as
// its only argument and SYSTEM naming the BBS directory. The program's units start in order (the
// local screen's video writer, the door kit with the caller's line, the text macro unit), then
// the door's own flow runs and the program ends with exit code 0. Which serial back end carries
// the caller's line is decided by the library this file is linked with.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/version.h"
#include "comm/link.h"
#include "comm/traced_link.h"
#include "door/door.h"
#include "kit/kit.h"
#include "platform/machine.h"
#include "text/macro_unit.h"

namespace {

// Only a first argument of exactly --help or --version is taken so; anything else is a node
// number, read as the door always read it.
bool AnsweredAsked(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string program =
      std::string("joindoor_") + (LinkHardware() == SerialHardware::PcUarts ? "uart" : "fossil");
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", program.c_str(), std::string(ProgramVersion()).c_str());
    return true;
  }
  if (std::strcmp(argv[1], "--help") != 0) return false;
  std::printf(
      "usage: %s NODE\n"
      "The conference join door for one caller on node NODE (1 to 255), started by the BBS with\n"
      "SYSTEM naming the BBS directory, where CONFIG.NODE is. The caller's line is the serial "
      "port\n"
      "the configuration's ComPort names, wired by JOINDOOR_COM1 ... JOINDOOR_COM8 (stdio, fd:N,\n"
      "listen:HOST:PORT, connect:HOST:PORT, tty:PATH, pty:PATH; ,telnet ,utf8 and more).\n"
      "  --help      this text\n"
      "  --version   the program's version\n"
      "Settings: SYSTEM, COMSPEC, JOINDOOR_COMn, JOINDOOR_CONSOLE, JOINDOOR_DRIVE_X,\n"
      "JOINDOOR_VIEW_DIR, JOINDOOR_STALL_SECS, JOINDOOR_TRACE, JOINDOOR_LOG.\n"
      "Exit codes: 0 the call ended, 1 a setting cannot be honoured, 2-101 a run-time error,\n"
      "64-78 a start-up check failed. See joindoor(1) and joindoor(5).\n",
      program.c_str());
  return true;
}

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

int main(int argc, char** argv) {
  if (AnsweredAsked(argc, argv)) return 0;
  std::unique_ptr<Machine> machine = Machine::FromHost(argc, argv, LinkHardware());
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
