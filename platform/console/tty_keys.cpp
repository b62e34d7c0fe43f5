#define NCURSES_WIDECHAR 1
#include "platform/console/tty_keys.h"

#include <curses.h>

#include <cstring>
#include <utility>

#include "base/cp437.h"
#include "platform/console/console.h"

namespace {

// Scan codes of the PC keyboard (the second key after the 0 prefix).
constexpr std::uint8_t kScanF1 = 59;       // F1-F10: 59-68
constexpr std::uint8_t kScanShiftF1 = 84;  // Shift-F1-F10: 84-93
constexpr std::uint8_t kScanCtrlF1 = 94;   // Ctrl-F1-F10: 94-103
constexpr std::uint8_t kScanAltF1 = 104;   // Alt-F1-F10: 104-113
constexpr std::uint8_t kScanF11 = 133, kScanF12 = 134;
constexpr std::uint8_t kScanShiftTab = 15;
constexpr std::uint8_t kScanHome = 71, kScanUp = 72, kScanPgUp = 73, kScanLeft = 75,
                       kScanCentre = 76, kScanRight = 77, kScanEnd = 79, kScanDown = 80,
                       kScanPgDn = 81, kScanIns = 82, kScanDel = 83;
constexpr std::uint8_t kScanAlt1 = 120;  // Alt-1 to Alt-9, Alt-0: 120-129
constexpr std::uint8_t kScanAltMinus = 130, kScanAltEquals = 131;
// Alt with a letter: the scan code of the letter's key.
constexpr std::uint8_t kAltLetter[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                         49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

constexpr std::uint8_t kEsc = 27, kBackspace = 8, kEnter = 13, kDel = 127;

// The Linux console sends Shift-F1 to Shift-F10 as its F11-F20.
const char* const kLinuxShiftF[10] = {"\033[23~", "\033[24~", "\033[25~", "\033[26~", "\033[28~",
                                      "\033[29~", "\033[31~", "\033[32~", "\033[33~", "\033[34~"};

}  // namespace

TermFamily TermFamilyOf(const char* term) {
  return term && std::strncmp(term, "linux", 5) == 0 ? TermFamily::Linux : TermFamily::Xterm;
}

std::vector<KeySequence> ExtraSequences(TermFamily family) {
  std::vector<KeySequence> s;
  auto scan = [](int base, int i) { return static_cast<std::uint8_t>(base + i); };
  // F1-F4 come as SS3 P-S or CSI 11-14 ~ (and CSI [ A-E on the Linux console, which has F5
  // there too); F5-F10 as CSI 15, 17-21 ~.
  const char* f1to4[] = {"P", "Q", "R", "S"};
  const int f5to10[] = {15, 17, 18, 19, 20, 21};
  for (int i = 0; i < 4; ++i) {
    s.push_back({std::string("\033O") + f1to4[i], scan(kScanF1, i)});
    s.push_back({"\033[" + std::to_string(11 + i) + "~", scan(kScanF1, i)});
  }
  for (int i = 0; i < 5; ++i)
    s.push_back({std::string("\033[[") + static_cast<char>('A' + i), scan(kScanF1, i)});
  for (int i = 0; i < 6; ++i)
    s.push_back({"\033[" + std::to_string(f5to10[i]) + "~", scan(kScanF1, 4 + i)});
  // The modifier parameter of xterm's (and tmux's) sequences: 2 Shift, 3 Alt, 5 Ctrl.
  const std::pair<int, std::uint8_t> mods[] = {
      {2, kScanShiftF1}, {3, kScanAltF1}, {5, kScanCtrlF1}};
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
      {"\033[A", kScanUp},     {"\033OA", kScanUp},      {"\033[B", kScanDown},
      {"\033OB", kScanDown},   {"\033[C", kScanRight},   {"\033OC", kScanRight},
      {"\033[D", kScanLeft},   {"\033OD", kScanLeft},    {"\033[H", kScanHome},
      {"\033OH", kScanHome},   {"\033[1~", kScanHome},   {"\033[7~", kScanHome},
      {"\033[F", kScanEnd},    {"\033OF", kScanEnd},     {"\033[4~", kScanEnd},
      {"\033[8~", kScanEnd},   {"\033[5~", kScanPgUp},   {"\033[6~", kScanPgDn},
      {"\033[2~", kScanIns},   {"\033[3~", kScanDel},    {"\033[E", kScanCentre},
      {"\033[G", kScanCentre}, {"\033[Z", kScanShiftTab}};
  for (auto [seq, code] : cursor) s.push_back({seq, code});
  if (family == TermFamily::Linux)
    for (int n = 0; n < 10; ++n) s.push_back({kLinuxShiftF[n], scan(kScanShiftF1, n)});
  return s;
}

