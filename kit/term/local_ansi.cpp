#include "kit/term/local_ansi.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"
#include "base/control_scan.h"

namespace {

using ascii::kEsc;
using ascii::kFormFeed;

// The cursor actions clamp to the PC screen's fixed size, whatever the window is.
constexpr int kMaxRow = 25;
constexpr int kMaxCol = LocalConsole::kColumns;

constexpr std::uint8_t kPlainAttr = 0x07;
constexpr std::uint8_t kIntensity = 0x08;
constexpr std::uint8_t kBlink = 0x80;
constexpr std::uint8_t kForeground = 0x07;
constexpr std::uint8_t kBackground = 0x70;
// ANSI colour numbers 0-7 (black, red, green, yellow, blue, magenta, cyan, white) as PC colours.
constexpr std::uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsDigit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

// A character as a note shows it: quoted when printable, else in hexadecimal.
std::string Shown(std::uint8_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (c > ' ' && c < 0x7F) return std::string{'\'', static_cast<char>(c), '\''};
  return std::string{kHex[c >> 4], kHex[c & 0x0F]};
}

}  // namespace

LocalAnsi::LocalAnsi(LocalConsole& console, Hooks hooks)
    : console_(console), hooks_(std::move(hooks)) {}

void LocalAnsi::LocalAnsiChar(std::uint8_t c) {
  switch (AnsiState) {
    case State::Text:
      if (c == kEsc) {
        AnsiState = State::Escape;
      } else if (c == kFormFeed) {
        Cleared();
      } else {
        console_.WriteChar(c);
      }
      return;
    case State::Escape:
      // Only a control sequence introducer is understood; ESC and any other character vanish.
      if (c == '[') {
        AnsiState = State::Control;
        AnsiParams.clear();
      } else {
        IgnoredEscape(c);
        AnsiState = State::Text;
      }
      return;
    case State::Control:
      if (IsDigit(c) || c == ';') {
        if (AnsiParams.size() < kMaxParams) AnsiParams += static_cast<char>(c);
        return;
      }
      // A final character runs its action; anything else (a second ESC, "?", a letter we do not
      // know) ends the sequence quietly and is not shown.
      Final(c);
      AnsiState = State::Text;
      AnsiParams.clear();
      return;
  }
}

void LocalAnsi::LocalAnsiText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (AnsiState == State::Text) {
      // What the text state would write one character at a time: everything up to the next
      // ESC or form feed.
      const std::size_t end =
          ascii::FindControl(text, i, [](std::uint8_t b) { return b == kEsc || b == kFormFeed; });
      if (end > i) {
        console_.WriteText(text.substr(i, end - i));
        i = end;
        continue;
      }
      // A whole control sequence in the text: what its characters would do one at a time, the
      // parameters kept up to their limit and the final character's action run.
      if (text[i] == static_cast<char>(kEsc) && i + 1 < text.size() && text[i + 1] == '[') {
        std::size_t final = i + 2;
        while (final < text.size() &&
               (IsDigit(static_cast<std::uint8_t>(text[final])) || text[final] == ';'))
          ++final;
        if (final < text.size()) {
          AnsiParams.clear();
          AnsiParams += text.substr(i + 2, std::min(final - (i + 2), kMaxParams));
          Final(static_cast<std::uint8_t>(text[final]));
          AnsiState = State::Text;
          AnsiParams.clear();
          i = final + 1;
          continue;
        }
      }
    }
    LocalAnsiChar(static_cast<std::uint8_t>(text[i]));
    ++i;
  }
}

LocalAnsi::ParamList LocalAnsi::ParseParams(std::string_view text) {
  // The text holds only digits and ";", at most kMaxParams of them, so every parameter fits.
  ParamList list;
  std::size_t at = 0;
  while (at < text.size()) {
    unsigned long value = 0;
    for (; at < text.size() && text[at] != ';'; ++at)
      value = (value * 10 + static_cast<unsigned long>(text[at] - '0')) % 65536;
    ++at;  // past the ";"
    list.values[list.count++] = static_cast<std::uint16_t>(value);
  }
  return list;
}

