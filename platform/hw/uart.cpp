#include "platform/hw/uart.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

using namespace uart;

namespace {

// The output a line may hold before the transmitter waits for it: a caller who stops reading
// keeps THRE clear from here on, and the driver's own queue fills.
constexpr std::size_t kLineBacklog = 16384;
// The receive FIFO's time-out: this many character times without a byte in or out.
constexpr int kTimeoutCharacters = 4;
constexpr int kTriggerLevels[4] = {1, 4, 8, 14};
// The most a paced receiver catches up at once after a late pump: one timer tick (55 ms), the
// longest a waiting machine sleeps while bytes wait.
constexpr std::int64_t kCatchUpNanos = 54'925'494;

}  // namespace

std::optional<UartType> UartTypeNamed(std::string_view name) {
  std::string lower;
  for (char c : name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "8250") return UartType::k8250B;
  if (lower == "16450") return UartType::k16450;
  if (lower == "16550") return UartType::k16550;
  if (lower == "16550a") return UartType::k16550A;
  return std::nullopt;
}

Uart::Uart(UartType type, IrqLine& irq, HwTime& time, Line* line)
    : type_(type), irq_(irq), time_(time), line_(line) {
  if (line_) news_word_ = line_->NewsWord();
  PumpModem();
  Reset();
  line_settings_ = Settings();
}

void Uart::Reline(Line* line) {
  line_ = line;
  news_word_ = line_ ? line_->NewsWord() : nullptr;
  quiet_ = false;
}

void Uart::Reset() {
  written_ = true;
  ier_ = lcr_ = mcr_ = 0;
  lsr_errors_ = 0;
  fifo_on_ = fifo_works_ = false;
  trigger_ = 1;
  ClearReceiver();
  tx_.Clear();
  tsr_full_ = false;
  thre_pending_ = false;
  loop_break_seen_ = false;
  msr_ = line_inputs_;
  UpdateIrq();
}

void Uart::TakeLineAsLeft() {
  const LineSettings s = line_ ? line_->Settings() : LineSettings{};
  const long speed = s.speed > 0 && s.speed <= kDivisorClock ? s.speed : kDivisorClock;
  const auto divisor = static_cast<std::uint16_t>(kDivisorClock / speed);
  dll_ = static_cast<std::uint8_t>(divisor);
  dlm_ = static_cast<std::uint8_t>(divisor >> 8);
  std::uint8_t lcr = static_cast<std::uint8_t>(std::clamp(s.dataBits, 5, 8) - 5);
  if (s.stopBits == 2) lcr |= kLcrTwoStop;
  switch (s.parity) {
    case 'O':
      lcr |= kLcrParity;
      break;
    case 'E':
      lcr |= kLcrParity | kLcrEven;
      break;
    case 'M':
      lcr |= kLcrParity | kLcrStick;
      break;
    case 'S':
      lcr |= kLcrParity | kLcrEven | kLcrStick;
      break;
    default:
      break;
  }
  lcr_ = lcr;
  line_settings_ = Settings();
  WriteMcr(kMcrDtr | kMcrRts);
  written_ = true;
}

std::int64_t Uart::CharacterNanos() const {
  const std::int64_t divisor = Divisor();
  if (divisor == 0) return 0;
  const int data = (lcr_ & 0x03) + 5;
  const int parity = (lcr_ & kLcrParity) ? 1 : 0;
  // In half bits, for the one and a half stop bits of a 5-bit character.
  const int stopHalves = (lcr_ & kLcrTwoStop) ? (data == 5 ? 3 : 4) : 2;
  const std::int64_t halves = 2 * (1 + data + parity) + stopHalves;
  return halves * divisor * 1'000'000'000 / (2 * kDivisorClock);
}

