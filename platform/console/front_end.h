#pragma once
// The console's front-ends: what shows the local screen to the sysop and turns the sysop's keys
// into PC keys. "tty" draws on /dev/tty with ncurses (standard input and output stay free for a
// caller); "none" draws nothing. Chosen by JOINDOOR_CONSOLE: tty, none or auto (tty when
// /dev/tty opens and is not the caller's line).
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/console/console.h"
#include "platform/core/unique_fd.h"

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual bool Headless() const = 0;
  // Brings the terminal up to date with the screen now; cheap when nothing changed. The idle
  // waiter calls it before it blocks.
  virtual void Refresh() = 0;
  // Reads whatever the terminal has typed and puts it into the keyboard as PC keys. While the
  // program is busy writing it is called at every key test, so it also redraws the terminal,
  // but at most once every kBusyRedrawMillis: long output shows as it goes, never once per
  // character.
  virtual void PumpInput() = 0;
  static constexpr int kBusyRedrawMillis = 20;
  // Descriptor that becomes readable when the sysop types; -1 when there is none.
  virtual int InputFd() const = 0;
  // Around a child program that shares the terminal.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // At program end: the terminal keeps the last picture of the local screen.
  virtual void Finish() = 0;
};

enum class ConsoleMode { Tty, None, Auto };

// Fails when a tty front-end was asked for and could not be had.
using FrontEndResult = Result<std::unique_ptr<FrontEnd>>;

// Opens the front-end for a mode. With Auto, a terminal that cannot be had gives the headless
// one; with Tty it gives an error. callerFds lists the descriptors a caller is on, so that auto
// does not take the caller's own terminal.
FrontEndResult OpenFrontEnd(ConsoleMode mode, LocalConsole& console,
                            const std::vector<int>& callerFds);
std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd();
// The number of rows of the terminal OpenFrontEnd would draw on for this mode, read before the
// console is made (the local screen has as many rows as the sysop's terminal at start-up, and
// never fewer than the PC's 25: a smaller terminal shows the part of the screen around the
// cursor); 0 when it would be headless.
int TerminalRows(ConsoleMode mode, const std::vector<int>& callerFds);

// The terminal front-end on an open descriptor of the sysop's terminal, which it takes over
// (front_end_tty.cpp). Fails with a message when the terminal cannot be driven.
FrontEndResult MakeTtyFrontEnd(LocalConsole& console, UniqueFd tty);
