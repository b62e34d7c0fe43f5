// Random register sequences against the emulated UART, one chip type per input, through the I/O
// bus, with a test line on its connector and a hand-moved device clock. The input is a script:
//   byte 0      the chip (bits 1-0: 8250B, 16450, 16550, 16550A); bit 2 starts it as it powers
//               on (divisor 0) instead of as a BBS leaves the port
//   then steps  an opcode byte and its operands (see Step below)
// Every step is one register access (or one change on the line's side) followed by the machine's
// delivery (the UART's Pump). Between the access and the delivery the target looks at the chip
// with accesses that do not deliver and change nothing it would not change anyway, and checks
// what a faithful chip guarantees:
//   - IIR bits 5-4 are 0, bits 7-6 follow the chip and its FIFO, the identification is one the
//     chip can give, its source is enabled in IER, a second read gives the same (or, after a
//     THRE the first read cleared, a lower one), and the IRQ line is high exactly when OUT2 is
//     set and something is pending; the checked IIR read also reads LSR and MSR and checks that
//     the source shown is there and no higher one is;
//   - IER, MCR, LCR, the divisor latch and the scratch register read back what was written (IER
//     bits 3-0, MCR bits 4-0); LSR and MSR deltas clear when read; MSR shows the line's inputs,
//     or in loopback MCR's outputs, and a delta for every change since the last read;
//   - the IRQ line is low whenever OUT2 is clear;
//   - no byte appears that nobody sent: the bytes the line gets are the THR bytes in order (a
//     subsequence: a full holding register or a FIFO clear may lose some), nothing reaches the
//     line in loopback, while the line holds back or with divisor 0; every byte read from RBR
//     was typed on the line, looped back from THR, or is the one read before;
//   - THRE is shown when it is owed (the holding register emptied, or IER bit 1 was written
//     while it was empty, and since then neither a THR write nor an IIR read showing it) unless
//     a higher source is, and never when it is not owed. THR bytes and
//     typed bytes are numbered by the target (01h-7Fh and 80h-FFh), so each one read or sent
//     tells where it came from; a loopback break gives 00h.
// A failed check prints what it saw and traps.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hw/call_gate.h"
#include "platform/hw/hw_time.h"
#include "platform/hw/io_bus.h"
#include "platform/hw/irq_line.h"
#include "platform/hw/testing/test_line.h"
#include "platform/hw/uart.h"

using namespace uart;

