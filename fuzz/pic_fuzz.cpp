// Random command and data port accesses on the two emulated 8259s, wired as on a PC AT (the
// secondary's output on the primary's input 2), with interrupt lines raised and lowered and the
// CPU's acknowledges. They start programmed as a BIOS leaves them. The input is a script of
// steps, an opcode byte and its operands (see Run). The target keeps what the script programmed
// (the initialisation sequence, the bases, the cascade, the modes, IMR, which register a command
// read gives, a poll asked for) and looks at IRR and ISR through the ports, restoring the choice
// of register afterwards, whenever that changes nothing (not in the middle of an initialisation,
// not with a poll pending). It checks:
//   - a data read gives IMR as written, 0 right after ICW1; ISR is 0 and, edge-triggered, IRR
//     too when the sequence ends with no acknowledge and no rising input since ICW1;
//   - a command read gives the register the last OCW3 chose;
//   - an input that changes level leaves its IRR bit at the new level (a rise asks, a fall
//     withdraws);
//   - the secondary's request is the primary's input 2;
//   - with fixed priorities and no special modes: a controller requests exactly when an unmasked
//     request outranks everything in service; an acknowledge takes the highest such request,
//     gives the vector of its base (through the cascade, the secondary's), clears its IRR bit
//     (edge-triggered) and sets its ISR bit (without automatic EOI); with no request it gives
//     the spurious vector and puts nothing in service; EOI 20h clears the highest bit in service
//     and 60h+n bit n;
//   - in any mode: an acknowledge puts at most one input in service per controller, one that was
//     asking and not masked.
// A failed check prints what it saw and traps.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/hw/irq_line.h"
#include "platform/hw/pic.h"

