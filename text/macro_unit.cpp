// The text macro unit's scan loop, its start-up and the display entry points. The code table and
// the embedded commands live in macro_codes.cpp and embedded.cpp.
#include "text/macro_unit.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "base/str_utils.h"
#include "kit/kit.h"
#include "platform/dos/record_file.h"
#include "platform/dos/text_file.h"
#include "platform/machine.h"
#include "text/macro_scan.h"

namespace {

constexpr std::uint8_t kPauseByte = ascii::kCtrlA;
constexpr std::size_t kColourCodeLength = 4;  // @Xbf
constexpr std::uint16_t kClsAdvance = 4;      // @CLS@ is five characters
constexpr std::uint16_t kColourAdvance = 3;

constexpr std::array<char, 16> HexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                            '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
// The ANSI colour number of PC colours 0 to 7 (black, blue, green, cyan, red, magenta, brown,
// grey): the PC numbers blue as 1 and red as 4, ANSI the other way round.
constexpr std::array<std::uint16_t, 8> AnsiColours = {30, 34, 32, 36, 31, 35, 33, 37};

int HexValue(char c, int limit) {
  for (int i = 0; i < limit; ++i)
    if (HexDigits[static_cast<std::size_t>(i)] == c) return i;
  return -1;
}

// The full colour sequence this scan sends for background b and foreground f. It always names
// intensity, foreground and background, unlike WriteColour's shortened sequences.
using ColourText = std::array<char, 10>;
ColourText ColourSequence(int back, int fore) {
  // Both colour numbers have two digits (30 to 37, 40 to 47).
  const std::uint16_t foreground = AnsiColours[static_cast<std::size_t>(fore % 8)];
  const std::uint16_t background = AnsiColours[static_cast<std::size_t>(back)] + 10;
  return {static_cast<char>(ascii::kEsc),
          '[',
          fore < 8 ? '0' : '1',
          ';',
          static_cast<char>('0' + foreground / 10),
          static_cast<char>('0' + foreground % 10),
          ';',
          static_cast<char>('0' + background / 10),
          static_cast<char>('0' + background % 10),
          'm'};
}

// The record files' names: the directory, a separator, the name in lower case as the unit
// spells it, and the node argument as typed. A directory that already ends in a separator gets a
// doubled one, which DOS paths read as one.
ShortStr RecordPath(const ShortStr& dir, std::string_view name, const ShortStr& node) {
  return dir + "\\" + name + node;
}

}  // namespace

MacroServices MacroServices::From(Machine& machine) {
  return MacroServices{
      .process = machine.process(),
      .dos = machine.dos(),
      .records = machine.recordFiles(),
      .texts = machine.textFiles(),
      .clock = machine.clock(),
  };
}

MacroUnit::MacroUnit(Kit& kit, MacroServices services) : kit_(kit), sys_(services) {}

void MacroUnit::MacroUnitStart() {
  const ShortStr& node = kit_.state().Node.Typed;
  config_path_ = RecordPath(sys_.process.GetEnv("SYSTEM"), "config.", node);
  sys_.records.ReadRecord(config_path_, MacroConfig.data(), MacroConfig.kSize);
  door_path_ = RecordPath(MacroConfig.NodeDir(), "kvdoor.", node);
  sys_.records.ReadRecord(door_path_, MacroDoorInfo.data(), MacroDoorInfo.kSize);
  MacrosEnabled = true;
  PauseEnabled = true;
}

void MacroUnit::ReadRecords() {
  sys_.records.ReadRecord(config_path_, MacroConfig.data(), MacroConfig.kSize);
  sys_.records.ReadRecord(door_path_, MacroDoorInfo.data(), MacroDoorInfo.kSize);
}

