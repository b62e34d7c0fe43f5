/*
 * Runs texts and files through the macro unit and compares the exact bytes sent with the expected
 * ones, so a scan that stops one character early or late shows up as a stray or missing character.
 * Start brings up the unit with its records read, while StartKitOnly leaves it unstarted. The
 * switches, the line counter and the macro texts belong to the unit and outlive a single scan, so
 * the order of the calls inside a test matters.
 */
#include "text/macro_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "text/testing/macro_test_fixture.h"

namespace {

const std::string kEsc = "\x1b";

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 127 can have.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Blanks(std::size_t n) {
  return std::string(n, ' ');
}

// One case: the text given to the scan and what must come out for it, without the line end that
// ShowLine may add.
struct Expansion {
  std::string text;
  std::string shown;
};

TEST_F(MacroTest, EveryCodeOfTheTableShowsItsValueAndEndsOnItsLastCharacter) {
  Start();
  unit.MciText[1] = "mci one";
  unit.MciText[9] = "nine";
  const std::vector<Expansion> codes = {
      {"@BYTESAVAIL@", "123456"},
      {"@ONLINEBAUD@", "38400"},
      {"@BOARDNAME@", "TEST BBS"},
      {"@REALNAME@", "Jonathan Q Doe"},
      {"@PAUSEOFF@", ""},
      {"@SECURITY@", "255"},
      {"@TIMELEFT@", "3600"},
      {"@COMPUTER@", "486DX2"},
      {"@CONFNAME@", "Main Board"},
      {"@LOCATION@", "SPRINGFIELD, IL"},
      {"@UPBYTES@", " 2.50000000000000E+0002"},
      {"@PAUSEON@", ""},
      {"@UPFILES@", "7"},
      {"@CONFNUM@", "3"},
      {"@CPSDOWN@", "1650"},
      {"@DLBYTES@", " 0.00000000000000E+0000"},
      {"@DLFILES@", "12"},
      {"@LOCATED@", "Shelbyville"},
      {"@MSGLEFT@", "42"},
      {"@MSGREAD@", "99"},
      {"@NETNAME@", "net@NAME@"},
      {"@LASTON@", "03/07/94"},
      {"@SENTBY@", "THE SYSOP"},
      {"@CALLS@", "1001"},
      {"@CPSUP@", "1500"},
      {"@PHONE@", "555-1234"},
      {"@RATIO@", "200"},
      {"@SYSOP@", "Sam Sysop"},
      {"@NODE@", "1"},
      {"@NAME@", "JOHN DOE"},
      {"@TIME@", "9:05:07"},
      {"@DATE@", "8/3/1994"},
      {"@MCI1@", "mci one"},
      {"@MCI9@", "nine"},
      {"@MCI1:", "mci one"},
      {"@MCI5@", ""},
  };
  // In "<@TIME@>" the code starts at position 2 and has 6 characters, so ScanPos must become 2 + 6
  // - 1 = 7, its closing "@", before the loop steps on to ">". One less would show an extra "@",
  // one more would swallow the ">".
  for (const Expansion& c : codes) {
    SCOPED_TRACE(c.text);
    // The characters right before and after show that the code consumed exactly itself.
    EXPECT_EQ(Show("<" + c.text + ">"), "<" + c.shown + ">");
    // Codes are matched in the upper-cased copy of the text, so lower case works too; the value
    // itself keeps its own case.
    EXPECT_EQ(Show("<" + Lower(c.text) + ">"), "<" + c.shown + ">");
    // At the very end of a text the window is only as long as what is left.
    EXPECT_EQ(ShowLine("x" + c.text), "x" + c.shown + "\r\n");
  }
}

TEST_F(MacroTest, EachMciCodeShowsItsOwnText) {
  Start();
  // Each slot gets a different text, so a table entry that used another slot's getter would be
  // noticed.
  for (std::size_t n = 1; n <= 9; ++n) unit.MciText[n] = ShortStr("text " + std::to_string(n));
  for (int n = 1; n <= 9; ++n) {
    const std::string number = std::to_string(n);
    EXPECT_EQ(Show("@MCI" + number + "@"), "text " + number);
    EXPECT_EQ(Show("@MCI" + number + ":"), "text " + number);
    // "text 1" has six characters, so width 8 adds two blanks. The "|" shows that the scan went on
    // right after the width's closing "@".
    EXPECT_EQ(Show("@MCI" + number + ":A8@|"), "text " + number + "  |");
  }
}

// A failed match uses up only the one "@". In "@@NAME@" the first is shown and the second then
// opens a window of its own, which holds a code. Codes need no blank around them, as the mail
// address shows.
TEST_F(MacroTest, TextsThatAreNoCodesAreShownAsTheyStand) {
  Start();
  const std::vector<Expansion> cases = {
      {"@NAMEX@", "@NAMEX@"},
      {"Hi @NAM", "Hi @NAM"},
      {"@NAME", "@NAME"},
      {"x@", "x@"},
      {"@", "@"},
      {"@@NAME@", "@JOHN DOE"},
      {"@X0", "@X0"},
      {"@CLS", "@CLS"},
      {"@SECURITY", "@SECURITY"},
      {"@MCI1", "@MCI1"},
      {"@TYPE", "@TYPE"},
      {"@DOOR", "@DOOR"},
      {"a@b", "a@b"},
      {"@NAME @", "@NAME @"},
      {"@MCI0@", "@MCI0@"},
      {"mail@NAME@.org", "mailJOHN DOE.org"},
  };
  for (const Expansion& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShowLine(c.text), c.shown + "\r\n");
  }
}

