// The sysop chat: the sysop (F1) breaks into the call and both sides type into one shared line,
// echoed to both screens, each side in its own colour on an ANSI caller, wrapped at 80 columns.
// It ends on F1 or ESC from the sysop (the key poll clears ChatActive and calls here once more
// for the end text) or on a line that says EXIT, from either side.
#include "base/str_utils.h"
#include "kit/kit.h"

namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kReturn = 13;
constexpr std::uint8_t kCtrlX = 24;
constexpr std::uint8_t kFirstPrintable = 32;
constexpr std::size_t kTabStop = 8;
constexpr std::size_t kLastTabLength = 78;  // a tab at 79 characters or more does nothing

constexpr std::string_view kSysopColour = "@X02";
constexpr std::string_view kCallerColour = "@X05";

enum class Side : std::uint8_t { Sysop, Caller };

}  // namespace

void Kit::SysopChat() {
  if (!ChatActive) {
    WriteColour("\r\n\nEnding Chat.\r\n");
    return;
  }

  WriteColour("\r\n\nThis is Sysop, How can I help you?\r\n");
  DoorInfo.SetChatted(true);
  DoorInfo.SetPageRequest(false);
  Side side = Side::Sysop;
  // The caller's name blinked while the page was open.
  if (!DoorInfo.UserName().empty() && DoorInfo.StatusLineOn()) DrawStatus(1);
  if (GraphicsMode == "ANS") WriteColour(kSysopColour);
  ShortStr line;

  while (ChatActive) {
    // Nobody is idle while the sysop talks: the inactivity limit does not run out in a chat.
    ActivityTick = Now();
    const std::uint8_t key = PollKey();

    // The colour follows the side of the last key taken, and is sent only when it changes.
    if (LastKeyLocal && side == Side::Caller) {
      if (GraphicsMode == "ANS") WriteColour(kSysopColour);
      side = Side::Sysop;
    } else if (!LastKeyLocal && side == Side::Sysop) {
      if (GraphicsMode == "ANS") WriteColour(kCallerColour);
      side = Side::Caller;
    }

    if (key == kBackspace) {
      // Erased on both screens even on an empty line, where it takes back what the other side
      // last showed.
      EraseChars(1);
      line.pop_back();
    } else if (key == kTab) {
      if (line.size() <= kLastTabLength) {
        const std::size_t blanks = (line.size() / kTabStop + 1) * kTabStop - line.size();
        for (std::size_t n = 0; n < blanks; ++n) {
          WriteText(" ");
          line += ' ';
        }
      }
    } else if (key == kReturn) {
      WriteLine("");
      if (UpperCase(line) == "EXIT") {
        ChatActive = false;
        WriteColour("\r\n\n@X07Ending Chat.\r\n");
      }
      line.clear();
    } else if (key >= kFirstPrintable) {
      line += static_cast<char>(key);
      if (WrapWord(line)) {
        WriteText(ShortStr("\r\n") + line);
      } else {
        WriteText(ShortStr(std::string_view(reinterpret_cast<const char*>(&key), 1)));
      }
    } else if (key == kCtrlX) {
      EraseChars(static_cast<std::uint8_t>(line.size()));
      line.clear();
    }
  }
}