void LocalAnsi::IgnoredFinal(std::uint8_t c) {
  if (!hooks_.noteIgnored || told_finals_.test(c)) return;
  told_finals_.set(c);
  hooks_.noteIgnored("ansi: ignored CSI final " + Shown(c) + " (first of its kind)");
}

void LocalAnsi::IgnoredEscape(std::uint8_t c) {
  if (!hooks_.noteIgnored || told_escapes_.test(c)) return;
  told_escapes_.set(c);
  hooks_.noteIgnored("ansi: ignored escape sequence ESC " + Shown(c) + " (first of its kind)");
}

void LocalAnsi::Cleared() {
  console_.ClrScr();
  if (hooks_.onClear) hooks_.onClear();
}

namespace {

// Where a cursor action leads, clamped once it is known. A coordinate set outright (CUP) or moved
// down or right stops at the PC screen's fixed limit, one moved up or left stops at 1; a
// coordinate the action keeps stays as it is, also beyond the limit on a taller screen.
int Clamped(int target, int from, int limit, bool absolute) {
  if (absolute || target > from) target = std::min(target, limit);
  return std::max(target, 1);
}

}  // namespace

void LocalAnsi::Final(std::uint8_t c) {
  const ParamList p = ParseParams(AnsiParams.view());
  // A cursor action's count: the parameter modulo 256, with 0 meaning the default of 1.
  auto count = [&p](std::size_t i) {
    const int n = p[i] % 256;
    return n == 0 ? 1 : n;
  };
  const int x = console_.WhereX();
  const int y = console_.WhereY();
  int col = x, row = y;
  bool moves = false, absolute = false;
  switch (c) {
    case 'H':  // CUP
    case 'f':  // HVP
      row = count(0);
      col = count(1);
      moves = absolute = true;
      break;
    case 'A':  // CUU
      row = y - count(0);
      moves = true;
      break;
    case 'B':  // CUD
      row = y + count(0);
      moves = true;
      break;
    case 'C':  // CUF
      col = x + count(0);
      moves = true;
      break;
    case 'D':  // CUB
      col = x - count(0);
      moves = true;
      break;
    case 'J':  // ED: only "entire display" is understood; each 2 clears again
      for (std::size_t i = 0; i < p.count; ++i)
        if (p[i] == 2) Cleared();
      break;
    case 'K':  // EL: from the cursor to the end of the line, whatever the parameter
      console_.ClrEol();
      break;
    case 'm':  // SGR
      if (hooks_.ignoreColour && hooks_.ignoreColour()) break;
      Colour(p);
      break;
    case 's':  // SCP (SCOSC)
      SavedCol = static_cast<std::uint8_t>(x);
      SavedRow = static_cast<std::uint8_t>(y);
      break;
    case 'u':  // RCP (SCORC): the place as saved, unclamped; before any save 0,0 lies outside
               // the window
      console_.GotoXY(SavedCol, SavedRow);
      break;
    default:
      IgnoredFinal(c);
      break;
  }
  // Targets outside the window are ignored by the console: the cursor stays.
  if (moves)
    console_.GotoXY(Clamped(col, x, kMaxCol, absolute), Clamped(row, y, kMaxRow, absolute));
}

void LocalAnsi::Colour(const ParamList& params) {
  std::uint8_t& attr = console_.TextAttr;
  for (std::size_t i = 0; i < params.count; ++i) {
    const int p = params[i] % 256;
    if (p == 0) {
      attr = kPlainAttr;
    } else if (p == 1) {
      attr |= kIntensity;
    } else if (p == 5) {
      attr |= kBlink;
    } else if (p == 7) {
      // Reverse: the intensity goes, foreground and background trade places, blink stays.
      std::uint8_t a = static_cast<std::uint8_t>(attr & ~kIntensity);
      attr = static_cast<std::uint8_t>((a & kBlink) | ((a & kForeground) << 4) |
                                       ((a & kBackground) >> 4));
    } else if (p >= 30 && p <= 37) {
      attr = static_cast<std::uint8_t>((attr & ~kForeground) | kPcColour[p - 30]);
    } else if (p >= 40 && p <= 47) {
      attr = static_cast<std::uint8_t>((attr & ~kBackground) | (kPcColour[p - 40] << 4));
    }
  }
}
