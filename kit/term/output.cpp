#include "kit/term/output.h"

#include <array>
#include <string_view>

#include "base/ascii.h"
#include "base/str_utils.h"
#include "comm/link.h"
#include "platform/bios/bios_video.h"
#include "platform/bios/regs.h"
#include "platform/console/console.h"
#include "platform/dos/text_file.h"

namespace {

using ascii::kBackspace;
using ascii::kLineFeed;
using ascii::kReturn;
constexpr std::uint8_t kPauseMark = ascii::kCtrlA;

// The attribute's parts.
constexpr std::uint8_t kBackgroundBits = 0x70;
constexpr std::uint8_t kKeepBelowBackground = 0x8F;  // foreground and blink

// What a background code character sends to the caller: each resets the caller's attributes and
// sets a blue foreground before the background, and the foreground string that follows in the
// same code sets the real foreground.
constexpr std::array<std::string_view, 8> kBackgroundSequences = {
    "\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m", "\x1b[0;34;46m",
    "\x1b[0;34;41m", "\x1b[0;34;45m", "\x1b[0;34;43m", "\x1b[0;34;47m",
};
constexpr std::array<std::string_view, 16> kForegroundSequences = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",
    "\x1b[33m",   "\x1b[37m",   "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m",
};

// The colour a foreground code character stands for: "0" to "9" and capital "A" to "F"; -1 for
// anything else (small letters included).
int ForegroundColour(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// C0 control characters and DEL.
bool IsControl(std::uint8_t c) {
  return c < ascii::kSpace || c == ascii::kDel;
}

// BIOS video services for the cursor.
constexpr std::uint8_t kSetCursorShape = 0x01;
constexpr std::uint8_t kSetCursorPosition = 0x02;
constexpr std::uint8_t kHiddenStartLine = 0x20;
constexpr std::uint8_t kUnderlineStart = 6, kUnderlineEnd = 7;

}  // namespace

Output::Output(KitState& state, Link& link, TextFiles& texts, LocalConsole& console,
               BiosVideo& bios, VideoWriter& video, LocalAnsi& ansi, PausePrompter& pause)
    : state_(state),
      link_(link),
      texts_(texts),
      console_(console),
      bios_(bios),
      video_(video),
      ansi_(ansi),
      pause_(pause) {}

std::uint8_t& Output::LocalAttr() {
  return console_.TextAttr;
}

void Output::SendRemote(const ShortStr& text) {
  SendRemoteBytes(text.view());
}

void Output::SendRemoteBytes(std::string_view text) {
  ++writes_;
  if (!state_.DoorInfo.LocalMode()) {
    const std::uint8_t gate = state_.BbsConfig.RemoteOutput();
    // Character by character, in runs between the backspaces.
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t bs = rest.find(static_cast<char>(kBackspace));
      link_.SendRemoteText(rest.substr(0, bs), gate);
      if (bs == std::string_view::npos) break;
      // A caller's terminal only moves left on a backspace; the blank erases the character.
      link_.SendRemoteText("\b \b", gate);
      rest.remove_prefix(bs + 1);
    }
  }
  // The capture file holds the text as it was given, before the backspace expansion.
  if (state_.DoorInfo.CaptureOn() && state_.CaptureOpen) texts_.Write(state_.CaptureFile, text);
}

void Output::WriteText(const ShortStr& text) {
  WriteBytes(text.view());
}

void Output::WriteBytes(std::string_view text) {
  SendRemoteBytes(text);
  ansi_.LocalAnsiText(text);
  state_.ResyncCursor(console_);
}

void Output::WriteLine(const ShortStr& text) {
  // A text too long to take the line end as well gets it in a second write, so it is never cut.
  if (text.size() + 2 <= ShortStr::kCapacity) {
    WriteText(text + "\r\n");
  } else {
    WriteText(text);
    WriteText("\r\n");
  }
}

void Output::WriteColour(const ShortStr& text) {
  state_.ShownLength = 0;
  HideCursor();
  const std::size_t len = text.size();
  std::size_t i = 0;
  while (i < len) {
    const char c = text[i];
    if (c == '@' && i + 1 < len && (text[i + 1] == 'X' || text[i + 1] == 'x')) {
      // A colour code: "@", "X", background character, foreground character. One cut short by
      // the end of the text takes what is left and does nothing.
      if (i + 3 < len && state_.GraphicsMode == "ANS") ColourCode(text[i + 2], text[i + 3]);
      i += 4;
      continue;
    }
    if (c == '@' && i + 1 < len) {
      // An @-token: up to and including the next "@" or space, or to the end of the text.
      std::size_t end = i + 1;
      while (end < len && text[end] != '@' && text[end] != ' ') ++end;
      if (end < len) ++end;
      AtToken(UpperCase(text.Sub(i, end - i)));
      i = end;
      continue;
    }
    if (static_cast<std::uint8_t>(c) == kPauseMark) {
      ShowCursor();
      pause_.PausePrompt();
      HideCursor();
      ++i;
      continue;
    }
    // A run of ordinary characters goes out in one piece; it ends before the next "@" or Ctrl-A
    // (an "@" in the last position is an ordinary character).
    std::size_t end = i + 1;
    while (end < len && static_cast<std::uint8_t>(text[end]) != kPauseMark &&
           !(text[end] == '@' && end + 1 < len))
      ++end;
    WriteBoth(text.Sub(i, end - i));
    CountShown(end - i);
    i = end;
  }

  PlaceCursor(state_.CursorCol, state_.CursorRow);
  ShowCursor();
}

