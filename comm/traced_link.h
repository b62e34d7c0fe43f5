#pragma once
// TracedLink: a link whose operations are noted in the trace (kind link), one line each with
// its arguments and its result, then passed on to the back end's link unchanged. It is made in
// place of the back end's link only when the kind is traced, so a link that is not traced pays
// nothing.
//
//   0.210004 link   StartCall COM1 at 38400, remote = ok
//   0.212551 link   SendRemoteText 4 bytes: 1B 5B 32 4A  ".[2J"; remote output 1
//   0.514000 link   PortCharReady = yes (no 57 times before)
//   0.514010 link   PortReceiveChar = 32 "2"
//
// A run the kit sends in one operation is one line with its length and its first bytes. The
// two questions the key poll asks at every look, PortCharReady and PortCarrier, are noted when
// their answer changes, with how many times the answer before was given, so that a caller who
// sits at a menu does not fill the trace.
#include <memory>

#include "comm/link.h"
#include "platform/core/trace.h"

std::unique_ptr<Link> TracedLink(std::unique_ptr<Link> inner, Trace& trace);
