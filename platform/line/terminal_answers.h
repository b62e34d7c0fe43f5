#pragma once
// The caller's terminal, asked: what the line sends to learn whether the terminal shows code
// page 437 or UTF-8, how it reads the answers out of the caller's bytes, and what it decides.
//
// The questions are cursor position reports (CPR: the line sends CSI 6n, the terminal answers
// CSI row ; col R). The first asks where the cursor is; then the line sends a zero-width
// no-break space in UTF-8 (EF BB BF) and asks again: a UTF-8 terminal shows nothing there and
// its cursor stays (a few count it one cell wide), a code page 437 terminal shows three glyphs
// and its cursor moves three columns. Once the terminal has answered the first, two more go
// out: home (its answer tells whether the terminal counts from 1 or, as some do, from 0) and
// the bottom right corner (the screen's size). The cursor is then put back where it was and the
// glyphs a code page 437 terminal showed are blanked.
//
// AnswerScanner takes the caller's bytes one at a time and tells answers from keys: any control
// sequence ESC [ params R is an answer (well formed or not, it never reaches the door); any
// other sequence, or bytes that cannot start one, are keys and come out as they went in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace terminal {

// A cursor position as the terminal reported it (counted from 1, or from 0 by some terminals).
struct Position {
  int row = 0, col = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// The questions, in the order they are sent and answered.
inline constexpr std::string_view kAskWhere = "\x1B[6n";
inline constexpr std::string_view kAskAfterMark = "\xEF\xBB\xBF\x1B[6n";
inline constexpr std::string_view kAskHomeAndSize = "\x1B[H\x1B[6n\x1B[999;999H\x1B[6n";

class AnswerScanner {
 public:
  struct Scanned {
    enum class Kind { None, Answer, Malformed } kind = Kind::None;
    Position at;
    std::string text;  // the answer's bytes as they came
  };
  // One byte from the caller. Key bytes (a held sequence that turned out not to be an answer,
  // and this byte when it starts none) are appended to `keys`.
  Scanned Feed(std::uint8_t byte, std::string& keys);
  // A sequence begun and not finished is given up on: its bytes are keys after all (the caller
  // pressed Esc, or an answer broke off).
  void Release(std::string& keys);
  // Bytes of a sequence that may still become an answer are held.
  bool Holding() const { return !held_.empty(); }

  // The longest parameter run an answer may have (three numbers of five digits and two
  // separators, with a leading '?'); a longer one is not taken for an answer.
  static constexpr std::size_t kMaxParams = 18;

 private:
  std::string held_;
};

// What the terminal's answers and the telnet client's words mean.
struct Findings {
  std::optional<Position> where, afterMark, home, corner;
  std::string telnetCharset;  // the charset a telnet client accepted (CHARSET), if any
};

struct Decision {
  bool utf8 = false;
  // What decided it, in a few words for the trace.
  std::string why;
  // How far the cursor moved over the mark, when both reports came.
  std::optional<int> moved;
  // The screen's rows (row) and columns (col) when the corner's report came.
  std::optional<Position> size;
  // Where the cursor was at the start, counted from 1 (to put it back), when known.
  std::optional<Position> start;
};

Decision Decide(const Findings& found);

// A short description of the caller's terminal for the sysop's viewers:
// "UTF-8, 80x24, xterm-256color" or "CP437" and so on.
std::string Describe(bool utf8, int cols, int rows, std::string_view name);

}  // namespace terminal
