#pragma once
// RegisterTrace: where a device model reports the register accesses a program makes, each once
// it is done, with the name of the register it reached ("read LSR = 60", "write THR 41"). The
// device knows its own register map and state (a UART's DLAB decides what offsets 0 and 1 are),
// so the names come from the chip, not from a copy of its map kept beside it. A device without
// a sink reports nothing and pays one pointer test per access.
//
// Accesses come inside a platform call, and in the stress mode from the timer signal (an
// interrupt handler's accesses): a sink only records.
#include <cstdint>

class RegisterTrace {
 public:
  virtual ~RegisterTrace() = default;
  // One access at `offset` from the device's first port: the register's name, the byte read or
  // written, and which.
  virtual void Accessed(std::uint16_t offset, const char* name, std::uint8_t value, bool write) = 0;
};