bool MacroUnit::RunScan(const ShortStr& text, EmbeddedCommands commands) {
  const std::size_t n = text.size();
  if (n == 0) return true;
  Scan s;
  s.text = text.view();
  s.commands = commands;
  s.ScanLine = UpperCase(text);
  for (;;) {
    s.CodeHandled = false;
    const std::uint8_t c = text.at(s.ScanPos - 1u);
    if (c == '@') {
      // Only a code looks at the window.
      s.ScanToken = s.ScanLine.Sub(s.ScanPos - 1u, Scan::kTokenLength);
      const std::uint16_t at = s.ScanPos;
      if (MacrosEnabled) ExpandMacro(s);
      if (!s.CodeHandled && s.ScanToken.view().substr(0, 5) == "@CLS@") {
        kit_.output().WriteColour("@CLS@");
        s.ScanPos = static_cast<std::uint16_t>(at + kClsAdvance);
        s.CodeHandled = true;
      }
      if (!s.CodeHandled && s.ScanToken.size() >= kColourCodeLength && s.ScanToken[1] == 'X') {
        const int back = HexValue(s.ScanToken[2], 8);
        const int fore = HexValue(s.ScanToken[3], 16);
        if (back >= 0 && fore >= 0) {
          // The unit's own copy of the graphics field decides; the sysop's toggle does not.
          if (MacroDoorInfo.GraphicsView() == "ANS") {
            const ColourText seq = ColourSequence(back, fore);
            kit_.output().WriteBytes(std::string_view(seq.data(), seq.size()));
          }
          s.ScanPos = static_cast<std::uint16_t>(at + kColourAdvance);
          s.CodeHandled = true;
        }
      }
      if (!s.CodeHandled) kit_.output().WriteText("@");
    } else if (commands == EmbeddedCommands::Show && (c < ascii::kSpace || c == ascii::kDel)) {
      kit_.output().WriteLiteral(ShortStr(std::string_view(text.data() + (s.ScanPos - 1u), 1)));
    } else if (c == kPauseByte) {
      kit_.prompts().PausePrompt();
      MacroLineCount = 1;
    } else {
      // Each ordinary character is written as a text of its own; a run of them up to the next
      // "@" or pause byte (or, for other callers' words, control character) goes out as one
      // text, which writes the same on both sides.
      auto ordinary = [&](std::uint8_t ch) {
        if (ch == '@' || ch == kPauseByte) return false;
        return commands != EmbeddedCommands::Show || (ch >= ascii::kSpace && ch != ascii::kDel);
      };
      std::size_t last = s.ScanPos;  // 1-based, the run's last character
      while (last < n && ordinary(text.at(last))) ++last;
      kit_.output().WriteBytes(text.view().substr(s.ScanPos - 1u, last - (s.ScanPos - 1u)));
      s.ScanPos = static_cast<std::uint16_t>(last);
    }
    if (s.ScanPos >= n) return s.ScanPos == n;
    ++s.ScanPos;
  }
}

void MacroUnit::ShowText(const ShortStr& text, EmbeddedCommands commands) {
  RunScan(text, commands);
}

void MacroUnit::ShowLine(const ShortStr& text, EmbeddedCommands commands) {
  if (RunScan(text, commands)) kit_.output().WriteLine("");
}

ShortStr MacroUnit::Descramble(const ShortStr& stored) {
  const std::uint8_t d = ScrambleOffset(stored.size());
  ShortStr plain;
  for (std::size_t i = 0; i < stored.size(); ++i)
    plain += static_cast<char>(static_cast<std::uint8_t>(stored.at(i) - d));
  return plain;
}

void MacroUnit::ShowScrambled(const ShortStr& stored) {
  ShowText(Descramble(stored));
}

void MacroUnit::ShowScrambledLine(const ShortStr& stored) {
  ShowLine(Descramble(stored));
}

void MacroUnit::ShowTextFile(const ShortStr& name, PageCount count) {
  TextFiles& texts = sys_.texts;
  TextFile f;
  texts.Assign(f, name);
  texts.Reset(f);
  MacroLineCount = 0;
  // The pause falls due when the counter reaches two lines short of the page. A page of fewer
  // than three lines has no room for that, so such a page length turns the pause off.
  const int pageLength = MacroDoorInfo.PageLength();
  const bool paging = pageLength >= 3;
  while (!texts.Eof(f)) {
    // The counter is a signed byte: past 127 it wraps, so a page length it can never reach
    // (above 129) never pauses.
    if (count == PageCount::Counted) MacroLineCount = static_cast<std::int8_t>(MacroLineCount + 1);
    if (paging && PauseEnabled && MacroLineCount == pageLength - 2) {
      MacroLineCount = 1;
      kit_.prompts().PausePrompt();
    }
    const ShortStr line = texts.ReadLine(f);
    // The line end comes before the line, so the last line is left open for what follows.
    kit_.output().WriteLine("");
    if (!line.empty()) ShowText(line);
  }
  texts.Close(f);
}
