// ansishow: shows one display file to a remote ANSI caller and writes down both pictures, so that
// a test can hold what the caller's terminal makes of the bytes against the sysop's local screen.
//
//   ansishow [--tty] [--status-line] FILE SENT SCREEN [ROWS]
//
// The door runs on a test machine (headless console of 80 x ROWS cells, 25 by default) with the
// status line off, so the local text window is the whole screen, as the caller's is; with
// --status-line the status line takes the top two rows and the window is the rest. It starts
// from a BBS directory of its own, clears both screens the way a door does before it shows a
// screen, and shows FILE with DisplayFile without More prompts. Then:
//
//   SENT    every byte the caller received, exactly
//   SCREEN  a first line "screen 80 ROWS CURSOR_ROW CURSOR_COL" (the console cursor, 1-based),
//           then one line per row of the local screen: 80 cells, each four hex digits, the
//           character's code page 437 byte and then its attribute ("DB1E"), one space apart
//
// With --tty the local screen is then also shown on the sysop's terminal (/dev/tty) by the
// terminal front-end, which leaves the last picture there when the probe ends, so that a test
// can read what the sysop sees from the terminal itself.
//
// Exit code 0; 1 for bad arguments, 2 when the door ended inside start-up or the display, 3
// when an output file cannot be written, 4 when --tty finds no terminal.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/kit.h"
#include "kit/testing/test_support.h"
#include "platform/console/front_end.h"
#include "platform/dos/dos_files.h"
#include "platform/machine.h"

namespace {

constexpr int kBadArguments = 1;
constexpr int kDoorEnded = 2;
constexpr int kCannotWrite = 3;
constexpr int kNoTerminal = 4;
constexpr int kMinRows = 25;
constexpr int kMaxRows = 100;

// A door's screen clear: ED 2 to both sides through the ANSI path.
constexpr std::string_view kClearScreen = "\x1B[2J";

constexpr char kHex[] = "0123456789ABCDEF";

void PutHex(std::string& out, std::uint8_t byte) {
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

std::string ScreenDump(LocalConsole& con) {
  std::string out = "screen " + std::to_string(LocalConsole::kColumns) + " " +
                    std::to_string(con.Rows()) + " " +
                    std::to_string(con.WindowTop() + con.WhereY() - 1) + " " +
                    std::to_string(con.WindowLeft() + con.WhereX() - 1) + "\n";
  for (int row = 1; row <= con.Rows(); ++row) {
    for (int col = 1; col <= LocalConsole::kColumns; ++col) {
      const Cell cell = con.CellAt(row, col);
      if (col > 1) out += ' ';
      PutHex(out, cell.ch);
      PutHex(out, cell.attr);
    }
    out += '\n';
  }
  return out;
}

bool WriteOut(Machine& machine, std::string_view path, std::string_view bytes) {
  const std::uint16_t error = machine.dos().ReplaceFile(ShortStr(path), bytes.data(), bytes.size());
  if (error == dos::kOk) return true;
  machine.ReportLine("ansishow: cannot write " + std::string(path) + ", DOS error " +
                     std::to_string(error));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool onTerminal = false, statusLine = false;
  for (; argc > 1 && std::string_view(argv[1]).starts_with("--"); --argc, ++argv) {
    const std::string_view option = argv[1];
    if (option == "--tty")
      onTerminal = true;
    else if (option == "--status-line")
      statusLine = true;
    else
      return kBadArguments;
  }
  if (argc != 4 && argc != 5) return kBadArguments;
  const std::string_view file = argv[1], sentPath = argv[2], screenPath = argv[3];
  // A DOS path is a text of at most 255 characters; a longer one would name another file.
  for (std::string_view p : {file, sentPath, screenPath})
    if (p.size() > ShortStr::kCapacity) return kBadArguments;
  int rows = kMinRows;
  if (argc == 5) {
    const std::string_view text = argv[4];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rows);
    if (ec != std::errc() || end != text.data() + text.size() || rows < kMinRows || rows > kMaxRows)
      return kBadArguments;
  }

  KitHarness h(KitHarnessOptions{.rows = rows});
  h.door.SetGraphics("ANS");
  h.door.SetLocalMode(false);
  h.door.SetStatusLineOn(statusLine);
  h.door.SetPageLength(0);
  if (h.Start().has_value()) {
    h.machine().ReportLine("ansishow: the door ended during start-up");
    return kDoorEnded;
  }
  const auto halted = h.RunToHalt([&] {
    h.kit().output().WriteText(ShortStr(kClearScreen));
    h.kit().display().DisplayFile(ShortStr(file), Paging::NoPause);
  });
  if (halted.has_value()) {
    h.machine().ReportLine("ansishow: the door ended during the display, exit code " +
                           std::to_string(*halted));
    return kDoorEnded;
  }

  if (!WriteOut(h.machine(), sentPath, h.link().Sent())) return kCannotWrite;
  if (!WriteOut(h.machine(), screenPath, ScreenDump(h.console()))) return kCannotWrite;

  if (onTerminal) {
    FrontEndResult fe = OpenFrontEnd(ConsoleMode::Tty, h.console(), {});
    if (!fe.ok()) {
      h.machine().ReportLine("ansishow: " + fe.error().message);
      return kNoTerminal;
    }
    (*fe)->Refresh();
    (*fe)->Finish();
  }
  return 0;
}
