// Display files: ANSI or plain text files sent byte for byte (and drawn locally through the
// local ANSI interpreter), and ".PCB" colour-code files written line by line with WriteColour.
// Both are read through the shared text-file driver with deny-none sharing, so that several
// nodes can show one file at a time, and both page with the More prompt and stop on Ctrl-C.
//
// During a display the call monitor does not run: the abort check polls the link and the
// keyboard itself, once a line from the tenth line of a page on, and whatever it takes is lost.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/str_utils.h"
#include "kit/core/kit_utils.h"
#include "kit/kit.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/record_file.h"
#include "platform/dos/text_file.h"

namespace {

constexpr std::size_t kDisplayBufferSize = 10000;
constexpr std::size_t kPieceLength = 255;
constexpr std::uint16_t kAbortCheckFrom = 10;
constexpr std::uint8_t kCtrlA = 0x01;  // pause prompt
constexpr std::uint8_t kCtrlB = 0x02;  // no More prompt from here to the end of the file
constexpr std::uint8_t kCtrlC = 0x03;  // the caller's abort key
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

// Opens a display file through the shared driver with open mode 42h; the mode is set back to 2
// right after the open.
void OpenShared(Kit& kit, TextFile& f, const ShortStr& path, DisplayBuffer& buffer) {
  TextFiles& texts = kit.machine().textFiles();
  DosFiles& dos = kit.machine().dos();
  kit.TextDriver.AssignShared(f, path);
  texts.SetTextBuf(f, buffer.bytes->data(), buffer.bytes->size());
  dos.FileMode = dos::kModeShared;
  texts.Reset(f);
  dos.FileMode = dos::kModeReadWrite;
}

}  // namespace

void Kit::DisplayAbortCheck(std::uint8_t& lastAbortKey) {
  // The FOSSIL build keeps the key of an earlier check until another key replaces it.
  if (!link_.AbortKeyPersists()) lastAbortKey = kNoAbortKey;
  if (!DoorInfo.LocalMode() && link_.PortCharReady()) lastAbortKey = link_.PortReceiveChar();
  // Read straight from the keyboard: the sysop's keys are not carried out here.
  Keyboard& keys = machine_.keyboard();
  if (keys.KeyPressed()) lastAbortKey = keys.ReadKey();
  if (lastAbortKey == kCtrlC) StopDisplay = true;
}

void Kit::DisplayFile(const ShortStr& path, bool noPause) {
  DosFiles& dos = machine_.dos();
  const ShortStr twin = WithoutExtension(path) + ".PCB";
  if (FileExists(dos, twin)) {
    DisplayColourFile(twin, noPause);
    return;
  }
  StopDisplay = false;
  NonStop = false;
  bool noPauseMarker = false;
  LineCount = 0;
  std::uint8_t lastAbortKey = kNoAbortKey;
  if (!FileExists(dos, path)) return;

  TextFiles& texts = machine_.textFiles();
  HideCursor();
  TextFile f;
  DisplayBuffer buffer;
  OpenShared(*this, f, path, buffer);
  do {
    // A line longer than a text is taken in pieces and shown whole.
    while (!texts.Eoln(f)) {
      const ShortStr piece = texts.ReadLine(f, kPieceLength, false);
      for (std::size_t i = 0; i < piece.size(); ++i) {
        const std::uint8_t c = piece.at(i);
        if (c == kCtrlB) {
          noPauseMarker = true;
        } else if (c == kCtrlA) {
          ShowCursor();
          ResyncCursor();
          PausePrompt();
          HideCursor();
        } else {
          Ansi.LocalAnsiChar(c);
          SendRemote(ShortStr(std::string_view(piece.data() + i, 1)));
        }
      }
    }
    SendRemote("\r\n");
    Ansi.LocalAnsiChar('\r');
    Ansi.LocalAnsiChar('\n');
    ++LineCount;
    texts.SkipLineEnd(f);
    if (LineCount >= kAbortCheckFrom) DisplayAbortCheck(lastAbortKey);
    if (LineCount >= DoorInfo.PageLength() && !noPause && !noPauseMarker && !NonStop) {
      ShowCursor();
      ResyncCursor();
      MorePrompt();
      HideCursor();
    }
  } while (!texts.Eof(f) && !StopDisplay);

  if (StopDisplay && lastAbortKey != kNoAbortKey) {
    ResyncCursor();
    WriteLine("**Break");
  }
  texts.Close(f);
  ResyncCursor();
  PlaceCursor(CursorCol, CursorRow);
  ShowCursor();
}

void Kit::DisplayColourFile(const ShortStr& path, bool noPause) {
  if (!FileExists(machine_.dos(), path)) return;
  TextFiles& texts = machine_.textFiles();
  HideCursor();
  if (DoorInfo.StatusLineOn() && CursorRow < 3) CursorRow = 3;
  TextFile f;
  DisplayBuffer buffer;
  OpenShared(*this, f, path, buffer);
  StopDisplay = false;
  NonStop = false;
  LineCount = 0;
  std::uint8_t lastAbortKey = kNoAbortKey;
  do {
    // The rest of a line longer than a text is skipped.
    const ShortStr line = texts.ReadLine(f, kPieceLength, true);
    // The line and its line end go in one call when they fit in one text; a longer line gets
    // its line end in a second call rather than losing it.
    if (line.size() + 2 <= ShortStr::kCapacity) {
      WriteColour(line + "\r\n");
    } else {
      WriteColour(line);
      WriteColour("\r\n");
    }
    ++LineCount;
    if (LineCount >= kAbortCheckFrom) DisplayAbortCheck(lastAbortKey);
    if (LineCount >= DoorInfo.PageLength() && !noPause && !NonStop) MorePrompt();
  } while (!texts.Eof(f) && !StopDisplay);
  texts.Close(f);
  PlaceCursor(CursorCol, CursorRow);
  ShowCursor();
}