LineSettings Uart::Settings() const {
  LineSettings s;
  s.speed = Divisor() ? kDivisorClock / Divisor() : 0;
  if (!(lcr_ & kLcrParity))
    s.parity = 'N';
  else if (lcr_ & kLcrStick)
    s.parity = (lcr_ & kLcrEven) ? 'S' : 'M';
  else
    s.parity = (lcr_ & kLcrEven) ? 'E' : 'O';
  s.dataBits = (lcr_ & 0x03) + 5;
  s.stopBits = (lcr_ & kLcrTwoStop) ? 2 : 1;
  return s;
}

namespace {

// The interrupt conditions as bits in rank order, highest first.
constexpr unsigned kCondLineStatus = 1, kCondReceived = 2, kCondTimeout = 4, kCondTransmit = 8,
                   kCondModemStatus = 16;

// The conditions each IER value lets through.
constexpr std::array<std::uint8_t, 16> kEnabledBy = [] {
  std::array<std::uint8_t, 16> table{};
  for (unsigned ier = 0; ier < 16; ++ier) {
    unsigned bits = 0;
    if (ier & kIerReceived) bits |= kCondReceived | kCondTimeout;
    if (ier & kIerTransmit) bits |= kCondTransmit;
    if (ier & kIerLineStatus) bits |= kCondLineStatus;
    if (ier & kIerModemStatus) bits |= kCondModemStatus;
    table[ier] = static_cast<std::uint8_t>(bits);
  }
  return table;
}();

// IIR bits 3-0 of each source, in the order of Uart::Source.
constexpr std::array<std::uint8_t, 6> kIirId = {kIirNone,    kIirLineStatus, kIirReceived,
                                                kIirTimeout, kIirTransmit,   kIirModemStatus};

}  // namespace

const std::array<Uart::Source, 32> Uart::kHighest = [] {
  std::array<Source, 32> table{};
  for (unsigned set = 0; set < 32; ++set)
    table[set] = (set & kCondLineStatus)    ? Source::LineStatus
                 : (set & kCondReceived)    ? Source::Received
                 : (set & kCondTimeout)     ? Source::Timeout
                 : (set & kCondTransmit)    ? Source::Transmit
                 : (set & kCondModemStatus) ? Source::ModemStatus
                                            : Source::None;
  return table;
}();

void Uart::UpdateIrq() {
  // Received data: the trigger level in a working FIFO, one byte without it. The character
  // time-out ranks with it and is only ever pending in a working FIFO.
  const int level = FifoWorks() ? trigger_ : 1;
  conditions_ = static_cast<std::uint8_t>(
      ((lsr_errors_ & kLsrErrors) != 0 ? kCondLineStatus : 0u) |
      (rx_.Count() >= static_cast<std::size_t>(level) ? kCondReceived : 0u) |
      (timeout_pending_ ? kCondTimeout : 0u) | (thre_pending_ ? kCondTransmit : 0u) |
      ((msr_ & kMsrDeltas) != 0 ? kCondModemStatus : 0u));
  Resolve();
}

void Uart::SetThre(bool pending) {
  thre_pending_ = pending;
  conditions_ = static_cast<std::uint8_t>(pending ? conditions_ | kCondTransmit
                                                  : conditions_ & ~kCondTransmit);
  Resolve();
}

void Uart::Resolve() {
  source_ = kHighest[conditions_ & kEnabledBy[ier_ & kIerBits]];
  irq_.Set((mcr_ & kMcrOut2) && source_ != Source::None);
}

std::uint8_t Uart::Iir(Source source) const {
  std::uint8_t id = kIirId[static_cast<std::size_t>(source)];
  if (fifo_on_ && type_ == UartType::k16550A) id |= kIirFifoOn;
  if (fifo_on_ && type_ == UartType::k16550) id |= kIirFifoBroken;
  return id;
}

void Uart::WriteThr(std::uint8_t value) {
  if (tx_.Count() < TxCapacity()) {
    tx_.Push(value);
  } else if (!FifoWorks()) {
    tx_.Front() = value;  // a full holding register is overwritten; a full FIFO loses the byte
  }
  SetThre(false);
}

