#pragma once
// IrqLine: one interrupt request wire of the PC's bus, from the devices that drive it to one
// input of an interrupt controller. Several devices may drive one wire (COM1 and COM3 share
// IRQ 4); the wire is high while any of them drives it high, as on a PC, where only one of them
// should have its output enabled at a time.
//
// A device drives the wire through an IrqPin of its own. The controller's input (IrqInput)
// hears every change of the wire's level.
#include <cstdint>

class IrqInput {
 public:
  virtual ~IrqInput() = default;
  virtual void SetLevel(bool high) = 0;
};

class IrqLine {
 public:
  IrqLine() = default;
  IrqLine(const IrqLine&) = delete;
  IrqLine& operator=(const IrqLine&) = delete;

  void Connect(IrqInput* input);
  bool High() const { return driving_ > 0; }
  // How often the wire went from low to high: what an edge-triggered controller counts as
  // requests.
  std::uint64_t RisingEdges() const { return rising_; }

 private:
  friend class IrqPin;
  void Drive(bool high) {
    const int before = driving_;
    driving_ = before + (high ? 1 : -1);
    // The wire moves only when the first pin rises or the last one falls.
    if (high ? before != 0 : driving_ != 0) return;
    rising_ += high ? 1 : 0;
    if (input_) input_->SetLevel(high);
  }

  IrqInput* input_ = nullptr;
  int driving_ = 0;  // pins driving the wire high
  std::uint64_t rising_ = 0;
};

// A device's output onto one IrqLine.
class IrqPin {
 public:
  explicit IrqPin(IrqLine& line) : line_(line) {}
  ~IrqPin() { Set(false); }
  IrqPin(const IrqPin&) = delete;
  IrqPin& operator=(const IrqPin&) = delete;

  void Set(bool high) {
    if (high == high_) return;
    high_ = high;
    line_.Drive(high);
  }
  bool High() const { return high_; }
  IrqLine& Line() const { return line_; }

 private:
  IrqLine& line_;
  bool high_ = false;
};
