#pragma once
// PcAccess: what the UART driver reaches of the PC it runs on. The I/O ports (8-bit reads and
// writes), the CPU's interrupt flag, the interrupt vector table through the DOS get-vector and
// set-vector services, the BIOS model byte at F000:FFFEh and the BIOS system-configuration call
// (INT 15h, AH = C0h), and a way to wait when the driver has nothing to do but wait.
//
// An interrupt vector holds a routine of the program with its object, or the machine's default
// handler; the driver's interrupt entries are such routines, and what a vector held before the
// driver changed it is kept and put back as it was.
#include <array>
#include <cstdint>

#include "platform/hw/cpu.h"

// What INT 15h function C0h returns: the carry flag, ES:BX, and the first bytes of the table ES:BX
// points at (bytes 0-1 the table's length, 2 the model, 3 the submodel, 4 the BIOS revision).
struct SystemConfiguration {
  bool carry = true;
  std::uint16_t es = 0, bx = 0;
  std::array<std::uint8_t, 8> table{};
};

class PcAccess {
 public:
  virtual ~PcAccess() = default;

  virtual std::uint8_t In(std::uint16_t port) = 0;
  virtual void Out(std::uint16_t port, std::uint8_t value) = 0;
  // Clears the interrupt flag and returns whether it was set; RestoreInterrupts puts that state
  // back (and the interrupts that became pending meanwhile are taken then).
  [[nodiscard]] virtual bool DisableInterrupts() = 0;
  virtual void RestoreInterrupts(bool wereEnabled) = 0;
  virtual InterruptVector GetVector(std::uint8_t number) = 0;
  virtual void SetVector(std::uint8_t number, InterruptVector vector) = 0;
  virtual std::uint8_t ModelByte() = 0;
  virtual SystemConfiguration SystemConfig() = 0;
  // The driver is waiting for the interrupt handler to make progress (a drain of the output
  // queue): lets the machine sleep until something can have changed.
  virtual void Wait() = 0;
  // The program took a byte that the interrupt handler had queued. On a PC the program simply
  // runs on; here the machine's idle waiter would take the next keyboard test that finds
  // nothing, with nothing new on the hardware since the last one, for a program with nothing to
  // do and sleep, while more of what the caller typed waits in the queue. This tells it the
  // program is busy.
  virtual void NoteProgress() = 0;
};

// Interrupts off for the lifetime of the object, put back as they were when it ends.
class InterruptsOff {
 public:
  explicit InterruptsOff(PcAccess& pc) : pc_(pc), were_(pc.DisableInterrupts()) {}
  ~InterruptsOff() { pc_.RestoreInterrupts(were_); }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  PcAccess& pc_;
  bool were_;
};
