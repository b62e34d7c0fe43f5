#include "platform/hw/cpu.h"

void Cpu::RestoreInterrupts(bool enabled) {
  CallGate::Call call(*gate_);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if_.store(enabled, std::memory_order_relaxed);
  SyncPending();
}

InterruptVector Cpu::GetVector(std::uint8_t number) const {
  CallGate::Call call(*gate_);
  return vectors_[number];
}

void Cpu::SetVector(std::uint8_t number, InterruptVector vector) {
  // A platform call, so that no interrupt is taken through an entry half written.
  CallGate::Call call(*gate_);
  vectors_[number] = vector;
}