void Uart::WriteIer(std::uint8_t value) {
  ier_ = static_cast<std::uint8_t>(value & kIerBits);
  // Not only a change of the bit: every write with it set while the holding register is empty
  // raises THRE again. Drivers kick their transmitter this way.
  SetThre((ier_ & kIerTransmit) ? thre_pending_ || tx_.Empty() : false);
}

// The trace's calls, out of the way of the accesses, which pay one pointer test for them.
void Uart::TraceRead(std::uint16_t offset, std::uint8_t value, bool dlab) {
  trace_->Accessed(offset, RegisterName(offset, false, dlab), value, false);
}

void Uart::TraceWrite(std::uint16_t offset, std::uint8_t value, bool dlab) {
  trace_->Accessed(offset, RegisterName(offset, true, dlab), value, true);
}

// The accesses of a transmitting driver (LSR with nothing received, IIR, IER; THR and IER
// written) are taken in a few steps; the rest, and every access while traced, go through the
// switch over the register map.
std::uint8_t Uart::Read(std::uint16_t offset) {
  if (!(lcr_ & kLcrDlab) && !trace_) {
    std::uint8_t value;
    switch (offset & 7) {
      case kLsr:
        if (!rx_.Empty() || lsr_errors_ != 0) return ReadRegister(offset);
        value = TransmitterStatus();
        break;
      case kIir:
        value = ReadIir();
        break;
      case kIer:
        value = ier_;
        break;
      default:
        return ReadRegister(offset);
    }
    if (LineMayHaveNews()) Ask();
    return value;
  }
  return ReadRegister(offset);
}

void Uart::Write(std::uint16_t offset, std::uint8_t value) {
  if (!(lcr_ & kLcrDlab) && !trace_) {
    if ((offset & 7) == kThr) {
      WriteThr(value);
      AskIfDue();
      return;
    }
    if ((offset & 7) == kIer) {
      WriteIer(value);  // IER leaves the line side nothing to do
      return;
    }
  }
  WriteRegister(offset, value);
}

std::uint8_t Uart::ReadRegister(std::uint16_t offset) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  std::uint8_t value = 0;
  switch (offset & 7) {
    case kRbr:
      if (dlab) {
        value = dll_;
      } else {
        value = ReadRbr();
        // The only read that can leave the line side something to do: a byte taken from a
        // working FIFO starts its time-out count again.
        AskIfDue();
      }
      break;
    case kIer:
      value = dlab ? dlm_ : ier_;
      break;
    case kIir:
      value = ReadIir();
      break;
    case kLcr:
      value = lcr_;
      break;
    case kMcr:
      value = mcr_;
      break;
    case kLsr:
      // With nothing received and no error to report, LSR is the transmitter's state alone,
      // and the read changes nothing: the transmitting driver's poll, taken in a few steps.
      if (rx_.Empty() && lsr_errors_ == 0)
        value = TransmitterStatus();
      else
        value = ReadLsr();
      break;
    case kMsr:
      value = ReadMsr();
      break;
    default:  // kScr
      value = type_ == UartType::k8250B ? kNoScratch : scr_;
      break;
  }
  // A read also asks while the line may have news, which the pump then takes.
  if (LineMayHaveNews()) Ask();
  if (trace_) [[unlikely]]
    TraceRead(offset, value, dlab);
  return value;
}

void Uart::WriteRegister(std::uint16_t offset, std::uint8_t value) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  bool ask = true;
  // What the line is given comes from MCR, LCR and the divisor latch only: a write to one of
  // them marks the outputs for the next pump.
  switch (offset & 7) {
    case kThr:
      if (dlab) {
        dll_ = value;
        written_ = true;
      } else {
        WriteThr(value);
      }
      break;
    case kIer:
      if (dlab) {
        dlm_ = value;
        written_ = true;
        break;
      }
      WriteIer(value);
      ask = false;  // IER leaves the line side nothing to do
      break;
    case kFcr:
      WriteFcr(value);
      break;
    case kLcr:
      lcr_ = value;
      written_ = true;
      if (!(lcr_ & kLcrBreak)) loop_break_seen_ = false;
      break;
    case kMcr:
      written_ = true;
      WriteMcr(value);
      break;
    case kScr:
      if (type_ != UartType::k8250B) scr_ = value;
      ask = false;
      break;
    default:  // LSR and MSR are read-only (an LSR write is the maker's test)
      break;
  }
  if (ask) AskIfDue();
  // The register the write reached: DLAB as it was before it (a write to LCR may change it).
  if (trace_) [[unlikely]]
    TraceWrite(offset, value, dlab);
}

