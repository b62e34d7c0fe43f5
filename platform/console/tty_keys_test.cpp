// Feeds scripted terminal input through the key table and compares the keys that reach the
// keyboard, written out as text. No terminal is opened: a queue plays the input, and a small map
// with two lambdas plays terminfo and the binding of new codes. The first two tests use the table
// as constructed for each family, and the last one runs Bind first and then decodes the codes it
// handed out. Expected values are decimal, with "0," marking an extended key.
#define NCURSES_WIDECHAR 1
#include "platform/console/tty_keys.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/console/console.h"

namespace {

TermInput Ch(int c) {
  return {TermInput::Kind::Char, c};
}
TermInput Code(int code) {
  return {TermInput::Kind::Code, code};
}

// What the keyboard holds after the inputs went through the table, as "27" for a character
// and "0,59" for an extended key; "resize" when the table said the terminal changed size.
std::string Decoded(const TtyKeys& keys, std::deque<TermInput> inputs) {
  Keyboard k;
  bool resized = false;
  // The queue is captured by reference because the loop below and Decode draw from the same one.
  // What Decode reads after an ESC is therefore gone from the loop, and an empty queue answers
  // None, which is what makes a lone ESC come out as Esc.
  auto next = [&inputs]() -> TermInput {
    if (inputs.empty()) return {};
    TermInput in = inputs.front();
    inputs.pop_front();
    return in;
  };
  for (TermInput in = next(); in.kind != TermInput::Kind::None; in = next())
    resized |= keys.Decode(in, next, k);
  std::string out;
  while (k.Pending() > 0) {
    std::uint8_t key = k.ReadKey();
    if (!out.empty()) out += ' ';
    out += std::to_string(key);
    // A zero is only the first half of an extended key, so its scan code is read in the same turn;
    // left for the next turn it would be printed as a character.
    if (key == 0) out += "," + std::to_string(k.ReadKey());
  }
  if (resized) out += out.empty() ? "resize" : " resize";
  return out;
}

// One row of a table test: a label shown on failure, the inputs in order, and the text Decoded
// should return, where an empty string means the inputs produce no key.
struct KeyCase {
  const char* what;
  std::deque<TermInput> inputs;
  std::string keys;
};

TEST(TtyKeys, TerminalInputBecomesPcKeys) {
  const KeyCase cases[] = {
      {"letter", {Ch('q')}, "113"},
      {"control character", {Ch(0x13)}, "19"},
      {"Del is Backspace", {Ch(127)}, "8"},
      {"Backspace", {Ch(8)}, "8"},
      {"curses Backspace", {Code(KEY_BACKSPACE)}, "8"},
      {"keypad Enter", {Code(KEY_ENTER)}, "13"},
      {"code page character", {Ch(0xE9)}, "130"},    // é
      {"box drawing typed", {Ch(0x2500)}, "196"},    // ─
      {"no code page character", {Ch(0x4E2D)}, ""},  // 中
      {"F1", {Code(KEY_F(1))}, "0,59"},
      {"F10", {Code(KEY_F(10))}, "0,68"},
      {"F11", {Code(KEY_F(11))}, "0,133"},
      {"F12", {Code(KEY_F(12))}, "0,134"},
      {"Shift-F1 (xterm F13)", {Code(KEY_F(13))}, "0,84"},
      {"Ctrl-F10 (xterm F34)", {Code(KEY_F(34))}, "0,103"},
      {"Alt-F1 (xterm F49)", {Code(KEY_F(49))}, "0,104"},
      {"Up", {Code(KEY_UP)}, "0,72"},
      {"Down", {Code(KEY_DOWN)}, "0,80"},
      {"Left", {Code(KEY_LEFT)}, "0,75"},
      {"Right", {Code(KEY_RIGHT)}, "0,77"},
      {"Home", {Code(KEY_HOME)}, "0,71"},
      {"End", {Code(KEY_END)}, "0,79"},
      {"PgUp", {Code(KEY_PPAGE)}, "0,73"},
      {"PgDn", {Code(KEY_NPAGE)}, "0,81"},
      {"Ins", {Code(KEY_IC)}, "0,82"},
      {"Del", {Code(KEY_DC)}, "0,83"},
      {"keypad centre", {Code(KEY_B2)}, "0,76"},
      {"Shift-Tab", {Code(KEY_BTAB)}, "0,15"},
      {"a code nothing names", {Code(KEY_F(40))}, ""},
      {"resize", {Code(KEY_RESIZE)}, "resize"},
      {"Esc alone", {Ch(27)}, "27"},
      {"Alt-a", {Ch(27), Ch('a')}, "0,30"},
      {"Alt-H in capitals", {Ch(27), Ch('H')}, "0,35"},
      {"Alt-Z", {Ch(27), Ch('z')}, "0,44"},
      {"Alt-1", {Ch(27), Ch('1')}, "0,120"},
      {"Alt-0", {Ch(27), Ch('0')}, "0,129"},
      {"Alt-minus", {Ch(27), Ch('-')}, "0,130"},
      {"Alt-equals", {Ch(27), Ch('=')}, "0,131"},
      {"Alt-F3 as ESC and F3", {Ch(27), Code(KEY_F(3))}, "0,106"},
      {"ESC and a cursor key is the key", {Ch(27), Code(KEY_UP)}, "0,72"},
      {"ESC O alone is Alt-O", {Ch(27), Ch('O')}, "0,24"},
      {"unknown CSI sequence dropped whole", {Ch(27), Ch('['), Ch('9'), Ch('9'), Ch('~')}, ""},
      // ESC O counts as Alt-O before it could start a sequence: terminfo decodes the SS3
      // sequences a terminal sends before they get here.
      {"ESC O and more is Alt-O and the rest", {Ch(27), Ch('O'), Ch('x')}, "0,24 120"},
      {"what follows a dropped sequence stays", {Ch(27), Ch('['), Ch('q'), Ch('k')}, "107"},
      {"ESC and punctuation is both keys", {Ch(27), Ch(',')}, "27 44"},
      {"ESC ESC then nothing", {Ch(27), Ch(27)}, "27 27"},
      {"ESC and a resize", {Ch(27), Code(KEY_RESIZE)}, "resize"},
  };
  // Bind is not called, so these rows see only the codes the constructor entered. That is why
  // KEY_F(40), which falls between the Ctrl and Alt blocks, yields nothing.
  const TtyKeys xterm(TermFamily::Xterm);
  for (const KeyCase& c : cases) EXPECT_EQ(Decoded(xterm, c.inputs), c.keys) << c.what;
}

TEST(TtyKeys, TheLinuxConsoleNumbersShiftedFunctionKeysAsF11Up) {
  // KEY_F(11) gave 133 in the xterm table and gives 84 here; KEY_F(25) is past the last code this
  // family fills, so it is dropped.
  const KeyCase cases[] = {
      {"Shift-F1", {Code(KEY_F(11))}, "0,84"},
      {"Shift-F10", {Code(KEY_F(20))}, "0,93"},
      {"F1", {Code(KEY_F(1))}, "0,59"},
      {"no xterm Ctrl-F keys", {Code(KEY_F(25))}, ""},
  };
  const TtyKeys linux(TermFamily::Linux);
  for (const KeyCase& c : cases) EXPECT_EQ(Decoded(linux, c.inputs), c.keys) << c.what;
  EXPECT_EQ(TermFamilyOf("linux"), TermFamily::Linux);
  EXPECT_EQ(TermFamilyOf("linux-16color"), TermFamily::Linux);
  EXPECT_EQ(TermFamilyOf("tmux-256color"), TermFamily::Xterm);
  EXPECT_EQ(TermFamilyOf(nullptr), TermFamily::Xterm);
}

// Sequences the terminal library does not know are bound to new codes; those it knows keep
// theirs, and both then decode to the key the sequence stands for.
TEST(TtyKeys, SequencesAreBoundToTheKeysTheyStandFor) {
  // The two sequences curses is taken to know already. Both are in the extra list, so Bind meets
  // them and must keep their codes.
  const std::map<std::string, int> terminfo = {{"\033OP", KEY_F(1)}, {"\033[A", KEY_UP}};
  std::map<std::string, int> defined;
  for (TermFamily family : {TermFamily::Xterm, TermFamily::Linux}) {
    // Both families share the map the lambda writes to, so entries left from the first round would
    // spoil the absence checks in the second.
    defined.clear();
    TtyKeys keys(family);
    keys.Bind(
        [&](const std::string& seq) {
          auto it = terminfo.find(seq);
          if (it != terminfo.end()) return it->second;
          // The three answers Bind tells apart: a code above zero for a known sequence, -1 for one
          // that cannot be bound, and 0 for one that is free to define.
          return seq == "\033[Z" ? -1 : 0;  // a clash: left alone
        },
        [&](const std::string& seq, int code) {
          // Records which code each sequence received and accepts every request, so the case of a
          // refused binding does not arise here.
          defined[seq] = code;
          return true;
        },
        KEY_MAX + 1);
    struct Case {
      const char* seq;
      std::string keys;
    };
    // Picks from each group of extra sequences: modified function keys in both spellings, plain
    // ones, the Linux console's own form, and cursor keys.
    std::vector<Case> cases = {
        {"\033[1;2P", "0,84"},    // Shift-F1
        {"\033[1;5S", "0,97"},    // Ctrl-F4
        {"\033O3Q", "0,105"},     // Alt-F2
        {"\033[15~", "0,63"},     // F5
        {"\033[21;5~", "0,103"},  // Ctrl-F10
        {"\033[[E", "0,63"},      // F5 on the Linux console
        {"\033[4~", "0,79"},      // End
        {"\033[G", "0,76"},       // keypad centre
    };
    if (family == TermFamily::Linux) cases.push_back({"\033[34~", "0,93"});  // Shift-F10
    for (const Case& c : cases) {
      // Curses would report a bound sequence as its code, so the test looks that code up and feeds
      // it as a key code, not as characters.
      auto it = defined.find(c.seq);
      ASSERT_NE(it, defined.end()) << c.seq;
      EXPECT_EQ(Decoded(keys, {Code(it->second)}), c.keys) << c.seq;
    }
    EXPECT_EQ(defined.count("\033OP"), 0u) << "known to terminfo";
    EXPECT_EQ(defined.count("\033[Z"), 0u) << "a clash";
    // Only the Linux list holds this sequence, for Shift-F10; under xterm it must stay unbound.
    EXPECT_EQ(defined.count("\033[34~"), family == TermFamily::Linux ? 1u : 0u);
    // A code terminfo has keeps its meaning; codes handed out are all different.
    EXPECT_EQ(Decoded(keys, {Code(KEY_F(1))}), "0,59");
    std::map<int, int> uses;
    for (const auto& [seq, code] : defined) {
      // Codes are handed out from KEY_MAX + 1, so a lower one would collide with the range curses
      // uses.
      EXPECT_GT(code, KEY_MAX) << seq;
      // The count reaches 2 as soon as a second sequence shares a code, and that sequence is the
      // one named in the failure.
      EXPECT_EQ(++uses[code], 1) << seq;
    }
  }
}

}  // namespace
