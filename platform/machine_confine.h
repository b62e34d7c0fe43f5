#pragma once
// The caller's line while the door's confinement waits to be applied: what the caller sends
// stays on the host (in the socket, the pipe, the terminal) until the rules are in force, so no
// byte from the caller is parsed by a door that could still do anything its user may. Output
// goes out as usual, and the carrier reads as present meanwhile, since telling a hang-up would
// mean reading the input.
//
// Once the rules are applied the hold has nothing left to do: the machine takes the line back
// out of it (TakeHeldLine) and wires that in its place, so that no byte of the call passes the
// extra layer afterwards.
#include <memory>

#include "platform/host/confine.h"
#include "platform/line/line.h"

std::unique_ptr<Line> HeldLine(std::unique_ptr<Line> inner, const Confinement& confinement);
// The line `line` holds, taken out of it, when `line` is a hold made by HeldLine (which is left
// empty, to be dropped at once); nullptr when it is any other line.
std::unique_ptr<Line> TakeHeldLine(Line& line);
