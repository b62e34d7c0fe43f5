#pragma once
// The machine's wiring of serial ports to its hardware, shared by the machine and by its
// start-up from the host: where a port's UART sits (its options, else the PC's place for the
// port), and the one check that it can sit there.
#include <string>

#include "base/result.h"
#include "platform/hw/pc_hardware.h"
#include "platform/line/line_wiring.h"

// Port n's UART (0-based) as the options of its JOINDOOR_COMn value place it (,base= ,irq=
// ,uart=), the PC's place for the port where they say nothing.
UartPlacement PlacementFor(int port, const LineOptions& options);

// Attaches port n's UART to the hardware, on `line`. When its ports are taken (by another
// port's UART or an interrupt controller) nothing is attached and the failure says so.
Status AttachPortUart(PcHardware& hardware, int port, const LineOptions& options, Line* line);