// @CLS@ is handled by the scan loop and not by the code table, and it goes through WriteColour,
// unlike the colour codes.
TEST_F(MacroTest, ClsClearsBothScreensThroughTheColourWriter) {
  Start();
  EXPECT_EQ(Show("a@cls@b"), "a" + kEsc + "[2Jb");
  EXPECT_EQ(Show("@CLS@"), kEsc + "[2J");
}

// The first digit is the background, 0 to 7, and the second the foreground, 0 to F. In "@X0E"
// foreground 14 gives intensity 1 because it is 8 or more, and colour 14 % 8 = 6, which is ANSI
// 33; background 0 gives 30 + 10 = 40. A digit out of range leaves the whole code as text.
TEST_F(MacroTest, ColourCodesSendTheFullSequenceForAnAnsiCaller) {
  Start();
  const std::vector<Expansion> cases = {
      {"@X0E", kEsc + "[1;33;40m"},
      {"@X17", kEsc + "[0;37;44m"},
      {"@X7F", kEsc + "[1;37;47m"},
      {"@x0e", kEsc + "[1;33;40m"},
      {"@X70", kEsc + "[0;30;47m"},
      {"@X42", kEsc + "[0;32;41m"},
      {"@X8F", "@X8F"},
      {"@X9A", "@X9A"},
      {"@X1G", "@X1G"},
      {"@Y17", "@Y17"},
  };
  // Colour codes go out through WriteBytes, past the colour writer, so the background it remembers
  // must be the same after all the cases.
  const std::optional<char> background = h.kit().output().LastBackground;
  for (const Expansion& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Show("a" + c.text + "b"), "a" + c.shown + "b");
    EXPECT_EQ(ShowLine("a" + c.text), "a" + c.shown + "\r\n");
  }
  EXPECT_EQ(h.kit().output().LastBackground, background)
      << "the scan leaves the colour writer's state";
}

TEST_F(MacroTest, ColourCodesFollowTheUnitsOwnGraphicsField) {
  Start();
  // The kit's mode (the sysop's toggle) does not matter; the unit's copy of the record does.
  h.kit().state().GraphicsMode = "ASC";
  EXPECT_EQ(Show("a@X0Eb"), "a" + kEsc + "[1;33;40mb");
  // For a caller without ANSI a valid code is still consumed and just sends nothing. The digits
  // are checked before the graphics field, so "@X9A" stays text here as well.
  unit.MacroDoorInfo.SetGraphics("ASC");
  h.kit().state().GraphicsMode = "ANS";
  EXPECT_EQ(Show("a@X0Eb"), "ab");
  EXPECT_EQ(Show("a@X9Ab"), "a@X9Ab");
  // The field is compared with "ANS" exactly, so lower case counts as no ANSI.
  unit.MacroDoorInfo.SetGraphics("ans");
  EXPECT_EQ(Show("a@X0Eb"), "ab");
}

