#pragma once
// Uart: an 8250-family UART (8250B, 16450, 16550, 16550A: one class, the type a parameter) with
// its line side on a Line. Its registers, their bits and names are in platform/hw/uart_regs.h.
//
// Interrupt sources, highest first: line status (IIR 06h), received data (04h; in FIFO mode the
// character time-out 0Ch at the same rank), transmit holding register empty (02h), modem status
// (00h). UpdateIrq ranks them into IIR and drives the IRQ pin; OUT2 gates the pin, as the PC's
// serial adapter wires it. The UART never calls an interrupt controller.
//
// The line side moves only in Pump(), which the machine runs at its delivery points and never
// from a signal, so that a register access touches no host resource and allocates nothing:
//   - transmit is not paced at the programmed speed: a byte written to THR goes to the line as
//     soon as the line takes it; a line holding back (its caller stopped reading) keeps THRE
//     clear;
//   - receive has back-pressure: the next byte is taken from the line only when RBR, or the
//     FIFO, has room, so the line's own buffer holds what the program has not read; while RTS
//     is low (a driver holding the remote with hardware flow control) nothing is taken and the
//     line keeps its bytes;
//   - with receive pacing on (the machine on the host's clock), bytes that wait in the line
//     reach the receiver one character time at the programmed speed after each other, as the
//     wire would bring them; a byte after a quiet line arrives at once. So a paste fills the
//     driver's input queue no faster than a real line would;
//   - the modem inputs are sampled from the line (DCD from carrier, DSR, CTS, RI), DTR and RTS
//     are driven out to it, the line settings (from the divisor and LCR) applied to it, and the
//     break put on it;
//   - the receive FIFO's time-out is counted on the device time.
// In loopback (MCR bit 4) the transmitter feeds the receiver and the line is neither driven nor
// read.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/ring.h"
#include "platform/hw/hw_time.h"
#include "platform/hw/io_bus.h"
#include "platform/hw/irq_line.h"
#include "platform/hw/register_trace.h"
#include "platform/hw/uart_regs.h"
#include "platform/line/line.h"

enum class UartType { k8250B, k16450, k16550, k16550A };

// "8250" (the 8250B), "16450", "16550", "16550A", in any letter case.
std::optional<UartType> UartTypeNamed(std::string_view name);

class Uart final : public IoDevice {
 public:
  // `line` may be null (a UART with nothing on its connector: no input, output lost, modem
  // inputs all off).
  Uart(UartType type, IrqLine& irq, HwTime& time, Line* line);

  std::uint8_t Read(std::uint16_t offset) override;
  void Write(std::uint16_t offset, std::uint8_t value) override;
  // Power-on values: IER 0, IIR 01h, LCR 0, MCR 0, LSR 60h, FIFO off; the divisor latch and the
  // scratch register keep what they hold, as on the chip.
  void Reset();
  // The line side (see the top of this file). Returns true when anything moved (a byte in or
  // out, a modem input changed), so the machine can count it as activity.
  bool Pump();
  // Where the UART asks for its pump: after a register access that leaves the line side
  // something to do (a write that changes what goes out, a byte to send, time to count, or a
  // read while the line may have news) it sets `bit` in `word`. The machine pumps only the
  // UARTs that asked, and keeps asking for one while Due(). Without a word it asks nobody.
  void AskPumpAt(std::atomic<std::uint32_t>* word, std::uint32_t bit) {
    ask_word_ = word ? word : &unasked_;
    ask_bit_ = bit;
  }
  // The line side has work whatever the line says: outputs to give it, bytes to send, a break
  // to end, a FIFO time-out counting.
  bool Due() const {
    return !tx_.Empty() || tsr_full_ || written_ || line_break_ || TimeoutRunning() || rx_paced_;
  }
  // Something on the chip waits for time to pass: bytes in the receiver (the FIFO's time-out),
  // bytes for the line, a break to end, the next received byte's character time.
  bool NeedsTime() const {
    return !rx_.Empty() || !tx_.Empty() || tsr_full_ || line_break_ || rx_paced_;
  }
  // Receive pacing (see the top of this file); off until turned on, so that a device test on a
  // clock it does not move gets every byte at once.
  void PaceReceive(bool on) { pace_ = on; }
  // Whether the receiver takes the line's next byte now: RTS raised, room in RBR or the FIFO,
  // and (paced) its character time come. A machine waiting for input waits on the line's
  // descriptor only then.
  bool TakesInput();
  // While bytes wait in the line for their character time: the device time the next one is
  // due; -1 otherwise.
  std::int64_t NextReceiveDue() const { return rx_paced_ ? rx_due_ : -1; }
  // The FIFO's character time-out is counting: it fires within a few character times.
  bool TimeoutRunning() const { return FifoWorks() && !rx_.Empty() && !timeout_pending_; }
  // The state a BBS leaves a port in when it starts a door: the line's speed and format in the
  // divisor latch and LCR (115200 bps when the line has no speed of its own), DTR and RTS
  // raised, OUT2 and every interrupt off. The line keeps the settings it has.
  void TakeLineAsLeft();

