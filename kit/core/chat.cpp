#include "kit/core/chat.h"

#include "base/ascii.h"
#include "base/str_utils.h"
#include "platform/console/console.h"

namespace {

using ascii::kBackspace;
using ascii::kCtrlX;
using ascii::kReturn;
using ascii::kTab;
constexpr std::uint8_t kFirstPrintable = ascii::kSpace;
constexpr std::size_t kTabStop = 8;
constexpr std::size_t kLastTabLength = 78;  // a tab at 79 characters or more does nothing

constexpr std::string_view kSysopColour = "@X02";
constexpr std::string_view kCallerColour = "@X05";

// The chat's lines are kept to the screen's width, the caller's as the sysop's.
constexpr std::size_t kWrapWidth = LocalConsole::kColumns;

enum class Side : std::uint8_t { Sysop, Caller };

}  // namespace

Chat::Chat(KitState& state, CallClock& clock, StatusLine& status, KeySource& keys,
           KitWriter& writer)
    : state_(state), clock_(clock), status_(status), keys_(keys), writer_(writer) {}

void Chat::SysopChat() {
  if (!state_.ChatActive) {
    writer_.WriteColour("\r\n\nEnding Chat.\r\n");
    return;
  }

  writer_.WriteColour("\r\n\nThis is Sysop, How can I help you?\r\n");
  state_.DoorInfo.SetChatted(true);
  ++state_.ChatsOpened;
  state_.DoorInfo.SetPageRequest(false);
  Side side = Side::Sysop;
  // The caller's name blinked while the page was open.
  if (!state_.DoorInfo.UserName().empty() && state_.DoorInfo.StatusLineOn())
    status_.DrawStatus(StatusPart::AllFields);
  if (state_.GraphicsMode == "ANS") writer_.WriteColour(kSysopColour);
  ShortStr line;

  while (state_.ChatActive) {
    // Nobody is idle while the sysop talks: the inactivity limit does not run out in a chat.
    clock_.NoteActivity();
    const std::uint8_t key = keys_.PollKey();

    // The colour follows the side of the last key taken, and is sent only when it changes.
    if (state_.LastKeyLocal && side == Side::Caller) {
      if (state_.GraphicsMode == "ANS") writer_.WriteColour(kSysopColour);
      side = Side::Sysop;
    } else if (!state_.LastKeyLocal && side == Side::Sysop) {
      if (state_.GraphicsMode == "ANS") writer_.WriteColour(kCallerColour);
      side = Side::Caller;
    }

    if (key == kBackspace) {
      // Erased on both screens even on an empty line, where it takes back what the other side
      // last showed.
      writer_.EraseChars(1);
      line.pop_back();
    } else if (key == kTab) {
      if (line.size() <= kLastTabLength) {
        const std::size_t blanks = (line.size() / kTabStop + 1) * kTabStop - line.size();
        for (std::size_t n = 0; n < blanks; ++n) {
          writer_.WriteText(" ");
          line += ' ';
        }
      }
    } else if (key == kReturn) {
      writer_.WriteLine("");
      if (UpperCase(line) == "EXIT") {
        state_.ChatActive = false;
        writer_.WriteColour("\r\n\n@X07Ending Chat.\r\n");
      }
      line.clear();
    } else if (key >= kFirstPrintable) {
      line += static_cast<char>(key);
      if (WrapWord(line)) {
        writer_.WriteText(ShortStr("\r\n") + line);
      } else {
        writer_.WriteText(ShortStr(std::string_view(reinterpret_cast<const char*>(&key), 1)));
      }
    } else if (key == kCtrlX) {
      writer_.EraseChars(static_cast<std::uint8_t>(line.size()));
      line.clear();
    }
  }
}

bool Chat::WrapWord(ShortStr& line) {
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
  for (std::size_t p = space + 1; p < kWrapWidth; ++p) writer_.WriteText("\b \b");
  line = line.Sub(space + 1);
  return true;
}