// The blanks are the width less the length of the value: "abc" with A5 gets 5 - 3 = 2. Four digits
// are the most that fit, since in "@MCI1:A1234@" the closing "@" is the twelfth and last character
// of the window.
TEST_F(MacroTest, WidthSuffixPadsTheMciTextWithBlanks) {
  Start();
  unit.MciText[1] = "abc";
  const std::vector<Expansion> cases = {
      {"@MCI2:A5@x", Blanks(5) + "x"},
      {"@MCI1:A5@x", "abc" + Blanks(2) + "x"},
      {"@mci1:a6@x", "abc" + Blanks(3) + "x"},
      {"@MCI1:A3@x", "abcx"},
      {"@MCI1:A2@x", "abcx"},  // narrower than the value: no blanks
      {"@MCI1:A@x", "abcx"},
      {"@MCI1:A1234@x", "abc" + Blanks(1231) + "x"},
      {"@MCI1:A20@", "abc" + Blanks(17)},
      {"@MCI1:x", "abcx"},
      {"@MCI2:x", "x"},
      {"@MCI1:B5@x", "abcB5@x"},
      // No closing "@" inside the twelve-character window: no width, the rest is text.
      {"@MCI1:A12345@x", "abcA12345@x"},
      {"@MCI1:A5", "abcA5"},
      // The width suffix belongs to @MCIn: only.
      {"@NAME@A5@x", "JOHN DOEA5@x"},
  };
  for (const Expansion& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShowLine(c.text), c.shown + "\r\n");
  }
}

