// ExpandMacro: the value codes of the macro scan, the width suffix of the @MCIn: codes, and the
// default real format used for the byte counts.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/str_utils.h"
#include "kit/core/kit_utils.h"
#include "kit/kit.h"
#include "platform/bios/clock.h"
#include "platform/dos/process.h"
#include "text/macro_scan.h"
#include "text/macro_unit.h"

namespace {

enum class Code : std::uint8_t {
  BytesAvail,
  OnlineBaud,
  BoardName,
  RealName,
  PauseOff,
  Security,
  TimeLeft,
  Computer,
  ConfName,
  Location,
  UpBytes,
  PauseOn,
  UpFiles,
  ConfNum,
  CpsDown,
  DlBytes,
  DlFiles,
  Located,
  MsgLeft,
  MsgRead,
  NetName,
  LastOn,
  SentBy,
  Calls,
  CpsUp,
  Phone,
  Ratio,
  Sysop,
  Node,
  Name,
  Time,
  Date,
  Type,
  Door,
  MciWidth,  // @MCIn: with an optional width suffix
  Mci,       // @MCIn@
};

struct CodeEntry {
  std::string_view text;
  Code code;
  std::uint8_t mci = 0;
};

// Longest first; within one length in the order of comparison. No code is a prefix of another,
// so the first entry the text begins with is the only one.
constexpr std::array kCodes = {
    CodeEntry{"@BYTESAVAIL@", Code::BytesAvail},
    CodeEntry{"@ONLINEBAUD@", Code::OnlineBaud},
    CodeEntry{"@BOARDNAME@", Code::BoardName},
    CodeEntry{"@REALNAME@", Code::RealName},
    CodeEntry{"@PAUSEOFF@", Code::PauseOff},
    CodeEntry{"@SECURITY@", Code::Security},
    CodeEntry{"@TIMELEFT@", Code::TimeLeft},
    CodeEntry{"@COMPUTER@", Code::Computer},
    CodeEntry{"@CONFNAME@", Code::ConfName},
    CodeEntry{"@LOCATION@", Code::Location},
    CodeEntry{"@UPBYTES@", Code::UpBytes},
    CodeEntry{"@PAUSEON@", Code::PauseOn},
    CodeEntry{"@UPFILES@", Code::UpFiles},
    CodeEntry{"@CONFNUM@", Code::ConfNum},
    CodeEntry{"@CPSDOWN@", Code::CpsDown},
    CodeEntry{"@DLBYTES@", Code::DlBytes},
    CodeEntry{"@DLFILES@", Code::DlFiles},
    CodeEntry{"@LOCATED@", Code::Located},
    CodeEntry{"@MSGLEFT@", Code::MsgLeft},
    CodeEntry{"@MSGREAD@", Code::MsgRead},
    CodeEntry{"@NETNAME@", Code::NetName},
    CodeEntry{"@LASTON@", Code::LastOn},
    CodeEntry{"@SENTBY@", Code::SentBy},
    CodeEntry{"@CALLS@", Code::Calls},
    CodeEntry{"@CPSUP@", Code::CpsUp},
    CodeEntry{"@PHONE@", Code::Phone},
    CodeEntry{"@RATIO@", Code::Ratio},
    CodeEntry{"@SYSOP@", Code::Sysop},
    CodeEntry{"@NODE@", Code::Node},
    CodeEntry{"@NAME@", Code::Name},
    CodeEntry{"@TIME@", Code::Time},
    CodeEntry{"@DATE@", Code::Date},
    CodeEntry{"@TYPE:", Code::Type},
    CodeEntry{"@DOOR:", Code::Door},
    CodeEntry{"@MCI1:", Code::MciWidth, 1},
    CodeEntry{"@MCI2:", Code::MciWidth, 2},
    CodeEntry{"@MCI3:", Code::MciWidth, 3},
    CodeEntry{"@MCI4:", Code::MciWidth, 4},
    CodeEntry{"@MCI5:", Code::MciWidth, 5},
    CodeEntry{"@MCI6:", Code::MciWidth, 6},
    CodeEntry{"@MCI7:", Code::MciWidth, 7},
    CodeEntry{"@MCI8:", Code::MciWidth, 8},
    CodeEntry{"@MCI9:", Code::MciWidth, 9},
    CodeEntry{"@MCI1@", Code::Mci, 1},
    CodeEntry{"@MCI2@", Code::Mci, 2},
    CodeEntry{"@MCI3@", Code::Mci, 3},
    CodeEntry{"@MCI4@", Code::Mci, 4},
    CodeEntry{"@MCI5@", Code::Mci, 5},
    CodeEntry{"@MCI6@", Code::Mci, 6},
    CodeEntry{"@MCI7@", Code::Mci, 7},
    CodeEntry{"@MCI8@", Code::Mci, 8},
    CodeEntry{"@MCI9@", Code::Mci, 9},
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

}  // namespace

void MacroUnit::ExpandMacro(Scan& s) {
  if (s.ScanToken.size() < 2 || !kSecondCharacters[s.ScanToken.at(1)]) return;
  const CodeEntry* match = nullptr;
  for (const CodeEntry& entry : kCodes) {
    if (s.ScanToken.view().starts_with(entry.text)) {
      match = &entry;
      break;
    }
  }
  if (match == nullptr) return;
  const ShortStr window = s.ScanToken;  // W: the window as it came in

  const DoorInfoRecord& d = MacroDoorInfo;
  const BbsConfigRecord& c = MacroConfig;
  ShortStr value;
  switch (match->code) {
    case Code::Type:
    case Code::Door:
      // Text from other callers shows its commands as plain characters.
      if (s.commands != EmbeddedCommands::Run) return;
      if (match->code == Code::Type) {
        TypeCommand(s);
      } else {
        DoorCommand(s);
      }
      s.CodeHandled = true;
      return;
    case Code::PauseOff:
      PauseEnabled = false;
      break;
    case Code::PauseOn:
      PauseEnabled = true;
      break;
    case Code::BytesAvail:
      value = IntToStr(d.BytesAvail());
      break;
    case Code::OnlineBaud:
      value = IntToStr(d.OnlineBaud());
      break;
    case Code::BoardName:
      value = c.BoardName();
      break;
    case Code::RealName:
      value = d.RealName();
      break;
    case Code::Security:
      value = IntToStr(d.Security());
      break;
    case Code::TimeLeft:
      value = IntToStr(d.TimeLeft());
      break;
    case Code::Computer:
      value = d.Computer();
      break;
    case Code::ConfName:
      value = d.ConfName();
      break;
    case Code::Location:
      value = d.Location();
      break;
    case Code::UpBytes:
      value = RealText(d.UploadBytes());
      break;
    case Code::UpFiles:
      value = IntToStr(d.UploadFiles());
      break;
    case Code::ConfNum:
      value = IntToStr(d.ConfNumber());
      break;
    case Code::CpsDown:
      value = IntToStr(d.CpsDown());
      break;
    case Code::DlBytes:
      value = RealText(d.DownloadBytes());
      break;
    case Code::DlFiles:
      value = IntToStr(d.DownloadFiles());
      break;
    case Code::Located:
      value = c.BoardLocation();
      break;
    case Code::MsgLeft:
      value = IntToStr(d.MsgsLeft());
      break;
    case Code::MsgRead:
      value = IntToStr(d.MsgsRead());
      break;
    case Code::NetName:
      value = d.NetName();
      break;
    case Code::LastOn:
      value = d.LastOn();
      break;
    case Code::SentBy:
      value = d.SentBy();
      break;
    case Code::Calls:
      value = IntToStr(d.Calls());
      break;
    case Code::CpsUp:
      value = IntToStr(d.CpsUp());
      break;
    case Code::Phone:
      value = d.Phone();
      break;
    case Code::Ratio:
      value = IntToStr(d.Ratio());
      break;
    case Code::Sysop:
      value = c.SysopName();
      break;
    case Code::Node:
      value = sys_.process.Arg(1);
      break;
    case Code::Name:
      value = d.UserName();
      break;
    case Code::Time:
      value = TimeText(sys_.clock);
      break;
    case Code::Date:
      value = DateText(sys_.clock, 2);
      break;
    case Code::MciWidth:
    case Code::Mci:
      value = MciText[match->mci];
      break;
  }
  // Values go out as they are, never scanned again: a name holding "@" shows the "@".
  if (!value.empty()) kit_.output().WriteText(value);
  const std::uint16_t start = s.ScanPos;
  s.ScanPos = static_cast<std::uint16_t>(start + match->text.size() - 1);
  s.CodeHandled = true;

  // Width suffix: "A", up to four digits and a closing "@", all inside the window. Without
  // that "@" there is no width: the code ends at its ":" and what follows is shown as text.
  if (match->code == Code::MciWidth && window[kWidthFlagIndex] == 'A') {
    const std::size_t close = window.Find('@', kWidthFlagIndex + 1);
    if (close != std::string_view::npos) {
      const ShortStr digits = window.Sub(kWidthFlagIndex + 1, close - kWidthFlagIndex - 1);
      const std::int32_t blanks = StrToInt(digits) - static_cast<std::int32_t>(value.size());
      for (std::int32_t i = 0; i < blanks; ++i) kit_.output().WriteText(" ");
      s.ScanPos = static_cast<std::uint16_t>(start + close);
    }
  }
}