std::uint8_t Uart::ReadIir() {
  const std::uint8_t value = Iir(source_);
  // Reading IIR clears THRE only when THRE is what this read showed: a THRE hidden behind
  // received data must survive the read, or the transmitter would never start again.
  if (source_ == Source::Transmit) SetThre(false);
  return value;
}

std::uint8_t Uart::ReadRbr() {
  if (rx_.Empty()) return rbr_;
  const RxByte byte = rx_.Pop();
  rbr_ = byte.value;
  if (FifoWorks() && !rx_.Empty()) RevealTop();
  timeout_pending_ = false;
  rx_touched_ = true;
  UpdateIrq();
  return byte.value;
}

std::uint8_t Uart::ReadLsr() {
  std::uint8_t lsr = lsr_errors_;
  if (!rx_.Empty()) lsr |= kLsrDataReady;
  lsr |= TransmitterStatus();
  if (FifoWorks())
    for (std::size_t i = 0; i < rx_.Count(); ++i)
      if (rx_.At(i).errors) lsr |= kLsrFifoError;
  // The top byte's errors have been reported; the byte itself stays until RBR is read.
  if (FifoWorks() && !rx_.Empty()) rx_.Front().errors = 0;
  if (lsr_errors_ != 0) {
    lsr_errors_ = 0;
    UpdateIrq();  // the line-status condition, if there was one, is gone
  }
  return lsr;
}

std::uint8_t Uart::ReadMsr() {
  const std::uint8_t msr = msr_;
  msr_ = static_cast<std::uint8_t>(msr_ & ~kMsrDeltas);
  UpdateIrq();
  return msr;
}

void Uart::WriteFcr(std::uint8_t value) {
  if (!HasFcr()) return;
  const bool on = (value & kFcrEnable) != 0;
  if (on != fifo_on_) {
    fifo_on_ = on;
    fifo_works_ = on && type_ == UartType::k16550A;
    if (type_ == UartType::k16550A) {
      ClearReceiver();
      ClearTransmitter();
    }
  }
  // With bit 0 clear the other bits are not taken.
  if (on) {
    trigger_ = kTriggerLevels[value >> 6];
    if (type_ == UartType::k16550A) {
      if (value & kFcrClearReceive) ClearReceiver();
      if (value & kFcrClearTransmit) ClearTransmitter();
    }
  }
  UpdateIrq();
}

void Uart::WriteMcr(std::uint8_t value) {
  mcr_ = static_cast<std::uint8_t>(value & kMcrBits);
  SetInputs(Loopback() ? LoopbackInputs() : line_inputs_);
  UpdateIrq();
}

void Uart::Receive(std::uint8_t value, std::uint8_t errors) {
  if (!FifoWorks()) {
    if (rx_.Empty()) {
      rx_.Push({value, errors});
    } else {
      lsr_errors_ |= kLsrOverrun;  // the new byte overwrites RBR
      rx_.Front() = {value, errors};
    }
    lsr_errors_ |= errors;
  } else if (rx_.Full()) {
    lsr_errors_ |= kLsrOverrun;  // a full FIFO keeps what it has
  } else {
    rx_.Push({value, errors});
    if (rx_.Count() == 1) RevealTop();
  }
  rx_touched_ = true;
  UpdateIrq();
}

void Uart::RevealTop() {
  lsr_errors_ |= rx_.Front().errors;
}

