// Turns what curses reads from a terminal into the character and scan codes of a PC keyboard. The
// constructor fills one map from curses key codes to scan codes, and Bind may extend it with
// sequences curses did not decode by itself. Decode then sends each input to the key code or the
// character path; an ESC makes the character path read further input before it can tell which key
// was meant. Bind has to run before the decoding that relies on its codes, while decoding itself
// leaves the map unchanged. A true result reports a resize, not a key.
#define NCURSES_WIDECHAR 1
#include "platform/console/tty_keys.h"

#include <curses.h>

#include <cstring>
#include <utility>

#include "base/ascii.h"
#include "base/cp437.h"
#include "base/pc_keys.h"
#include "platform/console/console.h"

namespace {

using ascii::kBackspace;
using ascii::kDel;
using ascii::kEsc;
using ascii::kReturn;

// The Linux console sends Shift-F1 to Shift-F10 as its F11-F20.
const char* const kLinuxShiftF[10] = {"\033[23~", "\033[24~", "\033[25~", "\033[26~", "\033[28~",
                                      "\033[29~", "\033[31~", "\033[32~", "\033[33~", "\033[34~"};

}  // namespace

TermFamily TermFamilyOf(const char* term) {
  // Only the first five characters count, so "linux-16color" is Linux too; a null TERM falls to
  // Xterm.
  return term && std::strncmp(term, "linux", 5) == 0 ? TermFamily::Linux : TermFamily::Xterm;
}

std::vector<KeySequence> ExtraSequences(TermFamily family) {
  std::vector<KeySequence> s;
  // Adding an index to a base works because the scan codes of F1 to F10 run on without a gap, as
  // do those of each shifted set.
  auto scan = [](int base, int i) { return static_cast<std::uint8_t>(base + i); };
  // F1-F4 come as SS3 P-S or CSI 11-14 ~ (and CSI [ A-E on the Linux console, which has F5
  // there too); F5-F10 as CSI 15, 17-21 ~.
  const char* f1to4[] = {"P", "Q", "R", "S"};
  // The numbers skip 16, so they need a table rather than a sum.
  const int f5to10[] = {15, 17, 18, 19, 20, 21};
  for (int i = 0; i < 4; ++i) {
    s.push_back({std::string("\033O") + f1to4[i], scan(ScanCode(Scan::F1), i)});
    s.push_back({"\033[" + std::to_string(11 + i) + "~", scan(ScanCode(Scan::F1), i)});
  }
  for (int i = 0; i < 5; ++i)
    s.push_back({std::string("\033[[") + static_cast<char>('A' + i), scan(ScanCode(Scan::F1), i)});
  // F5 stands four after F1: CSI 15 ~ gives 59 + 4 = 63.
  for (int i = 0; i < 6; ++i)
    s.push_back({"\033[" + std::to_string(f5to10[i]) + "~", scan(ScanCode(Scan::F1), 4 + i)});
  // The modifier parameter of xterm's (and tmux's) sequences: 2 Shift, 3 Alt, 5 Ctrl.
  const std::pair<int, std::uint8_t> mods[] = {
      {2, ScanCode(Scan::ShiftF1)}, {3, ScanCode(Scan::AltF1)}, {5, ScanCode(Scan::CtrlF1)}};
  // Each modifier swaps the base and keeps the offset. Ctrl-F4 is CSI 1;5S, so with base 94 and
  // index 3 it becomes 97.
  for (auto [m, base] : mods) {
    std::string mod = std::to_string(m);
    for (int i = 0; i < 4; ++i) {
      s.push_back({"\033[1;" + mod + f1to4[i], scan(base, i)});
      s.push_back({"\033O" + mod + f1to4[i], scan(base, i)});
    }
    for (int i = 0; i < 6; ++i)
      s.push_back({"\033[" + std::to_string(f5to10[i]) + ";" + mod + "~", scan(base, 4 + i)});
  }
  const std::pair<const char*, std::uint8_t> cursor[] = {
      {"\033[A", ScanCode(Scan::Up)},      {"\033OA", ScanCode(Scan::Up)},
      {"\033[B", ScanCode(Scan::Down)},    {"\033OB", ScanCode(Scan::Down)},
      {"\033[C", ScanCode(Scan::Right)},   {"\033OC", ScanCode(Scan::Right)},
      {"\033[D", ScanCode(Scan::Left)},    {"\033OD", ScanCode(Scan::Left)},
      {"\033[H", ScanCode(Scan::Home)},    {"\033OH", ScanCode(Scan::Home)},
      {"\033[1~", ScanCode(Scan::Home)},   {"\033[7~", ScanCode(Scan::Home)},
      {"\033[F", ScanCode(Scan::End)},     {"\033OF", ScanCode(Scan::End)},
      {"\033[4~", ScanCode(Scan::End)},    {"\033[8~", ScanCode(Scan::End)},
      {"\033[5~", ScanCode(Scan::PgUp)},   {"\033[6~", ScanCode(Scan::PgDn)},
      {"\033[2~", ScanCode(Scan::Ins)},    {"\033[3~", ScanCode(Scan::Del)},
      {"\033[E", ScanCode(Scan::Centre)},  {"\033[G", ScanCode(Scan::Centre)},
      {"\033[Z", ScanCode(Scan::ShiftTab)}};
  for (auto [seq, code] : cursor) s.push_back({seq, code});
  if (family == TermFamily::Linux)
    for (int n = 0; n < 10; ++n) s.push_back({kLinuxShiftF[n], scan(ScanCode(Scan::ShiftF1), n)});
  return s;
}