namespace {

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint8_t kErrorBits = kLsrErrors;

#define FUZZ_CHECK(cond, ...)                         \
  do {                                                \
    if (!(cond)) {                                    \
      std::fprintf(stderr, "uart_fuzz: %s: ", #cond); \
      std::fprintf(stderr, __VA_ARGS__);              \
      std::fprintf(stderr, "\n");                     \
      __builtin_trap();                               \
    }                                                 \
  } while (0)

// The UART on a bus of its own. The bus's delivery pumps the UART, as the machine's does, except
// while the target looks (quiet).
struct Rig final : CallGate::Owner {
  ManualHwTime time;
  TestLine line;
  IrqLine irq;
  CallGate gate{*this};
  IoBus bus{gate};
  std::unique_ptr<Uart> uart;
  IoRange range;
  bool quiet = false;

  Rig(UartType type, bool powerOn) {
    uart = std::make_unique<Uart>(type, irq, time, &line);
    if (!powerOn) uart->TakeLineAsLeft();
    range = bus.Claim(kBase, 8, *uart);
  }
  void AtCallEnd() override {
    if (!quiet) uart->Pump();
  }
  void Deliver() { CallGate::Call call(gate); }
  std::uint8_t Look(std::uint8_t reg) {
    quiet = true;
    const std::uint8_t v = bus.In(static_cast<std::uint16_t>(kBase + reg));
    quiet = false;
    return v;
  }
  void Poke(std::uint8_t reg, std::uint8_t value) {
    quiet = true;
    bus.Out(static_cast<std::uint16_t>(kBase + reg), value);
    quiet = false;
  }
};

// Greedy subsequence matching: true when `value` occurs in `stream` at or after `pos`, which is
// moved past it. Greedy is exact for "is a subsequence of".
bool Match(const std::vector<std::uint8_t>& stream, std::size_t& pos, std::uint8_t value) {
  while (pos < stream.size())
    if (stream[pos++] == value) return true;
  return false;
}

class Script {
 public:
  Script(UartType type, bool powerOn) : type_(type), rig_(type, powerOn) {
    // What the chip starts with, read without delivering.
    lcr_ = rig_.Look(kLcr);
    mcr_ = rig_.Look(kMcr);
    ier_ = rig_.Look(kIer);
    rig_.Poke(kLcr, static_cast<std::uint8_t>(lcr_ | kLcrDlab));
    dll_ = rig_.Look(kDll);
    dlm_ = rig_.Look(kDlm);
    rig_.Poke(kLcr, lcr_);
    msr_ = rig_.Look(kMsr);
    FUZZ_CHECK((msr_ & kMsrDeltas) == 0, "MSR %02X at the start", msr_);
    FUZZ_CHECK(rig_.Look(kIir) == kIirNone || (ier_ & kIerBits) != 0, "IIR pending with IER 0");
  }

  void Run(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
      const std::size_t sentBefore = rig_.line.Sent().size();
      const std::size_t unreadBefore = rig_.line.Unread();
      const std::uint8_t op = next();
      switch (op % 8) {
        case 0: {
          const std::uint8_t reg = next() & 7;
          WriteReg(reg, next());
          break;
        }
        case 1:
          ReadReg(next() & 7, false);
          break;
        case 2:
          ReadReg(kIir, true);
          break;
        case 3: {
          const int count = (next() & 31) + 1;
          std::string bytes;
          for (int k = 0; k < count; ++k) {
            const auto b = static_cast<std::uint8_t>(0x80 | (typed_.size() & 0x7F));
            typed_.push_back(b);
            bytes.push_back(static_cast<char>(b));
          }
          rig_.line.Type(bytes);
          break;
        }
        case 4:
          held_ = (next() & 1) != 0;
          rig_.line.Hold(held_);
          break;
        case 5: {
          const std::uint8_t b = next();
          const bool on = (b & 4) != 0;
          switch (b & 3) {
            case 0:
              rig_.line.SetCarrier(on);
              break;
            case 1:
              rig_.line.SetDsr(on);
              break;
            case 2:
              rig_.line.SetCts(on);
              break;
            default:
              rig_.line.SetRi(on);
              break;
          }
          break;
        }
        case 6: {
          const std::uint8_t b = next();
          rig_.time.Advance(static_cast<std::int64_t>((b & 0x3F) + 1) * 20'000 << ((b >> 6) * 3));
          break;
        }
        default:
          break;  // a delivery point and nothing else
      }
      rig_.Deliver();
      AfterStep(sentBefore, unreadBefore);
    }
  }

 private:
  bool FifoWorks() const { return type_ == UartType::k16550A && fifo_; }
  bool HasFcr() const { return type_ == UartType::k16550 || type_ == UartType::k16550A; }
  bool Dlab() const { return (lcr_ & kLcrDlab) != 0; }
  bool Loop() const { return (mcr_ & kMcrLoop) != 0; }
  std::uint8_t LineInputs() {
    std::uint8_t s = 0;
    if (rig_.line.Carrier()) s |= kMsrDcd;
    if (rig_.line.Dsr()) s |= kMsrDsr;
    if (rig_.line.Cts()) s |= kMsrCts;
    if (rig_.line.Ri()) s |= kMsrRi;
    return s;
  }
  std::uint8_t LoopInputs() const {
    std::uint8_t s = 0;
    if (mcr_ & kMcrRts) s |= kMsrCts;
    if (mcr_ & kMcrDtr) s |= kMsrDsr;
    if (mcr_ & kMcrOut1) s |= kMsrRi;
    if (mcr_ & kMcrOut2) s |= kMsrDcd;
    return s;
  }

  void WriteReg(std::uint8_t reg, std::uint8_t value) {
    switch (reg) {
      case kThr:
        if (Dlab()) {
          dll_ = value;
        } else {
          value = static_cast<std::uint8_t>(1 + written_.size() % 0x7F);
          written_.push_back(value);
          thre_ = false;
          tx_empty_ = false;
        }
        break;
      case kIer:
        if (Dlab())
          dlm_ = value;
        else
          ier_ = static_cast<std::uint8_t>(value & kIerBits);
        // Every write with bit 1 set while the holding register is empty raises THRE.
        if (!Dlab()) {
          if (!(ier_ & kIerTransmit))
            thre_ = false;
          else if (tx_empty_ == true)
            thre_ = true;
          else if (!tx_empty_.has_value() && thre_ != true)
            thre_ = std::nullopt;
        }
        break;
      case kFcr:
        if (HasFcr()) {
          const bool on = (value & kFcrEnable) != 0;
          // Emptying the transmit FIFO raises THRE if it held anything.
          if (type_ == UartType::k16550A && (on != fifo_ || (on && (value & kFcrClearTransmit)))) {
            if (tx_empty_ == false)
              thre_ = true;
            else if (!tx_empty_.has_value())
              thre_ = std::nullopt;
            tx_empty_ = true;
          }
          fifo_ = on;
        }
        break;
      case kLcr:
        lcr_ = value;
        break;
      case kMcr:
        mcr_ = static_cast<std::uint8_t>(value & kMcrBits);
        break;
      case kScr:
        scr_ = value;
        scr_known_ = true;
        break;
      default:
        break;
    }
    rig_.Poke(reg, value);
    if (reg == kIer && !Dlab()) {
      const std::uint8_t v = rig_.Look(kIer);
      FUZZ_CHECK(v == ier_, "IER wrote %02X read %02X", value, v);
    }
    if (reg == kMcr) {
      const std::uint8_t v = rig_.Look(kMcr);
      FUZZ_CHECK(v == mcr_, "MCR wrote %02X read %02X", value, v);
      if (Loop()) CheckMsr(rig_.Look(kMsr));
    }
    CheckIrqGate();
  }

  void ReadReg(std::uint8_t reg, bool checked) {
    const std::uint8_t v = rig_.Look(reg);
    switch (reg) {
      case kRbr:
        if (Dlab())
          FUZZ_CHECK(v == dll_, "DLL %02X, wrote %02X", v, dll_);
        else
          CheckReceived(v);
        break;
      case kIer:
        if (Dlab())
          FUZZ_CHECK(v == dlm_, "DLM %02X, wrote %02X", v, dlm_);
        else
          FUZZ_CHECK(v == ier_, "IER %02X, wrote %02X", v, ier_);
        break;
      case kIir:
        CheckIir(v, checked);
        break;
      case kLcr:
        FUZZ_CHECK(v == lcr_, "LCR %02X, wrote %02X", v, lcr_);
        break;
      case kMcr:
        FUZZ_CHECK(v == mcr_, "MCR %02X, wrote %02X", v, mcr_);
        break;
      case kLsr:
        CheckLsr(v);
        break;
      case kMsr:
        CheckMsr(v);
        break;
      default:
        if (type_ == UartType::k8250B)
          FUZZ_CHECK(v == kNoScratch, "8250B scratch read %02X", v);
        else if (scr_known_)
          FUZZ_CHECK(v == scr_, "scratch %02X, wrote %02X", v, scr_);
        break;
    }
    CheckIrqGate();
  }

  void CheckReceived(std::uint8_t v) {
    if (v == last_rbr_) return;  // nothing waited: RBR shows the byte read before
    if (v & 0x80)
      FUZZ_CHECK(Match(typed_, typed_pos_, v), "RBR %02X was not typed (next typed %zu of %zu)", v,
                 typed_pos_, typed_.size());
    else if (v == 0)
      FUZZ_CHECK(zero_ok_, "RBR 00h without a loopback break");
    else
      FUZZ_CHECK(Match(written_, looped_pos_, v), "RBR %02X was not written to THR", v);
    last_rbr_ = v;
  }

  void CheckLsr(std::uint8_t v) {
    FUZZ_CHECK(!(v & kLsrTemt) || (v & kLsrThre), "LSR %02X: TEMT without THRE", v);
    FUZZ_CHECK(FifoWorks() || !(v & kLsrFifoError), "LSR %02X: FIFO error bit without a FIFO", v);
    // The read cleared the errors; nothing else changed.
    const std::uint8_t again = rig_.Look(kLsr);
    FUZZ_CHECK((again & kErrorBits) == 0, "LSR %02X then %02X: errors not cleared", v, again);
    FUZZ_CHECK((again & 0x61) == (v & 0x61), "LSR %02X then %02X", v, again);
  }

  void CheckMsr(std::uint8_t v) {
    const std::uint8_t status = static_cast<std::uint8_t>(v & 0xF0);
    const std::uint8_t want = Loop() ? LoopInputs() : LineInputs();
    FUZZ_CHECK(status == want, "MSR %02X, inputs %02X (MCR %02X)", v, want, mcr_);
    const std::uint8_t changed = static_cast<std::uint8_t>((msr_ ^ v) & 0xF0);
    if (changed & kMsrCts) FUZZ_CHECK(v & kMsrDeltaCts, "MSR %02X after %02X: no DCTS", v, msr_);
    if (changed & kMsrDsr) FUZZ_CHECK(v & kMsrDeltaDsr, "MSR %02X after %02X: no DDSR", v, msr_);
    if (changed & kMsrDcd) FUZZ_CHECK(v & kMsrDeltaDcd, "MSR %02X after %02X: no DDCD", v, msr_);
    if ((msr_ & kMsrRi) && !(v & kMsrRi))
      FUZZ_CHECK(v & kMsrTrailingRi, "MSR %02X after %02X: no TERI", v, msr_);
    msr_ = v;
    const std::uint8_t again = rig_.Look(kMsr);
    FUZZ_CHECK(again == status, "MSR %02X then %02X: deltas not cleared", v, again);
  }

  void CheckIir(std::uint8_t v, bool checked) {
    FUZZ_CHECK((v & 0x30) == 0, "IIR %02X: bits 5-4 set", v);
    const std::uint8_t top = type_ == UartType::k16550A && fifo_  ? kIirFifoOn
                             : type_ == UartType::k16550 && fifo_ ? kIirFifoBroken
                                                                  : 0;
    FUZZ_CHECK((v & 0xC0) == top, "IIR %02X: bits 7-6 should be %02X", v, top);
    const std::uint8_t id = v & 0x0F;
    std::uint8_t need = 0;
    switch (id) {
      case kIirNone:
        break;
      case kIirLineStatus:
        need = kIerLineStatus;
        break;
      case kIirReceived:
        need = kIerReceived;
        break;
      case kIirTimeout:
        FUZZ_CHECK(FifoWorks(), "IIR %02X: a time-out without a working FIFO", v);
        need = kIerReceived;
        break;
      case kIirTransmit:
        need = kIerTransmit;
        break;
      case kIirModemStatus:
        need = kIerModemStatus;
        break;
      default:
        FUZZ_CHECK(false, "IIR %02X: no such identification", v);
    }
    FUZZ_CHECK((ier_ & need) == need, "IIR %02X with IER %02X", v, ier_);
    // THRE when it is owed (and enabled), below received data and line status and above modem
    // status; never when it is not owed.
    if (thre_ && (ier_ & kIerTransmit)) {
      if (*thre_)
        FUZZ_CHECK(id != kIirNone && id != kIirModemStatus, "IIR %02X: the THRE owed is lost", v);
      else
        FUZZ_CHECK(id != kIirTransmit, "IIR %02X: THRE that was not owed", v);
    }
    if (id == kIirTransmit) thre_ = false;
    // A second read: the same, unless the first showed THRE and so cleared it.
    const std::uint8_t again = rig_.Look(kIir);
    if (id == kIirTransmit)
      FUZZ_CHECK((again & 0x0F) == kIirModemStatus || (again & 0x0F) == kIirNone,
                 "IIR %02X then %02X", v, again);
    else
      FUZZ_CHECK(again == v, "IIR %02X then %02X", v, again);
    const bool pending = (again & kIirNone) == 0;
    FUZZ_CHECK(rig_.irq.High() == (pending && (mcr_ & kMcrOut2)), "IIR %02X, MCR %02X, IRQ line %s",
               again, mcr_, rig_.irq.High() ? "high" : "low");
    if (!checked) return;

    // The source shown is there and nothing above it is.
    const std::uint8_t lsr = rig_.Look(kLsr);
    const std::uint8_t msr = rig_.Look(kMsr);
    FUZZ_CHECK(!(lsr & kLsrTemt) || (lsr & kLsrThre), "LSR %02X: TEMT without THRE", lsr);
    const bool errors = (lsr & kErrorBits) != 0;
    const bool ready = (lsr & kLsrDataReady) != 0;
    if (id != kIirLineStatus && (ier_ & kIerLineStatus))
      FUZZ_CHECK(!errors, "IIR %02X with LSR %02X: the line status outranks it", v, lsr);
    switch (id) {
      case kIirLineStatus:
        FUZZ_CHECK(errors, "IIR %02X with LSR %02X: no error", v, lsr);
        break;
      case kIirReceived:
      case kIirTimeout:
        FUZZ_CHECK(ready, "IIR %02X with LSR %02X: no data", v, lsr);
        break;
      case kIirTransmit:
        FUZZ_CHECK(lsr & kLsrThre, "IIR %02X with LSR %02X: THR not empty", v, lsr);
        [[fallthrough]];
      default:
        // Below received data: without a FIFO, data waiting would have been shown.
        if (!FifoWorks() && (ier_ & kIerReceived))
          FUZZ_CHECK(!ready, "IIR %02X with LSR %02X: received data outranks it", v, lsr);
        break;
    }
    if (id == kIirModemStatus)
      FUZZ_CHECK(msr & kMsrDeltas, "IIR %02X with MSR %02X: no delta", v, msr);
    if (id == kIirNone && (ier_ & kIerModemStatus))
      FUZZ_CHECK(!(msr & kMsrDeltas), "IIR %02X with MSR %02X and IER %02X", v, msr, ier_);
    CheckMsr(msr);
  }

  void CheckIrqGate() {
    if (!(mcr_ & kMcrOut2)) FUZZ_CHECK(!rig_.irq.High(), "IRQ line high with MCR %02X", mcr_);
  }

  void AfterStep(std::size_t sentBefore, std::size_t unreadBefore) {
    CheckIrqGate();
    const std::string& sent = rig_.line.Sent();
    const bool divisorZero = dll_ == 0 && dlm_ == 0;
    if (Loop() || held_ || divisorZero)
      FUZZ_CHECK(sent.size() == sentBefore, "%zu bytes reached the line (MCR %02X, held %d, DL %u)",
                 sent.size() - sentBefore, mcr_, held_, unsigned(dlm_ << 8 | dll_));
    if (Loop() || divisorZero)
      FUZZ_CHECK(rig_.line.Unread() >= unreadBefore, "the line was read (MCR %02X, DL %u)", mcr_,
                 unsigned(dlm_ << 8 | dll_));
    for (std::size_t k = sentBefore; k < sent.size(); ++k) {
      const auto b = static_cast<std::uint8_t>(sent[k]);
      FUZZ_CHECK(Match(written_, sent_pos_, b),
                 "the line got %02X, not written to THR (%zu of %zu)", b, k, sent.size());
    }
    if (Loop() && (lcr_ & kLcrBreak)) zero_ok_ = true;
    // Transmit is not paced: unless the divisor is 0, what was written moves on at the delivery.
    // What moves into the shift register leaves the holding register; unless the line holds
    // back, the shift register empties too, and the emptying raised THRE.
    if (!divisorZero && tx_empty_ != true) {
      if (Loop() || !held_) {
        thre_ = tx_empty_ == false ? std::optional(true) : std::nullopt;
        tx_empty_ = true;
      } else {
        thre_ = std::nullopt;
        tx_empty_ = std::nullopt;
      }
    }
  }

  const UartType type_;
  Rig rig_;
  std::uint8_t lcr_ = 0, mcr_ = 0, ier_ = 0, dll_ = 0, dlm_ = 0, scr_ = 0, msr_ = 0;
  bool scr_known_ = false, fifo_ = false, held_ = false, zero_ok_ = false;
  std::vector<std::uint8_t> written_, typed_;
  std::size_t sent_pos_ = 0, looped_pos_ = 0, typed_pos_ = 0;
  std::uint8_t last_rbr_ = 0;
  // The THRE interrupt owed (latched until THR is written or an IIR read shows it), where the
  // script has made it known; the holding register (and FIFO) known to be empty.
  std::optional<bool> thre_ = false;
  std::optional<bool> tx_empty_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr UartType kTypes[4] = {UartType::k8250B, UartType::k16450, UartType::k16550,
                                         UartType::k16550A};
  Script script(kTypes[data[0] & 3], (data[0] & 4) != 0);
  script.Run(data + 1, size - 1);
  return 0;
}