void Uart::ClearReceiver() {
  rx_.Clear();
  timeout_pending_ = false;
  rx_touched_ = true;
}

void Uart::ClearTransmitter() {
  const bool had = !tx_.Empty();
  tx_.Clear();
  // THRE becomes set: an interrupt as for any other emptying of the holding register.
  if (had) thre_pending_ = true;
}

std::uint8_t Uart::LoopbackInputs() const {
  std::uint8_t status = 0;
  if (mcr_ & kMcrRts) status |= kMsrCts;
  if (mcr_ & kMcrDtr) status |= kMsrDsr;
  if (mcr_ & kMcrOut1) status |= kMsrRi;
  if (mcr_ & kMcrOut2) status |= kMsrDcd;
  return status;
}

void Uart::SetInputs(std::uint8_t status) {
  const std::uint8_t old = static_cast<std::uint8_t>(msr_ & 0xF0);
  const std::uint8_t changed = static_cast<std::uint8_t>(old ^ status);
  std::uint8_t deltas = static_cast<std::uint8_t>(msr_ & kMsrDeltas);
  if (changed & kMsrCts) deltas |= kMsrDeltaCts;
  if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
  if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
  // The ring indicator's delta is its trailing edge only: on to off.
  if ((old & kMsrRi) && !(status & kMsrRi)) deltas |= kMsrTrailingRi;
  msr_ = static_cast<std::uint8_t>(status | deltas);
  UpdateIrq();
}

bool Uart::Pump() {
  // A pump runs at the end of every port access, so it asks the line only what can have
  // changed: its input and modem inputs while it may have news, the outputs after a register
  // write (or while a break waits to end).
  const bool news = LineMayHaveNews();
  bool moved = news && PumpModem();
  if (written_ || line_break_) PumpOutputs();
  moved = PumpTransmit() || moved;
  if (news)
    moved = PumpReceive() || moved;
  else
    rx_paced_ = false;  // nothing waits in the line
  if (Loopback() && (lcr_ & kLcrBreak) && !loop_break_seen_) {
    // The receiver sees the line held at spacing: one 00h with break and framing error.
    loop_break_seen_ = true;
    Receive(0x00, kLsrBreak | kLsrFraming);
    moved = true;
  }
  PumpTimeout();
  // What the line says now that the pump has taken its news, for the reads until the next. A
  // line without news is not asked again: what the pump gave it cannot bring any, and a hang-up
  // moves the news word itself.
  if (news) SampleNews();
  return moved;
}