TtyKeys::TtyKeys(TermFamily family) {
  for (int n = 1; n <= 10; ++n) keys_[KEY_F(n)] = static_cast<std::uint8_t>(kScanF1 + n - 1);
  if (family == TermFamily::Linux) {
    for (int n = 0; n < 10; ++n) keys_[KEY_F(11 + n)] = static_cast<std::uint8_t>(kScanShiftF1 + n);
  } else {
    // xterm's numbering: F13-F24 are Shift-F1-F12, F25-F36 Ctrl-, F49-F60 Alt-.
    keys_[KEY_F(11)] = kScanF11;
    keys_[KEY_F(12)] = kScanF12;
    for (int n = 0; n < 10; ++n) {
      keys_[KEY_F(13 + n)] = static_cast<std::uint8_t>(kScanShiftF1 + n);
      keys_[KEY_F(25 + n)] = static_cast<std::uint8_t>(kScanCtrlF1 + n);
      keys_[KEY_F(49 + n)] = static_cast<std::uint8_t>(kScanAltF1 + n);
    }
  }
  const std::pair<int, std::uint8_t> named[] = {
      {KEY_UP, kScanUp},       {KEY_DOWN, kScanDown},  {KEY_LEFT, kScanLeft},
      {KEY_RIGHT, kScanRight}, {KEY_HOME, kScanHome},  {KEY_END, kScanEnd},
      {KEY_PPAGE, kScanPgUp},  {KEY_NPAGE, kScanPgDn}, {KEY_IC, kScanIns},
      {KEY_DC, kScanDel},      {KEY_A1, kScanHome},    {KEY_A3, kScanPgUp},
      {KEY_B2, kScanCentre},   {KEY_C1, kScanEnd},     {KEY_C3, kScanPgDn},
      {KEY_FIND, kScanHome},   {KEY_SELECT, kScanEnd}, {KEY_BTAB, kScanShiftTab}};
  for (auto [code, scan] : named) keys_[code] = scan;
  family_ = family;
}

void TtyKeys::Bind(const Known& known, const Define& define, int firstFree) {
  int next = firstFree;
  for (const auto& k : ExtraSequences(family_)) {
    int code = known(k.seq);
    if (code > 0) {
      keys_[code] = k.scan;  // terminfo knows it: what it sends is what it is
    } else if (code == 0 && define(k.seq, next)) {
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
  if (code == KEY_RESIZE) return true;
  if (code == KEY_BACKSPACE) {
    keys.PushChar(kBackspace);
  } else if (code == KEY_ENTER) {
    keys.PushChar(kEnter);
  } else if (auto it = keys_.find(code); it != keys_.end()) {
    keys.PushExtended(it->second);
  }
  return false;
}

bool TtyKeys::Char(int wc, const std::function<TermInput()>& next, Keyboard& keys) const {
  if (wc == kEsc) return Escape(next, keys);
  if (wc == kDel || wc == kBackspace) {
    keys.PushChar(kBackspace);
  } else if (wc < 0x80) {
    keys.PushChar(static_cast<std::uint8_t>(wc));
  } else {
    // Typed text outside ASCII: the code page's character for it, when it has one.
    auto c = UnicodeToCp437(static_cast<char32_t>(wc));
    if (c && *c >= 0x80) keys.PushChar(*c);
  }
  return false;
}

// ESC on its own is Esc; ESC and a letter, digit, "-" or "=" is that key with Alt (tmux, the
// Linux console and xterm set up by the front-end send Alt so); ESC and a key sequence terminfo
// does not know is dropped whole rather than typed as characters.
bool TtyKeys::Escape(const std::function<TermInput()>& next, Keyboard& keys) const {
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
    auto it = keys_.find(in.value);
    if (it != keys_.end() && it->second >= kScanF1 && it->second < kScanF1 + 10)
      return alt(static_cast<std::uint8_t>(kScanAltF1 + it->second - kScanF1));
    return Code(in.value, keys);
  }
  const int wc = in.value;
  if (wc >= 'a' && wc <= 'z') return alt(kAltLetter[wc - 'a']);
  if (wc >= 'A' && wc <= 'Z') return alt(kAltLetter[wc - 'A']);
  if (wc >= '1' && wc <= '9') return alt(static_cast<std::uint8_t>(kScanAlt1 + wc - '1'));
  if (wc == '0') return alt(static_cast<std::uint8_t>(kScanAlt1 + 9));
  if (wc == '-') return alt(kScanAltMinus);
  if (wc == '=') return alt(kScanAltEquals);
  if (wc == '[' || wc == 'O') {
    // A sequence terminfo does not know: parameters, then one final character. ESC and O with
    // nothing after it is Alt-O.
    const int introducer = wc;
    bool first = true;
    for (;;) {
      in = next();
      if (in.kind == TermInput::Kind::None && first && introducer == 'O')
        return alt(kAltLetter['O' - 'A']);
      if (in.kind != TermInput::Kind::Char) return false;
      if (in.value >= 0x40 && in.value <= 0x7E) return false;
      first = false;
    }
  }
  keys.PushChar(kEsc);
  return Char(wc, next, keys);
}