  // Every access through Read and Write is reported to `trace` (nullptr: none), with the name
  // of the register it reached.
  void TraceTo(RegisterTrace* trace) { trace_ = trace; }
  // The connector's line is reached through `line` from now on: the same line without a
  // wrapper that stood in front of it. The chip's registers stay as they are; the line is
  // asked for news again at the next pump.
  void Reline(Line* line);

  UartType Type() const { return type_; }
  // Whether the chip drives its IRQ line: a request pending with OUT2 on. Other devices may
  // drive the same line; this is this chip's part only.
  bool Requesting() const { return irq_.High(); }

 private:
  enum class Source : std::uint8_t { None, LineStatus, Received, Timeout, Transmit, ModemStatus };
  static const std::array<Source, 32> kHighest;  // the highest of a set of conditions
  struct RxByte {
    std::uint8_t value;
    std::uint8_t errors;  // LSR PE, FE, BI of this byte
  };

  bool FifoWorks() const { return fifo_works_; }
  bool HasFcr() const { return type_ == UartType::k16550 || type_ == UartType::k16550A; }
  bool Loopback() const { return (mcr_ & uart::kMcrLoop) != 0; }
  std::uint16_t Divisor() const { return static_cast<std::uint16_t>(dlm_ << 8 | dll_); }
  std::size_t RxCapacity() const { return FifoWorks() ? rx_.Capacity() : 1; }
  std::size_t TxCapacity() const { return FifoWorks() ? tx_.Capacity() : 1; }
  // One character on the wire (start, data, parity, stop bits) at the programmed speed; 0 when
  // the divisor is 0 and nothing moves.
  std::int64_t CharacterNanos() const;
  LineSettings Settings() const;

  std::uint8_t Iir(Source source) const;
  // Works out the interrupt conditions from the registers into conditions_, then the highest
  // enabled one into source_ (what IIR shows), and drives the IRQ pin; called after every change
  // of what they depend on. The transmitter's condition, which changes at every byte, has a
  // shorter way: SetThre changes it alone, and Resolve works out the rest from conditions_ as
  // they stand.
  void UpdateIrq();
  void SetThre(bool pending);
  void Resolve();

  // One switch each over the register map, for every access but the few Read and Write take
  // themselves (a transmitting driver's).
  std::uint8_t ReadRegister(std::uint16_t offset);
  void WriteRegister(std::uint16_t offset, std::uint8_t value);
  // These report an access to the trace, with DLAB as the access found it.
  [[gnu::cold]] [[gnu::noinline]] void TraceRead(std::uint16_t offset, std::uint8_t value,
                                                 bool dlab);
  [[gnu::cold]] [[gnu::noinline]] void TraceWrite(std::uint16_t offset, std::uint8_t value,
                                                  bool dlab);

  std::uint8_t ReadRbr();
  std::uint8_t ReadIir();
  // LSR's transmitter bits: THRE with nothing in THR or the FIFO, TEMT with the shift register
  // empty as well.
  std::uint8_t TransmitterStatus() const {
    return !tx_.Empty() ? 0 : tsr_full_ ? uart::kLsrThre : uart::kLsrThre | uart::kLsrTemt;
  }
  // LSR with what the receiver has to report; the read clears the errors.
  std::uint8_t ReadLsr();
  std::uint8_t ReadMsr();
  void WriteThr(std::uint8_t value);
  void WriteIer(std::uint8_t value);
  void WriteFcr(std::uint8_t value);
  void WriteMcr(std::uint8_t value);