TEST_F(MacroTest, RealFormatRoundsItsFifteenDigitsHalfUp) {
  Start();
  struct Real {
    double value;
    std::string shown;
  };
  // The sixteenth digit of the exact value decides the rounding. For 999999999999999.5 it is a 5
  // after fifteen nines, so the carry runs through all of them and the exponent goes from 14 to
  // 15. The smallest double, written 5e-324, really begins 4.940656458412465, hence the final 7.
  // Negative zero is not below zero and gets a blank for its sign.
  const std::vector<Real> cases = {
      {250, " 2.50000000000000E+0002"},
      {0, " 0.00000000000000E+0000"},
      {-0.0, " 0.00000000000000E+0000"},
      {-1.5, "-1.50000000000000E+0000"},
      {0.1, " 1.00000000000000E-0001"},
      {1e-5, " 1.00000000000000E-0005"},
      {123456789012345678.0, " 1.23456789012346E+0017"},
      // Exactly halfway at the sixteenth digit: raised, not rounded to even.
      {1234567890123445.0, " 1.23456789012345E+0015"},
      {999999999999999.5, " 1.00000000000000E+0015"},
      {1.7976931348623157e308, " 1.79769313486232E+0308"},
      {5e-324, " 4.94065645841247E-0324"},
      {std::numeric_limits<double>::infinity(), Blanks(20) + "INF"},
      {-std::numeric_limits<double>::infinity(), Blanks(19) + "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), Blanks(20) + "NAN"},
  };
  for (const Real& c : cases) {
    SCOPED_TRACE(c.shown);
    unit.MacroDoorInfo.SetUploadBytes(c.value);
    unit.MacroDoorInfo.SetDownloadBytes(c.value);
    EXPECT_EQ(Show("@UPBYTES@|@DLBYTES@"), c.shown + "|" + c.shown);
    // Sign, digit, point, 14 digits, "E", exponent sign and four digits make 1 + 1 + 1 + 14 + 1 +
    // 1 + 4 = 23, the width to which INF and NAN are padded.
    EXPECT_EQ(c.shown.size(), 23u);
  }
}

// The codes send nothing and only set the unit's flag, which stays as set for later texts until
// the other code changes it.
TEST_F(MacroTest, PauseCodesSwitchThePagePause) {
  Start();
  EXPECT_TRUE(unit.PauseEnabled);
  EXPECT_EQ(Show("a@PAUSEOFF@b"), "ab");
  EXPECT_FALSE(unit.PauseEnabled);
  EXPECT_EQ(Show("a@pauseon@b"), "ab");
  EXPECT_TRUE(unit.PauseEnabled);
}

TEST_F(MacroTest, ByteOneStopsForThePausePromptAndRestartsTheLineCounter) {
  Start();
  unit.MacroLineCount = 17;
  // The literal is split after the byte because a hex escape takes in every hex digit that
  // follows: unsplit, the "a" and "f" of "after" would become part of it.
  const std::string sent = Show(
      "before\x01"
      "after");
  EXPECT_EQ(script->Pauses(), 1);
  const std::size_t pause = sent.find(PromptScript::kPauseMark);
  ASSERT_NE(pause, std::string::npos);
  EXPECT_EQ(sent.find("before"), 0u);
  EXPECT_GT(sent.find("after"), pause);
  EXPECT_EQ(sent.find('\x01'), std::string::npos);
  // The prompt sets the counter to 1, not 0, whatever it held before.
  EXPECT_EQ(unit.MacroLineCount, 1);
}

TEST_F(MacroTest, ShowLineEndsTheLineOnlyWhenTheScanReachedTheLastCharacter) {
  Start();
  // The line end is sent only if ScanPos finishes exactly on the text's length. A code at the very
  // end, as in "x@NAME@", lands there, and an empty text counts as finished without a scan.
  const std::vector<Expansion> cases = {
      {"", "\r\n"},
      {"abc", "abc\r\n"},
      {"x@NAME@", "xJOHN DOE\r\n"},
      {"Hi @TYPE:NOFILE@", "Hi \r\n"},
      // A command without its closing "@" carries the scan past the end: cut short.
      {"@TYPE:NOFILE", ""},
      {"Hi @DOOR:NOBATCH", "Hi "},
  };
  for (const Expansion& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShowLine(c.text), c.shown);
  }
  EXPECT_EQ(Show(""), "");
}

TEST_F(MacroTest, ScrambledTextsComeBackAsTheirWording) {
  Start();
  // The deduction guide drops the terminating zero, so the length is 23 and the offset (23 * 37 +
  // 11) % 255 + 1 = 98. Descramble works the offset out again from the stored length, so a
  // scrambled text must never be cut or extended.
  static constexpr ScrambledText kGreeting = "Hi @NAME@, mail for you";
  const ShortStr stored = kGreeting.stored();
  EXPECT_EQ(stored.size(), 23u);
  EXPECT_NE(stored, "Hi @NAME@, mail for you");
  EXPECT_EQ(MacroUnit::Descramble(stored), "Hi @NAME@, mail for you");
  EXPECT_EQ(MacroUnit::Descramble(ShortStr()), "");
  // Every length has its own offset, and every byte value wraps.
  std::string all;
  for (int c = 0; c < 255; ++c) all += static_cast<char>(c);
  for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{200}, std::size_t{255}}) {
    SCOPED_TRACE(n);
    // Takes the last n of the values 0 to 254, so 254 is in every sample. With n = 1 the offset is
    // 49 and 254 + 49 wraps to 47, which the subtraction in Descramble must wrap back.
    const std::string plain = all.substr(255 - n);
    std::string scrambled;
    for (char c : plain)
      scrambled += static_cast<char>(static_cast<std::uint8_t>(c) + ScrambleOffset(n));
    EXPECT_EQ(MacroUnit::Descramble(ShortStr(scrambled)), plain);
  }
  EXPECT_EQ(Run([&] { unit.ShowScrambled(kGreeting); }), "Hi JOHN DOE, mail for you");
  EXPECT_EQ(Run([&] { unit.ShowScrambledLine(kGreeting); }), "Hi JOHN DOE, mail for you\r\n");
}

