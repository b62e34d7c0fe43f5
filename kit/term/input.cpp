/*
 * Edits one input line a key at a time, echoing each change, and repeats that step on polled keys
 * until Enter or an input break.
 */
#include "kit/term/input.h"

#include "base/ascii.h"

namespace {

using ascii::kBackspace;
using ascii::kCtrlX;
using ascii::kReturn;
constexpr std::uint8_t kFirstPrintable = ascii::kSpace;

}  // namespace

Input::Input(KitState& state, Output& output, KeyPoll& poll)
    : state_(state), output_(output), poll_(poll) {}

ShortStr Input::EditKey(ShortStr line, std::uint8_t key, std::uint8_t maxLen) {
  if (key == kBackspace) {
    if (!line.empty()) {
      line.pop_back();
      output_.WriteText("\b \b");
    }
  } else if (key >= kFirstPrintable) {
    // DEL (7Fh) and the code page's upper half are ordinary characters here.
    if (line.size() < maxLen) {
      line += static_cast<char>(key);
      output_.WriteText(ShortStr(std::string_view(reinterpret_cast<const char*>(&key), 1)));
    }
  } else if (key == kCtrlX) {
    // The size must be read before the clear, or nothing would be erased on screen.
    output_.EraseChars(static_cast<std::uint8_t>(line.size()));
    line.clear();
  }
  return line;
}

ShortStr Input::InputLine(std::uint8_t maxLen) {
  ShortStr line;
  std::uint8_t key = 0;
  do {
    key = poll_.PollKey();
    // Enter passes through EditKey too, but matches no branch there, so it is neither stored nor
    // echoed. After a break the partial line is returned just as after Enter.
    line = EditKey(line, key, maxLen);
  } while (key != kReturn && !state_.InputBreak);
  return line;
}
