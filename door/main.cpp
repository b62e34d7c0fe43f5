// joindoor: the conference join and mail scan door. The BBS starts it with the node number as
// its only argument and SYSTEM naming the BBS directory. The program's units start in order (the
// local screen's video writer, the door kit with the caller's line, the text macro unit), then
// the door's own flow runs and the program ends with exit code 0. Which serial back end carries
// the caller's line is decided by the library this file is linked with.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/version.h"
#include "comm/link.h"
#include "door/door_run.h"
#include "platform/machine.h"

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
      "JOINDOOR_VIEW_DIR, JOINDOOR_STALL_SECS, JOINDOOR_TRACE, JOINDOOR_LOG, JOINDOOR_CONFINE\n"
      "(off: the door does not confine itself to its board).\n"
      "Exit codes: 0 the call ended, 1 a setting cannot be honoured, 2-31 and 100-101 a\n"
      "run-time error, 64-78 a start-up check failed. See joindoor(1) and joindoor(5).\n",
      program.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnsweredAsked(argc, argv)) return 0;
  std::unique_ptr<Machine> machine =
      Machine::FromHost(argc, argv, LinkHardware(), ProgramVersion());
  RunDoorProgram(std::move(machine));
}