TEST_F(MacroTest, BeforeItsStartTheUnitExpandsNoValueCodes) {
  StartKitOnly();
  EXPECT_FALSE(unit.MacrosEnabled);
  EXPECT_FALSE(unit.PauseEnabled);
  // MacrosEnabled guards only ExpandMacro; @CLS@ and the colour codes are handled in the scan loop
  // and do not depend on it.
  EXPECT_EQ(Show("@NAME@"), "@NAME@");
  // Its graphics field is empty: colour codes are consumed and send nothing.
  EXPECT_EQ(Show("a@X0Eb"), "ab");
  // The scan itself still clears the screens.
  EXPECT_EQ(Show("a@CLS@b"), "a" + kEsc + "[2Jb");
}

TEST_F(MacroTest, TheUnitKeepsTheRecordsItReadAtItsStart) {
  Start();
  EXPECT_TRUE(unit.MacrosEnabled);
  // Both the kit's record and the harness's are changed after the start, and neither may reach the
  // unit's own copy.
  h.kit().state().DoorInfo.SetConfName("Kit Copy");
  h.door.SetConfName("Chosen Later");
  h.WriteBbs();
  EXPECT_EQ(Show("@CONFNAME@"), "Main Board");
}

TEST_F(MacroTest, StartReadsTheRecordsWhetherOrNotSystemEndsInABackslash) {
  StartKitOnly();
  h.SetSystem(h.BbsPath() + "\\");
  ASSERT_FALSE(h.RunToHalt([&] { unit.MacroUnitStart(); }).has_value());
  // One code reads the configuration record and the other the door record, so both files must have
  // been found. The second path is built from the directory named in the first record, which is
  // why the configuration is read first.
  EXPECT_EQ(Show("@SYSOP@ @NAME@"), "Sam Sysop JOHN DOE");
}

class MacroNodeTextTest : public MacroTest {
 protected:
  // The leading zero matters: the argument is appended to the file names as text, so "01" and "1"
  // name different files.
  MacroNodeTextTest() : MacroTest(KitHarnessOptions{.args = {"joindoor", "01"}}) {}
};

TEST_F(MacroNodeTextTest, RecordNamesAndTheNodeCodeUseTheArgumentAsTyped) {
  StartKitOnly();  // the kit reads CONFIG.1 and KVDOOR.1
  // Without files named with the argument as typed the unit's start fails: file not found.
  EXPECT_EQ(h.RunToHalt([&] { unit.MacroUnitStart(); }), std::optional<int>(2));

  BbsConfigRecord config = h.config;
  DoorInfoRecord door = h.door;
  // A name found only in this copy proves that the unit read kvdoor.01 and not the record the kit
  // uses.
  door.SetUserName("NODE ZERO ONE");
  h.dir().WriteFile("BBS/config.01",
                    std::string_view(reinterpret_cast<const char*>(config.data()), config.kSize));
  h.dir().WriteFile("NODE/kvdoor.01",
                    std::string_view(reinterpret_cast<const char*>(door.data()), door.kSize));
  ASSERT_FALSE(h.RunToHalt([&] { unit.MacroUnitStart(); }).has_value());
  EXPECT_EQ(Show("@NODE@ @NAME@"), "01 NODE ZERO ONE");
}

// Lines "L01" to "L50" with pause prompts between them, as events in the order sent.
std::vector<std::string> Events(const std::string& sent) {
  std::vector<std::string> events;
  for (std::size_t at = 0; at < sent.size(); ++at) {
    if (sent.compare(at, PromptScript::kPauseMark.size(), PromptScript::kPauseMark) == 0) {
      events.emplace_back("pause");
    } else if (sent[at] == 'L' && at + 2 < sent.size() && std::isdigit(sent[at + 1]) &&
               std::isdigit(sent[at + 2])) {
      // Keeps just the three characters of the line's label, so line ends and other output between
      // the events do not affect the comparison.
      events.push_back(sent.substr(at, 3));
    }
  }
  return events;
}