TtyKeys::TtyKeys(TermFamily family) {
  for (int n = 1; n <= 10; ++n)
    keys_[KEY_F(n)] = static_cast<std::uint8_t>(ScanCode(Scan::F1) + n - 1);
  // The same curses code means different keys in the two families: KEY_F(11) is Shift-F1 on the
  // Linux console and F11 elsewhere.
  if (family == TermFamily::Linux) {
    for (int n = 0; n < 10; ++n)
      keys_[KEY_F(11 + n)] = static_cast<std::uint8_t>(ScanCode(Scan::ShiftF1) + n);
  } else {
    // xterm's numbering: F13-F24 are Shift-F1-F12, F25-F36 Ctrl-, F49-F60 Alt-.
    keys_[KEY_F(11)] = ScanCode(Scan::F11);
    keys_[KEY_F(12)] = ScanCode(Scan::F12);
    // Ten of each twelve codes are filled, so KEY_F(23) and KEY_F(24), for example, get no entry
    // here.
    for (int n = 0; n < 10; ++n) {
      keys_[KEY_F(13 + n)] = static_cast<std::uint8_t>(ScanCode(Scan::ShiftF1) + n);
      keys_[KEY_F(25 + n)] = static_cast<std::uint8_t>(ScanCode(Scan::CtrlF1) + n);
      keys_[KEY_F(49 + n)] = static_cast<std::uint8_t>(ScanCode(Scan::AltF1) + n);
    }
  }
  const std::pair<int, std::uint8_t> named[] = {
      {KEY_UP, ScanCode(Scan::Up)},      {KEY_DOWN, ScanCode(Scan::Down)},
      {KEY_LEFT, ScanCode(Scan::Left)},  {KEY_RIGHT, ScanCode(Scan::Right)},
      {KEY_HOME, ScanCode(Scan::Home)},  {KEY_END, ScanCode(Scan::End)},
      {KEY_PPAGE, ScanCode(Scan::PgUp)}, {KEY_NPAGE, ScanCode(Scan::PgDn)},
      {KEY_IC, ScanCode(Scan::Ins)},     {KEY_DC, ScanCode(Scan::Del)},
      {KEY_A1, ScanCode(Scan::Home)},    {KEY_A3, ScanCode(Scan::PgUp)},
      {KEY_B2, ScanCode(Scan::Centre)},  {KEY_C1, ScanCode(Scan::End)},
      {KEY_C3, ScanCode(Scan::PgDn)},    {KEY_FIND, ScanCode(Scan::Home)},
      {KEY_SELECT, ScanCode(Scan::End)}, {KEY_BTAB, ScanCode(Scan::ShiftTab)}};
  for (auto [code, scan] : named) keys_[code] = scan;
  family_ = family;
}

void TtyKeys::Bind(const Known& known, const Define& define, int firstFree) {
  // The caller picks firstFree above the codes curses uses itself; a lower start could overwrite
  // entries the constructor made.
  int next = firstFree;
  for (const auto& k : ExtraSequences(family_)) {
    int code = known(k.seq);
    if (code > 0) {
      keys_[code] = k.scan;  // terminfo knows it: what it sends is what it is
    } else if (code == 0 && define(k.seq, next)) {
      // A code is used up only when define accepts it, so a refused sequence leaves no gap and no
      // entry. A negative answer from known skips the sequence altogether.
      keys_[next++] = k.scan;
    }
  }
}

bool TtyKeys::Decode(TermInput input, const std::function<TermInput()>& next,
                     Keyboard& keys) const {
  switch (input.kind) {
    case TermInput::Kind::None:
      return false;
    case TermInput::Kind::Code:
      return Code(input.value, keys);
    case TermInput::Kind::Char:
      return Char(input.value, next, keys);
  }
  return false;
}