namespace {

#define FUZZ_CHECK(cond, ...)                        \
  do {                                               \
    if (!(cond)) {                                   \
      std::fprintf(stderr, "pic_fuzz: %s: ", #cond); \
      std::fprintf(stderr, __VA_ARGS__);             \
      std::fprintf(stderr, "\n");                    \
      __builtin_trap();                              \
    }                                                \
  } while (0)

constexpr int kCascade = 2;

int LowestBit(std::uint8_t bits) {
  for (int n = 0; n < 8; ++n)
    if (bits & (1u << n)) return n;
  return -1;
}

struct Regs {
  std::uint8_t irr = 0, isr = 0, imr = 0;
};

// What the script programmed into one controller.
struct Shadow {
  enum class Init { Done, Icw2, Icw3, Icw4 };
  Init init = Init::Done;
  bool single = false, needIcw4 = false, level = false;
  bool autoEoi = false, fullyNested = false, rotated = false, specialMask = false;
  bool readIsr = false, poll = false;
  std::uint8_t base = 0, icw3 = 0, imr = 0;
  // Since ICW1: acknowledges (or polls) and the inputs' rising edges when it was written.
  bool acked = false;
  std::uint64_t edgesAtIcw1 = 0;

  bool Simple() const { return !rotated && !specialMask && !fullyNested; }
};

class Machine {
 public:
  Machine() {
    for (int n = 0; n < 8; ++n) {
      if (n != kCascade) lines_[n].Connect(&pic_[0].Input(n));
      lines_[8 + n].Connect(&pic_[1].Input(n));
    }
    cascade_.Connect(&pic_[0].Input(kCascade));
    pic_[0].AttachSecondary(kCascade, &pic_[1]);
    // As a PC's BIOS programs them.
    const std::uint8_t bios[2][5] = {{0x11, 0x08, 0x04, 0x01, 0xF8},
                                     {0x11, 0x70, 0x02, 0x01, 0xFF}};
    for (int p = 0; p < 2; ++p) {
      Command(p, bios[p][0]);
      for (int k = 1; k < 5; ++k) Data(p, bios[p][k]);
    }
  }

  void Run(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
      const std::uint8_t op = next();
      const int p = (op >> 3) & 1;
      switch (op & 7) {
        case 0:
          Command(p, next());
          break;
        case 1:
          Data(p, next());
          break;
        case 2:
          ReadCommand(p);
          break;
        case 3: {
          const std::uint8_t v = pic_[p].Read(Pic::kData);
          FUZZ_CHECK(v == shadow_[p].imr, "pic %d: IMR %02X, wrote %02X", p, v, shadow_[p].imr);
          break;
        }
        case 4:
        case 5: {
          const int n = (op >> 4) & 7;
          if (p == 0 && n == kCascade) break;  // the secondary drives it
          SetInput(p, n, (op & 7) == 4);
          break;
        }
        case 6:
          AcknowledgeStep();
          break;
        default:
          Command(p, (op & 0x80) ? static_cast<std::uint8_t>(Pic::kSpecificEoi | (op >> 4 & 7))
                                 : Pic::kEoi);
          break;
      }
      AfterStep();
    }
  }

 private:
  IrqLine& Line(int p, int n) { return p == 0 && n == kCascade ? cascade_ : lines_[8 * p + n]; }
  std::uint64_t Edges(int p) {
    std::uint64_t e = 0;
    for (int n = 0; n < 8; ++n) e += Line(p, n).RisingEdges();
    return e;
  }
  std::uint8_t Levels(int p) {
    std::uint8_t l = 0;
    for (int n = 0; n < 8; ++n)
      if (Line(p, n).High()) l |= static_cast<std::uint8_t>(1u << n);
    return l;
  }
  bool Observable(int p) const { return shadow_[p].init == Shadow::Init::Done && !shadow_[p].poll; }
  // IRR, ISR and IMR through the ports, the command read's choice put back as it was.
  std::optional<Regs> Observe(int p) {
    if (!Observable(p)) return std::nullopt;
    Pic& pic = pic_[p];
    Regs r;
    pic.Write(Pic::kCommand, Pic::kReadIrr);
    r.irr = pic.Read(Pic::kCommand);
    pic.Write(Pic::kCommand, Pic::kReadIsr);
    r.isr = pic.Read(Pic::kCommand);
    pic.Write(Pic::kCommand, shadow_[p].readIsr ? Pic::kReadIsr : Pic::kReadIrr);
    r.imr = pic.Read(Pic::kData);
    FUZZ_CHECK(r.imr == shadow_[p].imr, "pic %d: IMR %02X, wrote %02X", p, r.imr, shadow_[p].imr);
    return r;
  }
  // With fixed priorities: the input a controller would hand over now, or -1.
  static int Expected(const Regs& r) {
    const int asking = LowestBit(static_cast<std::uint8_t>(r.irr & ~r.imr));
    const int served = LowestBit(r.isr);
    if (asking < 0 || (served >= 0 && asking >= served)) return -1;
    return asking;
  }
  bool CascadeInput(int n) const {
    return n == kCascade && !shadow_[0].single && (shadow_[0].icw3 & (1u << kCascade));
  }

  void Command(int p, std::uint8_t value) {
    Shadow& s = shadow_[p];
    const std::optional<Regs> before = Observe(p);
    pic_[p].Write(Pic::kCommand, value);
    if (value & 0x10) {  // ICW1
      const bool level = (value & 0x08) != 0;
      // The vector base and the cascade stay until ICW2 and ICW3 give new ones.
      const std::uint8_t base = s.base, icw3 = s.icw3;
      s = Shadow{};
      s.base = base;
      s.icw3 = icw3;
      s.needIcw4 = (value & 0x01) != 0;
      s.single = (value & 0x02) != 0;
      s.level = level;
      s.init = Shadow::Init::Icw2;
      s.edgesAtIcw1 = Edges(p);
      const std::uint8_t imr = pic_[p].Read(Pic::kData);
      FUZZ_CHECK(imr == 0, "pic %d: IMR %02X after ICW1", p, imr);
      return;
    }
    s.init = Shadow::Init::Done;
    if ((value & 0x18) == 0x08) {  // OCW3
      if (value & 0x02) s.readIsr = (value & 0x01) != 0;
      if (value & 0x04) s.poll = true;
      if (value & 0x40) s.specialMask = (value & 0x20) != 0;
      return;
    }
    // OCW2
    const int level = value & 7;
    const std::uint8_t kind = value & 0xE0;
    if (kind == 0xA0 || kind == 0xE0 || kind == 0xC0 || kind == 0x80) s.rotated = true;
    const std::optional<Regs> after = Observe(p);
    if (!before || !after) return;
    FUZZ_CHECK(after->irr == before->irr && after->imr == before->imr,
               "pic %d: OCW2 %02X changed IRR %02X->%02X", p, value, before->irr, after->irr);
    std::uint8_t want = before->isr;
    if (kind == 0x60) want = static_cast<std::uint8_t>(want & ~(1u << level));
    if (kind == 0x20 && s.Simple() && before->isr)
      want = static_cast<std::uint8_t>(want & ~(1u << LowestBit(before->isr)));
    if (kind == 0x60 || (kind == 0x20 && s.Simple()))
      FUZZ_CHECK(after->isr == want, "pic %d: EOI %02X: ISR %02X -> %02X, want %02X", p, value,
                 before->isr, after->isr, want);
  }

  void Data(int p, std::uint8_t value) {
    Shadow& s = shadow_[p];
    pic_[p].Write(Pic::kData, value);
    switch (s.init) {
      case Shadow::Init::Icw2:
        s.base = static_cast<std::uint8_t>(value & 0xF8);
        s.init = !s.single    ? Shadow::Init::Icw3
                 : s.needIcw4 ? Shadow::Init::Icw4
                              : Shadow::Init::Done;
        break;
      case Shadow::Init::Icw3:
        s.icw3 = value;
        s.init = s.needIcw4 ? Shadow::Init::Icw4 : Shadow::Init::Done;
        break;
      case Shadow::Init::Icw4:
        s.autoEoi = (value & 0x02) != 0;
        s.fullyNested = (value & 0x10) != 0;
        s.init = Shadow::Init::Done;
        break;
      case Shadow::Init::Done:
        s.imr = value;
        return;
    }
    if (s.init != Shadow::Init::Done) return;
    // The sequence has ended: nothing has been put in service since ICW1, and an edge-triggered
    // input asks only after a new rise.
    const std::optional<Regs> r = Observe(p);
    if (!r || s.acked) return;
    FUZZ_CHECK(r->isr == 0, "pic %d: ISR %02X after initialisation", p, r->isr);
    if (!s.level && Edges(p) == s.edgesAtIcw1)
      FUZZ_CHECK(r->irr == 0, "pic %d: IRR %02X after initialisation", p, r->irr);
  }

  void ReadCommand(int p) {
    Shadow& s = shadow_[p];
    if (s.poll) {
      const bool requesting = pic_[p].Requesting();
      s.poll = false;
      const std::uint8_t v = pic_[p].Read(Pic::kCommand);
      FUZZ_CHECK((v & 0x78) == 0, "pic %d: poll gave %02X", p, v);
      FUZZ_CHECK(((v & 0x80) != 0) == requesting, "pic %d: poll gave %02X, requesting %d", p, v,
                 requesting);
      if (v & 0x80) s.acked = true;
      if (p == 0 && (v & 0x80) && CascadeInput(v & 7)) shadow_[1].acked = true;
      return;
    }
    const std::uint8_t v = pic_[p].Read(Pic::kCommand);
    const std::optional<Regs> r = Observe(p);
    if (!r) return;
    const std::uint8_t want = s.readIsr ? r->isr : r->irr;
    FUZZ_CHECK(v == want, "pic %d: command read %02X, %s %02X", p, v, s.readIsr ? "ISR" : "IRR",
               want);
  }

  void SetInput(int p, int n, bool high) {
    const bool was = Line(p, n).High();
    pins_[8 * p + n].Set(high);
    if (was == high) return;
    const std::optional<Regs> r = Observe(p);
    if (!r) return;
    FUZZ_CHECK(((r->irr >> n) & 1) == (high ? 1 : 0), "pic %d: input %d went %s, IRR %02X", p, n,
               high ? "high" : "low", r->irr);
  }

  void AcknowledgeStep() {
    const std::optional<Regs> b0 = Observe(0), b1 = Observe(1);
    const bool requesting = pic_[0].Requesting();
    const std::uint8_t v = pic_[0].Acknowledge();
    const std::optional<Regs> a0 = Observe(0), a1 = Observe(1);
    if (requesting) shadow_[0].acked = true;
    if (requesting && CascadeInput(2)) shadow_[1].acked = true;
    // In any mode: at most one newly in service per controller, and one that asked.
    const std::optional<Regs>* pairs[2][2] = {{&b0, &a0}, {&b1, &a1}};
    for (int p = 0; p < 2; ++p) {
      const auto& b = *pairs[p][0];
      const auto& a = *pairs[p][1];
      if (!b || !a) continue;
      const auto added = static_cast<std::uint8_t>(a->isr & ~b->isr);
      FUZZ_CHECK((added & (added - 1)) == 0, "pic %d: ISR %02X -> %02X", p, b->isr, a->isr);
      FUZZ_CHECK((added & ~(b->irr & ~b->imr)) == 0, "pic %d: ISR %02X -> %02X, IRR %02X, IMR %02X",
                 p, b->isr, a->isr, b->irr, b->imr);
    }
    if (!b0 || !a0 || !shadow_[0].Simple()) return;
    const int n = Expected(*b0);
    FUZZ_CHECK((n >= 0) == requesting, "primary: IRR %02X ISR %02X IMR %02X, requesting %d",
               b0->irr, b0->isr, b0->imr, requesting);
    if (n < 0) {
      FUZZ_CHECK(v == (shadow_[0].base | 7), "spurious vector %02X, base %02X", v, shadow_[0].base);
      FUZZ_CHECK(a0->isr == b0->isr, "spurious acknowledge: ISR %02X -> %02X", b0->isr, a0->isr);
      return;
    }
    CheckTaken(0, n, *b0, *a0);
    if (!CascadeInput(n)) {
      FUZZ_CHECK(v == (shadow_[0].base | n), "vector %02X for input %d, base %02X", v, n,
                 shadow_[0].base);
      return;
    }
    if (!b1 || !a1 || !shadow_[1].Simple()) {
      if (shadow_[1].init == Shadow::Init::Done)
        FUZZ_CHECK((v & 0xF8) == shadow_[1].base, "vector %02X, secondary base %02X", v,
                   shadow_[1].base);
      return;
    }
    const int m = Expected(*b1);
    if (m < 0) {
      FUZZ_CHECK(v == (shadow_[1].base | 7), "spurious vector %02X, secondary base %02X", v,
                 shadow_[1].base);
      FUZZ_CHECK(a1->isr == b1->isr, "secondary: ISR %02X -> %02X", b1->isr, a1->isr);
      return;
    }
    FUZZ_CHECK(v == (shadow_[1].base | m), "vector %02X for secondary input %d, base %02X", v, m,
               shadow_[1].base);
    CheckTaken(1, m, *b1, *a1);
  }

  void CheckTaken(int p, int n, const Regs& b, const Regs& a) {
    const Shadow& s = shadow_[p];
    const auto bit = static_cast<std::uint8_t>(1u << n);
    if (!s.level)
      FUZZ_CHECK(!(a.irr & bit), "pic %d: input %d taken, IRR %02X -> %02X", p, n, b.irr, a.irr);
    const auto want = static_cast<std::uint8_t>(s.autoEoi ? b.isr : b.isr | bit);
    FUZZ_CHECK(a.isr == want, "pic %d: input %d taken, ISR %02X -> %02X", p, n, b.isr, a.isr);
  }

  void AfterStep() {
    FUZZ_CHECK(cascade_.High() == pic_[1].Requesting(), "cascade %d, secondary requesting %d",
               cascade_.High(), pic_[1].Requesting());
    for (int p = 0; p < 2; ++p) {
      if (!shadow_[p].Simple()) continue;
      const std::optional<Regs> r = Observe(p);
      if (!r) continue;
      FUZZ_CHECK((Expected(*r) >= 0) == pic_[p].Requesting(),
                 "pic %d: IRR %02X ISR %02X IMR %02X, requesting %d", p, r->irr, r->isr, r->imr,
                 pic_[p].Requesting());
      if (shadow_[p].level)
        FUZZ_CHECK(r->irr == Levels(p), "pic %d: level-triggered IRR %02X, inputs %02X", p, r->irr,
                   Levels(p));
    }
  }

  std::array<IrqLine, 16> lines_{};
  IrqLine cascade_;
  std::array<Pic, 2> pic_{Pic(), Pic(&cascade_)};
  std::array<Shadow, 2> shadow_{};
  std::array<IrqPin, 16> pins_{
      IrqPin(lines_[0]),  IrqPin(lines_[1]),  IrqPin(lines_[2]),  IrqPin(lines_[3]),
      IrqPin(lines_[4]),  IrqPin(lines_[5]),  IrqPin(lines_[6]),  IrqPin(lines_[7]),
      IrqPin(lines_[8]),  IrqPin(lines_[9]),  IrqPin(lines_[10]), IrqPin(lines_[11]),
      IrqPin(lines_[12]), IrqPin(lines_[13]), IrqPin(lines_[14]), IrqPin(lines_[15])};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Machine m;
  m.Run(data, size);
  return 0;
}
