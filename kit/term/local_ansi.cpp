#include "kit/term/local_ansi.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/control_scan.h"

namespace {

// Parse states.
constexpr std::uint8_t kText = 0;
constexpr std::uint8_t kEscape = 1;
constexpr std::uint8_t kControl = 2;

using ascii::kEsc;
using ascii::kFormFeed;
constexpr std::size_t kMaxParams = 10;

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

}  // namespace

LocalAnsi::LocalAnsi(LocalConsole& console, Hooks hooks)
    : console_(console), hooks_(std::move(hooks)) {}

void LocalAnsi::LocalAnsiChar(std::uint8_t c) {
  switch (AnsiState) {
    case kText:
      if (c == kEsc) {
        AnsiState = kEscape;
      } else if (c == kFormFeed) {
        console_.ClrScr();
        if (hooks_.onClear) hooks_.onClear();
      } else {
        console_.WriteChar(c);
      }
      return;
    case kEscape:
      // Only a control sequence introducer is understood; ESC and any other character vanish.
      if (c == '[') {
        AnsiState = kControl;
        AnsiParams.clear();
      } else {
        AnsiState = kText;
      }
      return;
    default:
      if (IsDigit(c) || c == ';') {
        if (AnsiParams.size() < kMaxParams) AnsiParams += static_cast<char>(c);
        return;
      }
      // A final character runs its action; anything else (a second ESC, "?", a letter we do not
      // know) ends the sequence quietly and is not shown.
      Final(c);
      AnsiState = kText;
      AnsiParams.clear();
      return;
  }
}

void LocalAnsi::LocalAnsiText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (AnsiState == kText) {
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
          AnsiState = kText;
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

int LocalAnsi::TakeParam() {
  // The number in front of the first ";" (0 when there is none), and the text loses that
  // number and its ";". The text holds only digits and ";", so the number is all digits. The
  // value is kept as a 16-bit word; the actions use it modulo 256, "J" modulo 65536.
  std::size_t end = AnsiParams.Find(';');
  std::size_t digits = end == std::string_view::npos ? AnsiParams.size() : end;
  unsigned long value = 0;
  for (std::size_t i = 0; i < digits; ++i)
    value = (value * 10 + static_cast<unsigned long>(AnsiParams.at(i) - '0')) % 65536;
  if (end == std::string_view::npos) {
    AnsiParams.clear();
  } else {
    // The rest moves to the front in place.
    const std::size_t rest = AnsiParams.size() - (end + 1);
    for (std::size_t i = 0; i < rest; ++i) AnsiParams.SetChar(i, AnsiParams[end + 1 + i]);
    AnsiParams.Truncate(rest);
  }
  return static_cast<int>(value);
}

void LocalAnsi::Final(std::uint8_t c) {
  // A cursor action's count: the parameter modulo 256, with 0 meaning the default of 1.
  auto count = [this] {
    int n = TakeParam() % 256;
    return n == 0 ? 1 : n;
  };
  int x = console_.WhereX();
  int y = console_.WhereY();
  // Targets outside the window are ignored by the console: the cursor stays.
  switch (c) {
    case 'H':    // CUP
    case 'f': {  // HVP
      int row = std::min(count(), kMaxRow);
      int col = std::min(count(), kMaxCol);
      console_.GotoXY(col, row);
      break;
    }
    case 'A':  // CUU
      console_.GotoXY(x, std::max(y - count(), 1));
      break;
    case 'B':  // CUD
      console_.GotoXY(x, std::min(y + count(), kMaxRow));
      break;
    case 'C':  // CUF
      console_.GotoXY(std::min(x + count(), kMaxCol), y);
      break;
    case 'D':  // CUB
      console_.GotoXY(std::max(x - count(), 1), y);
      break;
    case 'J':  // ED: only "entire display" is understood; each 2 clears again
      while (!AnsiParams.empty()) {
        if (TakeParam() == 2) {
          console_.ClrScr();
          if (hooks_.onClear) hooks_.onClear();
        }
      }
      break;
    case 'K':  // EL: from the cursor to the end of the line, whatever the parameter
      console_.ClrEol();
      break;
    case 'm':  // SGR
      if (hooks_.ignoreColour && hooks_.ignoreColour()) break;
      Colour();
      break;
    case 's':  // SCP (SCOSC)
      SavedCol = static_cast<std::uint8_t>(x);
      SavedRow = static_cast<std::uint8_t>(y);
      break;
    case 'u':  // RCP (SCORC); before any save, 0,0 lies outside the window
      console_.GotoXY(SavedCol, SavedRow);
      break;
    default:
      break;
  }
}

void LocalAnsi::Colour() {
  std::uint8_t& attr = console_.TextAttr;
  // The parameters as TakeParam gives them, read in order: each number up to its ";" (0 when
  // there is none); a ";" at the very end starts no further parameter.
  const std::string_view params = AnsiParams.view();
  std::size_t at = 0;
  while (at < params.size()) {
    unsigned long value = 0;
    for (; at < params.size() && params[at] != ';'; ++at)
      value = (value * 10 + static_cast<unsigned long>(params[at] - '0')) % 65536;
    ++at;  // past the ";"
    const int p = static_cast<int>(value % 256);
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
  AnsiParams.clear();
}