bool Uart::SampleNews() {
  if (news_word_) quiet_mark_ = news_word_->load(std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const bool news = line_->MayHaveNews();
  quiet_ = news_word_ != nullptr && !news;
  return news;
}

bool Uart::PumpModem() {
  std::uint8_t status = 0;
  if (line_) {
    if (line_->Carrier()) status |= kMsrDcd;
    if (line_->Dsr()) status |= kMsrDsr;
    if (line_->Cts()) status |= kMsrCts;
    if (line_->Ri()) status |= kMsrRi;
  }
  if (status == line_inputs_) return false;
  line_inputs_ = status;
  if (!Loopback()) SetInputs(status);
  return true;
}

void Uart::PumpOutputs() {
  written_ = false;
  if (!line_ || Loopback()) return;
  const bool dtr = (mcr_ & kMcrDtr) != 0, rts = (mcr_ & kMcrRts) != 0;
  if (line_dtr_ != dtr) {
    line_dtr_ = dtr;
    line_->SetDtr(dtr);
  }
  if (line_rts_ != rts) {
    line_rts_ = rts;
    line_->SetRts(rts);
  }
  // The settings go out when the program has finished setting them (DLAB clear again), so a
  // terminal never gets the half-written ones between the latch and the format.
  if (!(lcr_ & kLcrDlab)) {
    const LineSettings s = Settings();
    const LineSettings& was = line_settings_;
    if (s.speed != was.speed || s.parity != was.parity || s.dataBits != was.dataBits ||
        s.stopBits != was.stopBits) {
      line_settings_ = s;
      line_->SetSettings(s);
    }
  }
  // The clock is read only while a break starts or waits to end: a read costs more than the rest
  // of a pump, and a pump runs at every port access.
  const bool hold = (lcr_ & kLcrBreak) != 0;
  if (hold == line_break_) return;
  const std::int64_t now = time_.Nanos();
  if (hold && !line_break_) {
    line_break_ = true;
    break_since_ = now;
    line_->SetBreak(true);
  } else if (!hold && line_break_ && now - break_since_ >= CharacterNanos()) {
    // A break is at least one character time long, however soon the program ends it.
    line_break_ = false;
    line_->SetBreak(false);
  }
}

bool Uart::PumpTransmit() {
  if (Divisor() == 0) return false;
  bool moved = false;
  for (;;) {
    if (tsr_full_) {
      if (Loopback()) {
        if (!(lcr_ & kLcrBreak)) Receive(tsr_, 0);
      } else if (line_) {
        if (line_->Pending() >= kLineBacklog) {
          line_->Flush();
          if (line_->Pending() >= kLineBacklog) break;
        }
        if (!line_break_) line_->Write(tsr_);  // shifted out under a break: lost
      }
      tsr_full_ = false;
      moved = true;
    }
    if (tx_.Empty()) break;
    tsr_ = tx_.Pop();
    tsr_full_ = true;
    if (tx_.Empty()) SetThre(true);
  }
  return moved;
}

bool Uart::PumpReceive() {
  rx_paced_ = false;
  if (!line_ || Loopback() || Divisor() == 0) return false;
  // RTS low holds the remote: the line keeps what it has.
  if (!(mcr_ & kMcrRts)) return false;
  if (!pace_) {
    bool moved = false;
    while (rx_.Count() < RxCapacity()) {
      const int byte = line_->Read();
      if (byte < 0) break;
      Receive(static_cast<std::uint8_t>(byte), 0);
      moved = true;
    }
    return moved;
  }
  bool moved = false;
  const std::int64_t now = time_.Nanos();
  while (rx_.Count() < RxCapacity()) {
    if (line_->Available() == 0) {
      // The line is quiet now: the next byte to come is on the wire no earlier than this.
      rx_due_ = std::max(rx_due_, now);
      break;
    }
    if (now < rx_due_) {
      rx_paced_ = true;  // its character time has not come: the pump looks again
      break;
    }
    const int byte = line_->Read();
    if (byte < 0) break;
    Receive(static_cast<std::uint8_t>(byte), 0);
    moved = true;
    // The next one follows a character time after this one. A pump that came late (the
    // machine slept for up to a tick) lets through what the wire brought meanwhile, as far as
    // the receiver has room, but never more than a tick's worth at once.
    rx_due_ = std::max(rx_due_, now - kCatchUpNanos) + CharacterNanos();
  }
  return moved;
}

bool Uart::TakesInput() {
  if (!line_ || Loopback() || Divisor() == 0 || !(mcr_ & kMcrRts)) return false;
  if (rx_.Count() >= RxCapacity()) return false;
  return !pace_ || time_.Nanos() >= rx_due_;
}

void Uart::PumpTimeout() {
  // The quiet time matters only while bytes wait in a working FIFO: a byte arriving in an empty
  // one, a FIFO switched on, a read, all touch the receiver, so the count starts again then.
  // Otherwise the clock is not read at all.
  if (!FifoWorks() || rx_.Empty()) {
    rx_touched_ = false;
    return;
  }
  if (timeout_pending_ && !rx_touched_) return;
  const std::int64_t now = time_.Nanos();
  if (rx_touched_) {
    rx_touched_ = false;
    rx_quiet_since_ = now;
  }
  if (timeout_pending_) return;
  const std::int64_t character = CharacterNanos();
  if (character > 0 && now - rx_quiet_since_ >= kTimeoutCharacters * character) {
    timeout_pending_ = true;
    UpdateIrq();
  }
}