// The numbers in pauses count from 1 and name the line that a prompt comes before, not the line it
// follows.
std::vector<std::string> LinesWithPausesBefore(int count, const std::vector<int>& pauses) {
  std::vector<std::string> events;
  for (int i = 1; i <= count; ++i) {
    if (std::find(pauses.begin(), pauses.end(), i) != pauses.end()) events.emplace_back("pause");
    events.push_back((i < 10 ? "L0" : "L") + std::to_string(i));
  }
  return events;
}

// Lines count from 1, so the default 0 puts in no pause byte. The byte stands before the line's
// label, so its prompt comes ahead of that line in the events.
std::string NumberedFile(int count, int pauseByteLine = 0) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    if (i == pauseByteLine) text += '\x01';
    text += (i < 10 ? "L0" : "L") + std::to_string(i) + "\r\n";
  }
  return text;
}

TEST_F(MacroTest, TextFilePausesTwoLinesShortOfEveryPage) {
  Start();
  const std::string path = File("FIFTY.TXT", NumberedFile(50));
  EXPECT_EQ(Events(ShowFile(path)), LinesWithPausesBefore(50, {23, 45}));
  // Without counting the lines there is no page pause.
  EXPECT_EQ(Events(ShowFile(path, PageCount::NotCounted)), LinesWithPausesBefore(50, {}));
}

TEST_F(MacroTest, PauseOffLetsAFileRunThroughButByteOneStillPauses) {
  Start();
  Show("@PAUSEOFF@");
  EXPECT_EQ(Events(ShowFile(File("FIFTY.TXT", NumberedFile(50)))), LinesWithPausesBefore(50, {}));
  const std::string withByte = File("BYTE.TXT", NumberedFile(50, 30));
  EXPECT_EQ(Events(ShowFile(withByte)), LinesWithPausesBefore(50, {30}));
  Show("@PAUSEON@");
  // The byte restarts the counter at 1: the next page pause comes 21 lines later.
  EXPECT_EQ(Events(ShowFile(withByte)), LinesWithPausesBefore(50, {23, 30}));
}

TEST_F(MacroTest, PageLengthsTheCounterCannotReachShowNoPause) {
  Start();
  // 297 lines take the signed counter through all its 256 values, so a length of 200 or 255, which
  // would need 198 or 253, is shown to match none of them. Lengths below 3 turn paging off
  // altogether.
  const std::string path = File("LONG.TXT", NumberedFile(99) + NumberedFile(99) + NumberedFile(99));
  for (int length : {0, 1, 2, 200, 255}) {
    SCOPED_TRACE(length);
    unit.MacroDoorInfo.SetPageLength(static_cast<std::uint8_t>(length));
    ShowFile(path);
    EXPECT_EQ(script->Pauses(), 0);
  }
}

TEST_F(MacroTest, TextFileSendsTheLineEndBeforeEachLine) {
  Start();
  // A file with no lines sends nothing, a final line end adds no empty line, and an empty line
  // sends just its line end. Byte 1Ah ends a DOS text file, so what follows it is not shown.
  const std::vector<Expansion> cases = {
      {"", ""},
      {"one", "\r\none"},
      {"one\r\n", "\r\none"},
      {"a\r\n\r\nb", "\r\na\r\n\r\nb"},
      {"Hi @NAME@\r\n@X0E!", "\r\nHi JOHN DOE\r\n" + kEsc + "[1;33;40m!"},
      {"cut\x1a"
       "after",
       "\r\ncut"},
  };
  int n = 0;
  for (const Expansion& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShowFile(File("F" + std::to_string(++n) + ".TXT", c.text)), c.shown);
  }
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += static_cast<char>('a' + i % 26);
  // A line is cut at 255 characters and its remaining 45 are dropped, not carried over as a line
  // of their own: "next" follows directly.
  EXPECT_EQ(ShowFile(File("WIDE.TXT", wide + "\r\nnext")),
            "\r\n" + wide.substr(0, 255) + "\r\nnext");
}

}  // namespace
