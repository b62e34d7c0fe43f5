#pragma once
// MachinePc: the PC the UART driver reaches, on the machine of the program: the hardware's I/O
// bus and CPU (interrupt flag, vectors), the system BIOS's model byte and configuration call,
// and the machine's wait for its lines. On a machine without the PC hardware (the FOSSIL
// build's) every port reads FFh, as on a PC with nothing at the address.
#include "comm/uart/pc_access.h"

class Machine;

class MachinePc final : public PcAccess {
 public:
  explicit MachinePc(Machine& machine) : machine_(machine) {}

  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;
  bool DisableInterrupts() override;
  void RestoreInterrupts(bool wereEnabled) override;
  InterruptVector GetVector(std::uint8_t number) override;
  void SetVector(std::uint8_t number, InterruptVector vector) override;
  std::uint8_t ModelByte() override;
  SystemConfiguration SystemConfig() override;
  void Wait() override;
  void NoteProgress() override;

 private:
  Machine& machine_;
  bool flag_ = true;  // the interrupt flag of a machine without the hardware
};
