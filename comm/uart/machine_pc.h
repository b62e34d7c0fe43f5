#pragma once
// MachinePc: the PC the UART driver reaches on the program's machine: the hardware's I/O bus and
// CPU (interrupt flag, vectors), the system BIOS's model byte and configuration call, and the
// machine's wait for its lines. Made only where the PC hardware exists; on a machine without it
// the driver gets a FloatingPc instead.
#include <functional>

#include "comm/uart/pc_access.h"

class Idle;
class PcHardware;
class SystemBios;

class MachinePc final : public PcAccess {
 public:
  MachinePc(PcHardware& hardware, SystemBios& bios, Idle& idle, std::function<void()> waitForLines)
      : hardware_(hardware), bios_(bios), idle_(idle), wait_(std::move(waitForLines)) {}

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
  PcHardware& hardware_;
  SystemBios& bios_;
  Idle& idle_;
  std::function<void()> wait_;
};

// A PC with nothing on its I/O bus (the FOSSIL build's machine): every port reads FFh, as on a
// PC with nothing at the address, writes go nowhere, and the interrupt flag is a flag.
class FloatingPc final : public PcAccess {
 public:
  FloatingPc(SystemBios& bios, std::function<void()> waitForLines)
      : bios_(bios), wait_(std::move(waitForLines)) {}

  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t, std::uint8_t) override {}
  bool DisableInterrupts() override;
  void RestoreInterrupts(bool wereEnabled) override { flag_ = wereEnabled; }
  InterruptVector GetVector(std::uint8_t) override { return {}; }
  void SetVector(std::uint8_t, InterruptVector) override {}
  std::uint8_t ModelByte() override;
  SystemConfiguration SystemConfig() override;
  void Wait() override { wait_(); }
  void NoteProgress() override {}  // nothing is ever received

 private:
  SystemBios& bios_;
  std::function<void()> wait_;
  bool flag_ = true;
};
