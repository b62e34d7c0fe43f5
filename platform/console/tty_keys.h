#pragma once
// TtyKeys: the sysop's terminal keys turned into PC keys, apart from the terminal itself, so the
// table is the same whether a real terminal or a test feeds it.
//
// Input comes as the terminal library's wide-character read gives it (TermInput): a character,
// a key code the library decoded from a sequence it knows (KEY_F(1), KEY_UP, ...), or nothing.
// A PC key is a character, or 0 followed by a scan code. Terms: the function keys are F1-F10
// with Shift, Ctrl and Alt; the Alt keys come from a terminal as ESC and the key; a family is
// the numbering a terminal gives its function keys above F10 (xterm's, shared by tmux, or the
// Linux console's).
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class Keyboard;

struct TermInput {
  enum class Kind : std::uint8_t { None, Char, Code };  // nothing waiting, a character, a key code
  Kind kind = Kind::None;
  int value = 0;
};

enum class TermFamily : std::uint8_t { Xterm, Linux };
// The family of a TERM value ("linux..." is the Linux console; anything else counts as xterm's).
TermFamily TermFamilyOf(const char* term);

// An escape sequence a terminal sends for a key its terminfo entry may not name (tmux's and
// xterm's modified function keys above all), and the scan code it stands for.
struct KeySequence {
  std::string seq;
  std::uint8_t scan;
};
std::vector<KeySequence> ExtraSequences(TermFamily family);

class TtyKeys {
 public:
  explicit TtyKeys(TermFamily family);

  // Teaches the table the extra sequences. `known` gives the key code the terminal library
  // already has for a sequence (> 0), 0 when it has none, < 0 when the sequence cannot be bound
  // (it clashes with another); `define` binds a sequence to a new key code. New codes are taken
  // from `firstFree` on.
  using Known = std::function<int(const std::string& seq)>;
  using Define = std::function<bool(const std::string& seq, int code)>;
  void Bind(const Known& known, const Define& define, int firstFree);

  // Puts the PC keys for one input into the keyboard. `next` reads the input that follows an
  // ESC. Returns true when the input says the terminal changed size.
  bool Decode(TermInput input, const std::function<TermInput()>& next, Keyboard& keys) const;

 private:
  bool Code(int code, Keyboard& keys) const;
  // These two return true when the terminal changed size (a resize may follow an ESC).
  bool Char(int wc, const std::function<TermInput()>& next, Keyboard& keys) const;
  bool Escape(const std::function<TermInput()>& next, Keyboard& keys) const;

  TermFamily family_;
  std::unordered_map<int, std::uint8_t> keys_;  // key code -> scan code
};
