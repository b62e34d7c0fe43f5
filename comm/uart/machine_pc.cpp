/*
 * Connects the UART driver's PcAccess calls to a machine. MachinePc forwards port, interrupt and
 * vector calls to the PC hardware, while FloatingPc answers as an empty bus and keeps just an
 * interrupt flag. Both share the two helpers that ask the system BIOS for the model byte and the
 * configuration table.
 */
#include "comm/uart/machine_pc.h"

#include <utility>

#include "platform/bios/regs.h"
#include "platform/bios/system_bios.h"
#include "platform/host/idle.h"
#include "platform/hw/pc_hardware.h"

namespace {

std::uint8_t BiosModelByte(SystemBios& bios) {
  return bios.ReadByte(SystemBios::kRomSegment, SystemBios::kModelOffset);
}

SystemConfiguration BiosSystemConfig(SystemBios& bios) {
  Regs r;
  r.set_ah(SystemBios::kGetConfiguration);
  // Cleared so that no stray pointer is reported if the call leaves ES:BX alone.
  r.es = 0;
  r.bx = 0;
  bios.Int15(r);
  SystemConfiguration config;
  config.carry = r.carry;
  config.es = r.es;
  config.bx = r.bx;
  // With carry set the call has failed and ES:BX need not point at a table, so none is read.
  if (!config.carry)
    for (std::size_t i = 0; i < config.table.size(); ++i)
      config.table[i] = bios.ReadByte(r.es, static_cast<std::uint16_t>(r.bx + i));
  return config;
}

}  // namespace

std::uint8_t MachinePc::In(std::uint16_t port) {
  return hardware_.bus().In(port);
}

void MachinePc::Out(std::uint16_t port, std::uint8_t value) {
  hardware_.bus().Out(port, value);
}

bool MachinePc::DisableInterrupts() {
  return hardware_.cpu().DisableInterrupts();
}

void MachinePc::RestoreInterrupts(bool wereEnabled) {
  hardware_.cpu().RestoreInterrupts(wereEnabled);
}

InterruptVector MachinePc::GetVector(std::uint8_t number) {
  return hardware_.cpu().GetVector(number);
}

void MachinePc::SetVector(std::uint8_t number, InterruptVector vector) {
  hardware_.cpu().SetVector(number, vector);
}

std::uint8_t MachinePc::ModelByte() {
  return BiosModelByte(bios_);
}

SystemConfiguration MachinePc::SystemConfig() {
  return BiosSystemConfig(bios_);
}

void MachinePc::Wait() {
  wait_();
}

std::uint8_t FloatingPc::In(std::uint16_t) {
  return IoBus::kFloating;
}

bool FloatingPc::DisableInterrupts() {
  // Returns the state before the call, so sections can nest: the outer gets true, the inner false,
  // and restoring the inner leaves interrupts off.
  return std::exchange(flag_, false);
}

std::uint8_t FloatingPc::ModelByte() {
  return BiosModelByte(bios_);
}

SystemConfiguration FloatingPc::SystemConfig() {
  return BiosSystemConfig(bios_);
}

void MachinePc::NoteProgress() {
  idle_.NoteActivity();
}
