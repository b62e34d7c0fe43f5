// ExpandMacro: the code table of the macro scan (each value code with the getter of its value,
// the pause switches, the embedded commands), the width suffix of the @MCIn: codes, and the
// default real format used for the byte counts.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/node_arg.h"
#include "base/str_utils.h"
#include "kit/core/kit_utils.h"
#include "kit/kit.h"
#include "platform/bios/clock.h"
#include "text/macro_scan.h"
#include "text/macro_unit.h"

namespace {

// Where the value codes take their values from.
struct CodeSources {
  const DoorInfoRecord& door;
  const BbsConfigRecord& config;
  const NodeArg& node;
  Clock& clock;
  const std::array<ShortStr, 10>& mci;
};

ShortStr RealText(double value);

// What a code does: sends the value its getter reads (a value code), sends it and may take a
// width suffix (@MCIn:), changes PauseEnabled, or runs an embedded command.
enum class Action : std::uint8_t { Value, ValueWithWidth, PauseOff, PauseOn, Type, Door };

using ValueGetter = ShortStr (*)(const CodeSources&);

struct CodeEntry {
  std::string_view text;
  Action action;
  ValueGetter value = nullptr;
};

constexpr CodeEntry ValueCode(std::string_view text, ValueGetter value) {
  return CodeEntry{text, Action::Value, value};
}

template <std::size_t N>
ShortStr MciValue(const CodeSources& s) {
  return s.mci[N];
}

// Longest first; within one length in the order of comparison. No code is a prefix of another,
// so the first entry the text begins with is the only one.
constexpr std::array kCodes = {
    ValueCode("@BYTESAVAIL@", [](const CodeSources& s) { return IntToStr(s.door.BytesAvail()); }),
    ValueCode("@ONLINEBAUD@", [](const CodeSources& s) { return IntToStr(s.door.OnlineBaud()); }),
    ValueCode("@BOARDNAME@", [](const CodeSources& s) { return s.config.BoardName(); }),
    ValueCode("@REALNAME@", [](const CodeSources& s) { return s.door.RealName(); }),
    CodeEntry{"@PAUSEOFF@", Action::PauseOff},
    ValueCode("@SECURITY@", [](const CodeSources& s) { return IntToStr(s.door.Security()); }),
    ValueCode("@TIMELEFT@", [](const CodeSources& s) { return IntToStr(s.door.TimeLeft()); }),
    ValueCode("@COMPUTER@", [](const CodeSources& s) { return s.door.Computer(); }),
    ValueCode("@CONFNAME@", [](const CodeSources& s) { return s.door.ConfName(); }),
    ValueCode("@LOCATION@", [](const CodeSources& s) { return s.door.Location(); }),
    ValueCode("@UPBYTES@", [](const CodeSources& s) { return RealText(s.door.UploadBytes()); }),
    CodeEntry{"@PAUSEON@", Action::PauseOn},
    ValueCode("@UPFILES@", [](const CodeSources& s) { return IntToStr(s.door.UploadFiles()); }),
    ValueCode("@CONFNUM@", [](const CodeSources& s) { return IntToStr(s.door.ConfNumber()); }),
    ValueCode("@CPSDOWN@", [](const CodeSources& s) { return IntToStr(s.door.CpsDown()); }),
    ValueCode("@DLBYTES@", [](const CodeSources& s) { return RealText(s.door.DownloadBytes()); }),
    ValueCode("@DLFILES@", [](const CodeSources& s) { return IntToStr(s.door.DownloadFiles()); }),
    ValueCode("@LOCATED@", [](const CodeSources& s) { return s.config.BoardLocation(); }),
    ValueCode("@MSGLEFT@", [](const CodeSources& s) { return IntToStr(s.door.MsgsLeft()); }),
    ValueCode("@MSGREAD@", [](const CodeSources& s) { return IntToStr(s.door.MsgsRead()); }),
    ValueCode("@NETNAME@", [](const CodeSources& s) { return s.door.NetName(); }),
    ValueCode("@LASTON@", [](const CodeSources& s) { return s.door.LastOn(); }),
    ValueCode("@SENTBY@", [](const CodeSources& s) { return s.door.SentBy(); }),
    ValueCode("@CALLS@", [](const CodeSources& s) { return IntToStr(s.door.Calls()); }),
    ValueCode("@CPSUP@", [](const CodeSources& s) { return IntToStr(s.door.CpsUp()); }),
    ValueCode("@PHONE@", [](const CodeSources& s) { return s.door.Phone(); }),
    ValueCode("@RATIO@", [](const CodeSources& s) { return IntToStr(s.door.Ratio()); }),
    ValueCode("@SYSOP@", [](const CodeSources& s) { return s.config.SysopName(); }),
    ValueCode("@NODE@", [](const CodeSources& s) { return s.node.Typed; }),
    ValueCode("@NAME@", [](const CodeSources& s) { return s.door.UserName(); }),
    ValueCode("@TIME@", [](const CodeSources& s) { return TimeText(s.clock); }),
    ValueCode("@DATE@", [](const CodeSources& s) { return DateText(s.clock, 2); }),
    CodeEntry{"@TYPE:", Action::Type},
    CodeEntry{"@DOOR:", Action::Door},
    CodeEntry{"@MCI1:", Action::ValueWithWidth, MciValue<1>},
    CodeEntry{"@MCI2:", Action::ValueWithWidth, MciValue<2>},
    CodeEntry{"@MCI3:", Action::ValueWithWidth, MciValue<3>},
    CodeEntry{"@MCI4:", Action::ValueWithWidth, MciValue<4>},
    CodeEntry{"@MCI5:", Action::ValueWithWidth, MciValue<5>},
    CodeEntry{"@MCI6:", Action::ValueWithWidth, MciValue<6>},
    CodeEntry{"@MCI7:", Action::ValueWithWidth, MciValue<7>},
    CodeEntry{"@MCI8:", Action::ValueWithWidth, MciValue<8>},
    CodeEntry{"@MCI9:", Action::ValueWithWidth, MciValue<9>},
    ValueCode("@MCI1@", MciValue<1>),
    ValueCode("@MCI2@", MciValue<2>),
    ValueCode("@MCI3@", MciValue<3>),
    ValueCode("@MCI4@", MciValue<4>),
    ValueCode("@MCI5@", MciValue<5>),
    ValueCode("@MCI6@", MciValue<6>),
    ValueCode("@MCI7@", MciValue<7>),
    ValueCode("@MCI8@", MciValue<8>),
    ValueCode("@MCI9@", MciValue<9>),
};

// The characters a code has after its "@": a window whose second character is none of them
// begins no code (a colour code, a lone "@"), which is most of what the scan meets.
constexpr std::array<bool, 256> kSecondCharacters = [] {
  std::array<bool, 256> seen{};
  for (const CodeEntry& entry : kCodes) seen[static_cast<std::uint8_t>(entry.text[1])] = true;
  return seen;
}();

constexpr std::size_t kRealWidth = 23;
constexpr int kRealDigits = 15;
constexpr std::size_t kWidthFlagIndex = 6;  // the seventh character of the window

ShortStr RightAligned(std::string_view text, std::size_t width) {
  ShortStr out;
  for (std::size_t i = text.size(); i < width; ++i) out += ' ';
  out += text;
  return out;
}

// The exponent as its sign and four digits.
void AppendExponent(ShortStr& out, int exponent) {
  out += exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  const std::array<int, 4> divisors = {1000, 100, 10, 1};
  for (int d : divisors) out += static_cast<char>('0' + (magnitude / d) % 10);
}

// Default real format: a blank or "-", one digit, ".", 14 digits, "E", the exponent's sign and
// four digits. The 15 digits are the value's first significant digits, the last raised by one
// when the digit after it is 5 or more. The exact decimal expansion of the double is taken first
// (a double has at most 767 significant digits), so that rounding looks at the true digits.
ShortStr RealText(double value) {
  if (std::isnan(value)) return RightAligned("NAN", kRealWidth);
  if (std::isinf(value)) return RightAligned(value < 0 ? "-INF" : "INF", kRealWidth);
  const bool negative = value < 0;
  std::array<char, 800> buf{};
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                                    std::chars_format::scientific, 780);
  const std::string_view exact(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));
  // exact is "d.ddd...e±xx": collect the significant digits and the exponent.
  std::array<int, kRealDigits + 1> digits{};
  std::size_t pos = 0;
  int taken = 0;
  for (; pos < exact.size() && exact[pos] != 'e'; ++pos) {
    if (exact[pos] == '.') continue;
    if (taken <= kRealDigits) digits[static_cast<std::size_t>(taken)] = exact[pos] - '0';
    ++taken;
  }
  int exponent = 0;
  std::from_chars(exact.data() + pos + 1 + (exact[pos + 1] == '+' ? 1 : 0),
                  exact.data() + exact.size(), exponent);
  if (value != 0 && digits[kRealDigits] >= 5) {
    int i = kRealDigits - 1;
    for (; i >= 0; --i) {
      if (++digits[static_cast<std::size_t>(i)] < 10) break;
      digits[static_cast<std::size_t>(i)] = 0;
    }
    if (i < 0) {  // 9.99...95 becomes 1.00...0 of the next power of ten
      digits[0] = 1;
      ++exponent;
    }
  }
  ShortStr out;
  out += negative ? '-' : ' ';
  out += static_cast<char>('0' + digits[0]);
  out += '.';
  for (int i = 1; i < kRealDigits; ++i)
    out += static_cast<char>('0' + digits[static_cast<std::size_t>(i)]);
  out += 'E';
  AppendExponent(out, exponent);
  return out;
}