  // A character completely received: into RBR or the FIFO, or an overrun.
  void Receive(std::uint8_t value, std::uint8_t errors);
  void ClearReceiver();
  void ClearTransmitter();
  // The byte at the top of the receive FIFO shows its errors in LSR.
  void RevealTop();
  // The modem inputs as the MSR sees them (the line's, or MCR's in loopback); deltas set.
  void SetInputs(std::uint8_t status);
  std::uint8_t LoopbackInputs() const;
  bool PumpTransmit();
  bool PumpReceive();
  bool PumpModem();
  void PumpOutputs();
  void PumpTimeout();

  const UartType type_;
  IrqPin irq_;
  HwTime& time_;
  Line* line_;

  std::uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, dll_ = 0, dlm_ = 0;
  std::uint8_t lsr_errors_ = 0;   // OE, PE, FE, BI since LSR was last read
  std::uint8_t msr_ = 0;          // status bits 7-4 and deltas 3-0
  std::uint8_t line_inputs_ = 0;  // the line's modem inputs as last sampled (MSR bits 7-4)
  bool fifo_on_ = false;
  bool fifo_works_ = false;  // fifo_on_ on a 16550A: the FIFO is in use
  int trigger_ = 1;

  // Without a working FIFO each holds one byte: RBR and THR.
  Ring<RxByte, uart::kFifoSize> rx_;
  std::uint8_t rbr_ = 0;  // the last byte read: what RBR shows when nothing waits
  Ring<std::uint8_t, uart::kFifoSize> tx_;
  bool tsr_full_ = false;  // the transmit shift register holds a byte the line has not taken
  std::uint8_t tsr_ = 0;

  std::uint8_t conditions_ = 0;   // the interrupt conditions, one bit each in rank order
  Source source_ = Source::None;  // the highest of them IER enables
  bool thre_pending_ = false;  // the THRE interrupt, latched until THR is written or IIR shows it
  bool timeout_pending_ = false;
  bool rx_touched_ = true;  // a byte came in or was read: the time-out count starts again
  std::int64_t rx_quiet_since_ = 0;
  // Receive pacing: whether it is on, the device time from which the next byte may arrive, and
  // whether bytes wait in the line for it.
  bool pace_ = false;
  std::int64_t rx_due_ = 0;
  bool rx_paced_ = false;
  bool loop_break_seen_ = false;  // the break of this LCR setting reached the loopback receiver

  // After an access: ask for the pump when it has something to do. A read also asks while the
  // line may have news (input, modem inputs), which the pump then takes. While the line side is
  // Due the pump keeps the bit set itself, so only the accesses that can make it due look.
  void AskIfDue() {
    if (Due()) Ask();
  }
  // The line's MayHaveNews, without asking it again while it said no and its news word (see
  // Line::NewsWord) has not moved since.
  bool LineMayHaveNews() {
    if (quiet_ && news_word_->load(std::memory_order_relaxed) == quiet_mark_) return false;
    return line_ != nullptr && SampleNews();
  }
  // Asks the line, noting the word first so that news coming after the answer moves it.
  bool SampleNews();
  void Ask() {
    ask_word_->store(ask_word_->load(std::memory_order_relaxed) | ask_bit_,
                     std::memory_order_relaxed);
  }

  // A register was written since the outputs last went to the line.
  bool written_ = true;
  // What the line was last given.
  std::optional<bool> line_dtr_, line_rts_;
  bool line_break_ = false;
  std::int64_t break_since_ = 0;
  LineSettings line_settings_{};

  const std::atomic<std::uint32_t>* news_word_ = nullptr;
  bool quiet_ = false;  // the line said it had no news, with news_word_ at quiet_mark_
  std::uint32_t quiet_mark_ = 0;

  std::atomic<std::uint32_t> unasked_{0};
  std::atomic<std::uint32_t>* ask_word_ = &unasked_;
  std::uint32_t ask_bit_ = 0;
  RegisterTrace* trace_ = nullptr;
};
