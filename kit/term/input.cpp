// Line input on top of the key poll: one editing step, the line reader the More prompt uses, and
// the word wrap of the sysop chat. Nothing here blocks; every wait is a loop around PollKey,
// which enforces the call's limits while it runs.
#include "kit/kit.h"

namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kReturn = 13;
constexpr std::uint8_t kCtrlX = 24;
constexpr std::uint8_t kFirstPrintable = 32;
// The chat's lines are kept to the caller's screen width.
constexpr std::size_t kWrapWidth = 80;

}  // namespace

ShortStr Kit::EditKey(ShortStr line, std::uint8_t key, std::uint8_t maxLen) {
  if (key == kBackspace) {
    if (!line.empty()) {
      line.pop_back();
      WriteText("\b \b");
    }
  } else if (key >= kFirstPrintable) {
    // DEL (7Fh) and the code page's upper half are ordinary characters here.
    if (line.size() < maxLen) {
      line += static_cast<char>(key);
      WriteText(ShortStr(std::string_view(reinterpret_cast<const char*>(&key), 1)));
    }
  } else if (key == kCtrlX) {
    EraseChars(static_cast<std::uint8_t>(line.size()));
    line.clear();
  }
  return line;
}

ShortStr Kit::InputLine(std::uint8_t maxLen) {
  ShortStr line;
  std::uint8_t key = 0;
  do {
    key = PollKey();
    line = EditKey(line, key, maxLen);
  } while (key != kReturn && !InputBreak);
  return line;
}

bool Kit::WrapWord(ShortStr& line) {
  if (line.size() < kWrapWidth) return false;
  // Only the first 80 characters take part: a line that has grown past them (a tab that ended
  // at column 80, then one more character) is treated as its first 80, and the rest is dropped
  // with it, so nothing past the 80th position is ever read as part of the word.
  line.Truncate(kWrapWidth);
  std::size_t space = std::string_view::npos;
  for (std::size_t i = kWrapWidth; i-- > 0;) {
    if (line[i] == ' ') {
      space = i;
      break;
    }
  }
  if (space == std::string_view::npos || space == kWrapWidth - 1) {
    line.clear();
    return false;
  }
  // 1-based, the space is at p = space + 1; positions p to 79 are on the screen and go, the
  // characters after the space become the new line.
  for (std::size_t p = space + 1; p < kWrapWidth; ++p) WriteText("\b \b");
  line = line.Sub(space + 1);
  return true;
}
