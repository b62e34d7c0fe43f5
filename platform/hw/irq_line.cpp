/*
 * Gives a newly connected input the wire's present level at once.
 */
#include "platform/hw/irq_line.h"

void IrqLine::Connect(IrqInput* input) {
  input_ = input;
  if (input_) input_->SetLevel(High());
}