bool TtyKeys::Code(int code, Keyboard& keys) const {
  // A resize arrives as a key code but pushes nothing; it is the one code that makes the result
  // true.
  if (code == KEY_RESIZE) return true;
  if (code == KEY_BACKSPACE) {
    keys.PushChar(kBackspace);
  } else if (code == KEY_ENTER) {
    // Backspace and Enter are characters on a PC, not extended keys, so they are handled ahead of
    // the map. A code with no entry there is dropped silently.
    keys.PushChar(kReturn);
  } else if (auto it = keys_.find(code); it != keys_.end()) {
    keys.PushExtended(it->second);
  }
  return false;
}

bool TtyKeys::Char(int wc, const std::function<TermInput()>& next, Keyboard& keys) const {
  if (wc == kEsc) return Escape(next, keys);
  // Terminals differ in which of the two the Backspace key sends, so both become 8.
  if (wc == kDel || wc == kBackspace) {
    keys.PushChar(kBackspace);
  } else if (wc < 0x80) {
    keys.PushChar(static_cast<std::uint8_t>(wc));
  } else {
    // Typed text outside ASCII: the code page's character for it, when it has one.
    auto c = UnicodeToCp437(static_cast<char32_t>(wc));
    // A result below 0x80 would be read as a control key or an ASCII letter, so it is dropped. For
    // instance, U+00E9 is 130 in the code page and passes.
    if (c && *c >= 0x80) keys.PushChar(*c);
  }
  return false;
}

// ESC on its own is Esc; ESC and a letter, digit, "-" or "=" is that key with Alt (tmux, the
// Linux console and xterm set up by the front-end send Alt so); ESC and a key sequence terminfo
// does not know is dropped whole rather than typed as characters.
bool TtyKeys::Escape(const std::function<TermInput()>& next, Keyboard& keys) const {
  // Returns false so that each branch can push its key and report "no resize" in one statement.
  auto alt = [&keys](std::uint8_t scan) {
    keys.PushExtended(scan);
    return false;
  };
  TermInput in = next();
  if (in.kind == TermInput::Kind::None) {
    keys.PushChar(kEsc);
    return false;
  }
  if (in.kind == TermInput::Kind::Code) {
    // ESC before plain F1 to F10 means Alt: F3 is 61, so the result is 104 + 61 - 59 = 106. Other
    // codes lose the ESC and decode as usual, which also lets a resize through.
    auto it = keys_.find(in.value);
    if (it != keys_.end() && it->second >= ScanCode(Scan::F1) &&
        it->second < ScanCode(Scan::F1) + 10)
      return alt(
          static_cast<std::uint8_t>(ScanCode(Scan::AltF1) + it->second - ScanCode(Scan::F1)));
    return Code(in.value, keys);
  }
  const int wc = in.value;
  // Both cases index the same table, since Alt with a letter has one scan code whichever case was
  // sent.
  if (wc >= 'a' && wc <= 'z') return alt(ScanCode(kAltLetters[wc - 'a']));
  if (wc >= 'A' && wc <= 'Z') return alt(ScanCode(kAltLetters[wc - 'A']));
  if (wc >= '1' && wc <= '9')
    return alt(static_cast<std::uint8_t>(ScanCode(Scan::Alt1) + wc - '1'));
  // Zero follows nine on the PC's digit row, so Alt-0 is 120 + 9 = 129, not one below Alt-1.
  if (wc == '0') return alt(static_cast<std::uint8_t>(ScanCode(Scan::Alt1) + 9));
  if (wc == '-') return alt(ScanCode(Scan::AltMinus));
  if (wc == '=') return alt(ScanCode(Scan::AltEquals));
  if (wc == '[' || wc == 'O') {
    // A sequence terminfo does not know: parameters, then one final character. ESC and O with
    // nothing after it is Alt-O.
    const int introducer = wc;
    bool first = true;
    for (;;) {
      in = next();
      if (in.kind == TermInput::Kind::None && first && introducer == 'O')
        return alt(ScanCode(kAltLetters['O' - 'A']));
      if (in.kind != TermInput::Kind::Char) return false;
      // Bytes from 0x40 to 0x7E end a sequence. In CSI 99~ both nines (0x39) are passed over and
      // the tilde (0x7E) stops the loop, with nothing pushed.
      if (in.value >= 0x40 && in.value <= 0x7E) return false;
      first = false;
    }
  }
  // Not an Alt key, so Esc counts as typed and the second character is decoded afresh. That
  // character may be another ESC: ESC ESC a gives 27 and then Alt-a.
  keys.PushChar(kEsc);
  return Char(wc, next, keys);
}
