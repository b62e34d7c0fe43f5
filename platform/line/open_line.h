#pragma once
// OpenLine: the line on the host that a JOINDOOR_COMn value names (line_wiring.h), opened.
//
// Opening waits where the sysop would: connect: up to 15 seconds for the other side to answer,
// pty: for a terminal program to open the other end. listen: binds and listens at once (a port
// that cannot be had fails the open) and waits for its first caller only when the program
// answers the line (Line::Answer), then stops listening. stdio and a terminal handed over with fd:
// are put into raw mode while the door has them; Release gives back their settings and descriptor
// flags. Opening a line also makes a write to a peer that has gone an error instead of SIGPIPE
// (platform/core/sigpipe.h).
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/line/line.h"
#include "platform/line/line_wiring.h"

using OpenedLine = Result<std::unique_ptr<Line>>;
// Opens the line (connecting, accepting, opening the device). A failure says why.
// `stopFd`, when given, is watched while pty: waits for its terminal program (the signal pipe):
// once it is readable the wait ends and the open fails. What made it readable is left there to
// be read.
OpenedLine OpenLine(const LineSpec& wiring, int stopFd = -1);
