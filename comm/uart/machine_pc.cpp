#include "comm/uart/machine_pc.h"

#include <utility>

#include "platform/bios/regs.h"
#include "platform/machine.h"

std::uint8_t MachinePc::In(std::uint16_t port) {
  PcHardware* hw = machine_.hardware();
  return hw ? hw->bus().In(port) : IoBus::kFloating;
}

void MachinePc::Out(std::uint16_t port, std::uint8_t value) {
  if (PcHardware* hw = machine_.hardware()) hw->bus().Out(port, value);
}

bool MachinePc::DisableInterrupts() {
  PcHardware* hw = machine_.hardware();
  return hw ? hw->cpu().DisableInterrupts() : std::exchange(flag_, false);
}

void MachinePc::RestoreInterrupts(bool wereEnabled) {
  if (PcHardware* hw = machine_.hardware()) {
    hw->cpu().RestoreInterrupts(wereEnabled);
  } else {
    flag_ = wereEnabled;
  }
}

InterruptVector MachinePc::GetVector(std::uint8_t number) {
  PcHardware* hw = machine_.hardware();
  return hw ? hw->cpu().GetVector(number) : InterruptVector{};
}

void MachinePc::SetVector(std::uint8_t number, InterruptVector vector) {
  if (PcHardware* hw = machine_.hardware()) hw->cpu().SetVector(number, vector);
}

std::uint8_t MachinePc::ModelByte() {
  return machine_.systemBios().ReadByte(SystemBios::kRomSegment, SystemBios::kModelOffset);
}

SystemConfiguration MachinePc::SystemConfig() {
  Regs r;
  r.set_ah(SystemBios::kGetConfiguration);
  r.es = 0;
  r.bx = 0;
  machine_.systemBios().Int15(r);
  SystemConfiguration config;
  config.carry = r.carry;
  config.es = r.es;
  config.bx = r.bx;
  if (!config.carry)
    for (std::size_t i = 0; i < config.table.size(); ++i)
      config.table[i] = machine_.systemBios().ReadByte(r.es, static_cast<std::uint16_t>(r.bx + i));
  return config;
}

void MachinePc::Wait() {
  machine_.WaitForLines();
}

void MachinePc::NoteProgress() {
  machine_.idle().NoteActivity();
}
