#include "kit/term/display_files.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/ascii.h"
#include "base/control_scan.h"
#include "base/str_utils.h"
#include "comm/link.h"
#include "kit/core/kit_utils.h"
#include "platform/console/console.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/record_file.h"
#include "platform/dos/text_file.h"

namespace {

constexpr std::size_t kDisplayBufferSize = 10000;
constexpr std::size_t kPieceLength = 255;
constexpr std::uint16_t kAbortCheckFrom = 10;
using ascii::kCtrlA;  // pause prompt
using ascii::kCtrlB;  // no More prompt from here to the end of the file
using ascii::kCtrlC;  // the caller's abort key
constexpr std::uint8_t kNoAbortKey = ' ';

// The path without its extension: everything up to the last "." that follows the last
// directory separator or drive colon.
ShortStr WithoutExtension(const ShortStr& path) {
  std::size_t nameStart = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\\' || c == '/' || c == ':') nameStart = i + 1;
  }
  for (std::size_t i = path.size(); i > nameStart; --i) {
    if (path[i - 1] == '.') return path.Sub(0, i - 1);
  }
  return path;
}

// The display's read buffer, zero-filled for each display.
struct DisplayBuffer {
  std::unique_ptr<std::array<std::uint8_t, kDisplayBufferSize>> bytes =
      std::make_unique<std::array<std::uint8_t, kDisplayBufferSize>>();
};

}  // namespace

DisplayFiles::DisplayFiles(KitState& state, Link& link, Keyboard& keyboard, LocalConsole& console,
                           DosFiles& dos, TextFiles& texts, SharedTextDriver& textDriver,
                           LocalAnsi& ansi, Output& output, Prompts& prompts)
    : state_(state),
      link_(link),
      keyboard_(keyboard),
      console_(console),
      dos_(dos),
      texts_(texts),
      text_driver_(textDriver),
      ansi_(ansi),
      output_(output),
      prompts_(prompts) {}

void DisplayFiles::OpenShared(TextFile& f, const ShortStr& path, std::uint8_t* buffer,
                              std::size_t size) {
  text_driver_.AssignShared(f, path);
  texts_.SetTextBuf(f, buffer, size);
  dos_.FileMode = dos::kModeShared;
  texts_.Reset(f);
  dos_.FileMode = dos::kModeReadWrite;
}

void DisplayFiles::DisplayAbortCheck(std::uint8_t& lastAbortKey) {
  // The FOSSIL build keeps the key of an earlier check until another key replaces it.
  if (!link_.AbortKeyPersists()) lastAbortKey = kNoAbortKey;
  if (!state_.DoorInfo.LocalMode() && link_.PortCharReady()) lastAbortKey = link_.PortReceiveChar();
  // Read straight from the keyboard: the sysop's keys are not carried out here.
  Keyboard& keys = keyboard_;
  if (keys.KeyPressed()) lastAbortKey = keys.ReadKey();
  if (lastAbortKey == kCtrlC) state_.StopDisplay = true;
}

void DisplayFiles::DisplayFile(const ShortStr& path, Paging paging) {
  DosFiles& dos = dos_;
  const ShortStr twin = WithoutExtension(path) + ".PCB";
  if (FileExists(dos, twin)) {
    DisplayColourFile(twin, paging);
    return;
  }
  state_.StopDisplay = false;
  state_.NonStop = false;
  bool noPauseMarker = false;
  state_.LineCount = 0;
  std::uint8_t lastAbortKey = kNoAbortKey;
  if (!FileExists(dos, path)) return;

  TextFiles& texts = texts_;
  output_.HideCursor();
  TextFile f;
  DisplayBuffer buffer;
  OpenShared(f, path, buffer.bytes->data(), buffer.bytes->size());
  do {
    // A line longer than a text is taken in pieces and shown whole.
    while (!texts.Eoln(f)) {
      const ShortStr piece = texts.ReadLine(f, kPieceLength, LineRest::Keep);
      std::size_t i = 0;
      while (i < piece.size()) {
        const std::uint8_t c = piece.at(i);
        if (c == kCtrlB) {
          noPauseMarker = true;
          ++i;
        } else if (c == kCtrlA) {
          output_.ShowCursor();
          state_.ResyncCursor(console_);
          prompts_.PausePrompt();
          output_.HideCursor();
          ++i;
        } else {
          // Each character goes to the local interpreter and then to the caller; a run of them
          // up to the next Ctrl-A or Ctrl-B goes to each side in one piece, in the same order.
          const std::size_t end = ascii::FindControl(
              piece.view(), i + 1, [](std::uint8_t b) { return b == kCtrlA || b == kCtrlB; });
          const std::string_view run = piece.view().substr(i, end - i);
          ansi_.LocalAnsiText(run);
          output_.SendRemoteBytes(run);
          i = end;
        }
      }
    }
    output_.SendRemoteBytes("\r\n");
    ansi_.LocalAnsiChar('\r');
    ansi_.LocalAnsiChar('\n');
    ++state_.LineCount;
    texts.SkipLineEnd(f);
    if (state_.LineCount >= kAbortCheckFrom) DisplayAbortCheck(lastAbortKey);
    if (state_.LineCount >= state_.DoorInfo.PageLength() && paging == Paging::Pause &&
        !noPauseMarker && !state_.NonStop) {
      output_.ShowCursor();
      state_.ResyncCursor(console_);
      prompts_.MorePrompt();
      output_.HideCursor();
    }
  } while (!texts.Eof(f) && !state_.StopDisplay);

  if (state_.StopDisplay && lastAbortKey != kNoAbortKey) {
    state_.ResyncCursor(console_);
    output_.WriteLine("**Break");
  }
  texts.Close(f);
  state_.ResyncCursor(console_);
  output_.PlaceCursor(state_.CursorCol, state_.CursorRow);
  output_.ShowCursor();
}

void DisplayFiles::DisplayColourFile(const ShortStr& path, Paging paging) {
  if (!FileExists(dos_, path)) return;
  TextFiles& texts = texts_;
  output_.HideCursor();
  if (state_.DoorInfo.StatusLineOn() && state_.CursorRow < 3) state_.CursorRow = 3;
  TextFile f;
  DisplayBuffer buffer;
  OpenShared(f, path, buffer.bytes->data(), buffer.bytes->size());
  state_.StopDisplay = false;
  state_.NonStop = false;
  state_.LineCount = 0;
  std::uint8_t lastAbortKey = kNoAbortKey;
  do {
    // The rest of a line longer than a text is skipped.
    const ShortStr line = texts.ReadLine(f, kPieceLength, LineRest::Skip);
    // The line and its line end go in one call when they fit in one text; a longer line gets
    // its line end in a second call rather than losing it.
    if (line.size() + 2 <= ShortStr::kCapacity) {
      output_.WriteColour(line + "\r\n");
    } else {
      output_.WriteColour(line);
      output_.WriteColour("\r\n");
    }
    ++state_.LineCount;
    if (state_.LineCount >= kAbortCheckFrom) DisplayAbortCheck(lastAbortKey);
    if (state_.LineCount >= state_.DoorInfo.PageLength() && paging == Paging::Pause &&
        !state_.NonStop)
      prompts_.MorePrompt();
  } while (!texts.Eof(f) && !state_.StopDisplay);
  texts.Close(f);
  output_.PlaceCursor(state_.CursorCol, state_.CursorRow);
  output_.ShowCursor();
}
