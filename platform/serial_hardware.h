#pragma once
// The serial hardware under the program: a resident FOSSIL driver serving the wired ports, or
// the PC's own UARTs at the ports' addresses, which the program drives itself.
enum class SerialHardware { Fossil, PcUarts };
