#include "platform/hw/irq_line.h"

void IrqLine::Connect(IrqInput* input) {
  input_ = input;
  if (input_) input_->SetLevel(High());
}

void IrqLine::Drive(bool high) {
  const bool was = High();
  driving_ += high ? 1 : -1;
  if (High() == was) return;
  if (High()) ++rising_;
  if (input_) input_->SetLevel(High());
}