void Output::ColourCode(char back, char fore) {
  if (!(LastBackground && *LastBackground == back) && back >= '0' && back <= '7') {
    LastBackground = back;
    const int colour = back - '0';
    SendRemote(kBackgroundSequences[static_cast<std::size_t>(colour)]);
    LocalAttr() = static_cast<std::uint8_t>((LocalAttr() & kKeepBelowBackground) | (colour << 4));
  }
  const int colour = ForegroundColour(fore);
  if (colour >= 0) {
    LocalAttr() = static_cast<std::uint8_t>((LocalAttr() & kBackgroundBits) | colour);
    SendRemote(kForegroundSequences[static_cast<std::size_t>(colour)]);
    // After a bright code "A" to "F" ("F" resets the caller's attributes) the next code sends
    // its background again.
    if (fore >= 'A') LastBackground = ' ';
  }
}

void Output::AtToken(ShortStr token) {
  if (token.Find(":A") != std::string_view::npos || token.Find(":B") != std::string_view::npos) {
    // A field-width suffix (@NAME:A20@) has no meaning here: the token is shown as its name.
    token.Truncate(token.Find(':'));
    token += '@';
  }
  if (token == "@CLS@") {
    console_.ClrScr();
    SendRemote("\x1b[2J");
    state_.HomeAfterClear();
  } else {
    WriteBoth(token);
    CountShown(token.size());
  }
}

void Output::CountShown(std::size_t n) {
  // Saturates: a Ctrl-A's pause prompt hands on its own count, which the rest of the text adds
  // to.
  const std::size_t total = state_.ShownLength + n;
  state_.ShownLength = static_cast<std::uint8_t>(total > 255 ? 255 : total);
}

void Output::WriteBoth(const ShortStr& text) {
  SendRemote(text);
  const std::uint8_t attr = LocalAttr();

  // Ordinary characters are collected and drawn in runs that stay within the row.
  ShortStr run;
  std::uint8_t runCol = state_.CursorCol;
  auto flush = [&] {
    if (!run.empty()) video_.FastWrite(run, state_.CursorRow, runCol, attr);
    run.clear();
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t c = text.at(i);
    if (c == kLineFeed) {
      // The local side moves down only on a CR.
    } else if (c == kReturn) {
      flush();
      ++state_.CursorRow;
      state_.CursorCol = 1;
    } else if (c == kBackspace) {
      flush();
      // At column 1 the blank goes on column 1 and the cursor stays in its row, as on the
      // caller's terminal, which gets BS, space, BS and cannot move left of column 1 either.
      if (state_.CursorCol > 1) --state_.CursorCol;
      video_.FastWrite(" ", state_.CursorRow, state_.CursorCol, attr);
    } else {
      if (run.empty()) runCol = state_.CursorCol;
      run += static_cast<char>(c);
      ++state_.CursorCol;
    }
    if (state_.CursorCol > LocalConsole::kColumns) {
      flush();
      state_.CursorCol = 1;
      ++state_.CursorRow;
    }
    if (state_.CursorRow > state_.ScreenRows) {
      flush();
      // The text window scrolls; the status line above it stays.
      console_.ScrollUp();
      state_.CursorRow = state_.ScreenRows;
      state_.CursorCol = 1;
    }
  }
  flush();
}

void Output::WriteLiteral(const ShortStr& text) {
  ShortStr remote = text;
  for (std::size_t i = 0; i < remote.size(); ++i)
    if (IsControl(remote.at(i))) remote.SetChar(i, '.');
  SendRemote(remote);
  for (std::size_t i = 0; i < text.size(); ++i) console_.WriteGlyph(text.at(i));
  state_.ResyncCursor(console_);
}

void Output::EraseChars(std::uint8_t count) {
  for (std::uint8_t n = 0; n < count; ++n) {
    console_.WriteText("\b \b");
    SendRemote("\b \b");
  }
  state_.CursorCol = static_cast<std::uint8_t>(console_.WhereX());
}

void Output::PlaceCursor(std::uint8_t col, std::uint8_t row) {
  Regs r;
  r.set_ah(kSetCursorPosition);
  r.set_bh(0);
  r.set_dh(static_cast<std::uint8_t>(row - 1));
  r.set_dl(static_cast<std::uint8_t>(col - 1));
  bios_.Int10(r);
}

void Output::HideCursor() {
  Regs r;
  r.set_ah(kSetCursorShape);
  r.set_ch(kHiddenStartLine);
  r.set_cl(0);
  bios_.Int10(r);
}

void Output::ShowCursor() {
  Regs r;
  r.set_ah(kSetCursorShape);
  r.set_ch(kUnderlineStart);
  r.set_cl(kUnderlineEnd);
  bios_.Int10(r);
}