// The code the window begins with, or none.
const CodeEntry* FindCode(const ShortStr& window) {
  if (window.size() < 2 || !kSecondCharacters[window.at(1)]) return nullptr;
  for (const CodeEntry& entry : kCodes)
    if (window.view().starts_with(entry.text)) return &entry;
  return nullptr;
}

}  // namespace

void MacroUnit::ExpandMacro(Scan& s) {
  const CodeEntry* match = FindCode(s.ScanToken);
  if (match == nullptr) return;
  const ShortStr window = s.ScanToken;  // W: the window as it came in

  ShortStr value;
  switch (match->action) {
    case Action::Type:
    case Action::Door:
      // Text from other callers shows its commands as plain characters.
      if (s.commands != EmbeddedCommands::Run) return;
      if (match->action == Action::Type) {
        TypeCommand(s);
      } else {
        DoorCommand(s);
      }
      s.CodeHandled = true;
      return;
    case Action::PauseOff:
      PauseEnabled = false;
      break;
    case Action::PauseOn:
      PauseEnabled = true;
      break;
    case Action::Value:
    case Action::ValueWithWidth:
      value = match->value(CodeSources{
          .door = MacroDoorInfo,
          .config = MacroConfig,
          .node = kit_.state().Node,
          .clock = sys_.clock,
          .mci = MciText,
      });
      break;
  }
  // Values go out as they are, never scanned again: a name holding "@" shows the "@".
  if (!value.empty()) kit_.output().WriteText(value);
  const std::uint16_t start = s.ScanPos;
  s.ScanPos = static_cast<std::uint16_t>(start + match->text.size() - 1);
  s.CodeHandled = true;

  if (match->action == Action::ValueWithWidth) WidthSuffix(s, window, start, value.size());
}

void MacroUnit::WidthSuffix(Scan& s, const ShortStr& window, std::uint16_t start,
                            std::size_t shown) {
  // "A", up to four digits and a closing "@", all inside the window. Without that "@" there is
  // no width: the code ends at its ":" and what follows is shown as text.
  if (window[kWidthFlagIndex] != 'A') return;
  const std::size_t close = window.Find('@', kWidthFlagIndex + 1);
  if (close == std::string_view::npos) return;
  const ShortStr digits = window.Sub(kWidthFlagIndex + 1, close - kWidthFlagIndex - 1);
  const std::int32_t blanks = StrToInt(digits) - static_cast<std::int32_t>(shown);
  for (std::int32_t i = 0; i < blanks; ++i) kit_.output().WriteText(" ");
  s.ScanPos = static_cast<std::uint16_t>(start + close);
}
