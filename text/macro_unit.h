#pragma once
// MacroUnit: the text macro unit. Every text the door shows through it is scanned for @-codes:
// value codes replaced by facts about the caller, the board and the clock; "@X" colour codes
// sent as full ANSI sequences; @CLS@; the page-pause switches; the embedded commands @TYPE: (show
// a file) and @DOOR: (run a batch file); and byte 01h, the pause prompt. The unit keeps its own
// copies of the two records, read at its start and again after @DOOR:.
//
// The door's fixed texts are held scrambled in the program and turned back into plain text when
// shown; Scrambled() does the scrambling at compile time so the source keeps the wording readable.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/short_str.h"
#include "kit/core/records.h"

class Clock;
class DosFiles;
class Kit;
class Machine;
class Process;
class RecordFiles;
class TextFiles;

// The offset every character of a scrambled text of length n is moved by.
constexpr std::uint8_t ScrambleOffset(std::size_t n) {
  return static_cast<std::uint8_t>((n * 37 + 11) % 255 + 1);
}

// A fixed text stored scrambled: made at compile time from its plain wording.
template <std::size_t N>
struct ScrambledText {
  std::array<char, N> bytes{};
  consteval ScrambledText(const char (&plain)[N + 1]) {  // NOLINT: implicit on purpose
    for (std::size_t i = 0; i < N; ++i)
      bytes[i] = static_cast<char>(static_cast<std::uint8_t>(plain[i]) + ScrambleOffset(N));
  }
  ShortStr stored() const { return ShortStr(std::string_view(bytes.data(), N)); }
};
template <std::size_t M>
ScrambledText(const char (&)[M]) -> ScrambledText<M - 1>;

// Whether embedded commands in a text are run. Text that other callers wrote (message headers)
// is shown with them off: their characters appear as text. So do its control characters: the
// local screen shows their glyphs and the caller gets a "." for each (Output::WriteLiteral), so
// that an escape sequence in such a text cannot clear or rewrite the reader's screen, and a
// Ctrl-A in it asks for no pause. Its colour and value codes still work.
enum class EmbeddedCommands { Run, Show };

// Whether the lines ShowTextFile shows count toward its page pause.
enum class PageCount : std::uint8_t { Counted, NotCounted };

// The services the unit uses: the node argument and the environment, the existence tests of
// the embedded commands and the batch files @DOOR: runs, its two records, the text files it
// shows, and the clock of @TIME@ and @DATE@.
struct MacroServices {
  Process& process;
  DosFiles& dos;
  RecordFiles& records;
  TextFiles& texts;
  Clock& clock;
  // The machine's own services, for the program's wiring.
  static MacroServices From(Machine& machine);
};

class MacroUnit {
 public:
  MacroUnit(Kit& kit, MacroServices services);

  void MacroUnitStart();

  void ShowText(const ShortStr& text, EmbeddedCommands commands = EmbeddedCommands::Run);
  void ShowLine(const ShortStr& text, EmbeddedCommands commands = EmbeddedCommands::Run);
  static ShortStr Descramble(const ShortStr& stored);
  void ShowScrambled(const ShortStr& stored);
  void ShowScrambledLine(const ShortStr& stored);
  template <std::size_t N>
  void ShowScrambled(const ScrambledText<N>& t) {
    ShowScrambled(t.stored());
  }
  template <std::size_t N>
  void ShowScrambledLine(const ScrambledText<N>& t) {
    ShowScrambledLine(t.stored());
  }
  void ShowTextFile(const ShortStr& name, PageCount count);

  BbsConfigRecord MacroConfig;
  DoorInfoRecord MacroDoorInfo;
  bool MacrosEnabled = false;
  bool PauseEnabled = false;
  std::int8_t MacroLineCount = 0;
  std::array<ShortStr, 10> MciText;  // 1..9 used

 private:
  struct Scan;  // the state of one scan
  // Returns false when the scan was carried past the text's end (no line end then).
  bool RunScan(const ShortStr& text, EmbeddedCommands commands);
  void ExpandMacro(Scan& s);
  // The field width after an @MCIn: code that began at `start` and sent `shown` characters:
  // blanks up to the width, and the scan moved to the width's closing "@".
  void WidthSuffix(Scan& s, const ShortStr& window, std::uint16_t start, std::size_t shown);
  void TypeCommand(Scan& s);
  void DoorCommand(Scan& s);
  void ReadRecords();
  Kit& kit_;
  MacroServices sys_;
  ShortStr config_path_, door_path_;
  int type_depth_ = 0;  // files shown by @TYPE: from inside one another
};
