/*
 * Runs the pause and More prompts and the word splitter in a harness with scripted caller and
 * sysop keys, and checks both sides of the output: the cells of the local screen and the bytes
 * sent on the link. A test that needs door or config options sets them first, then calls Begin,
 * queues keys on a KeyScript and runs the prompt. Then steps look at the screen while the prompt
 * still waits, because its text is erased by the time it returns. TakeSent empties what it
 * returns, so where it is called decides which bytes a later check sees.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/testing/key_script.h"
#include "kit/testing/test_support.h"
#include "platform/testing/idle_watch.h"

namespace {

// The screen row the prompts appear on after Begin; they start there at column 1.
constexpr int kTop = 3;
// 27 cells once the colour codes are taken out: 10 for "(Pause)...", 15 for "Space to Resume",
// then the colon and a blank. The erasure counts depend on this length.
constexpr std::string_view kPauseShown = "(Pause)...Space to Resume: ";
// 24 cells: 10 for "(Pause)...", 4 for "More", 8 for "(Y/n/ns)" and 2 for "? ". The answer's own
// length is added to this when the line is erased.
constexpr std::string_view kMoreShown = "(Pause)...More(Y/n/ns)? ";

std::string Erasures(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\b \b \b \b";
  return s;
}

// Attributes written as one letter a cell: green, brown, blUe, cyan, white (light grey).
std::vector<std::uint8_t> Colours(std::string_view letters) {
  std::vector<std::uint8_t> attrs;
  for (char l : letters) {
    switch (l) {
      case 'g':
        attrs.push_back(0x02);
        break;
      case 'b':
        attrs.push_back(0x06);
        break;
      case 'u':
        attrs.push_back(0x01);
        break;
      case 'c':
        attrs.push_back(0x03);
        break;
      // 'w' lands here, and so does a letter with no case of its own.
      default:
        attrs.push_back(0x07);
        break;
    }
  }
  return attrs;
}

class PromptTest : public ::testing::Test {
 protected:
  void Begin() {
    ASSERT_EQ(h.Start(), std::nullopt);
    h.BlankScreen();
  }
  // Gives all 80 columns, so callers compare just the leading part with the prompt text.
  std::string Shown() {
    std::string row;
    for (int c = 1; c <= 80; ++c) row += static_cast<char>(h.console().CellAt(kTop, c).ch);
    return row;
  }
  std::vector<std::uint8_t> Attrs(std::size_t n) {
    std::vector<std::uint8_t> attrs;
    for (std::size_t c = 1; c <= n; ++c)
      attrs.push_back(h.console().CellAt(kTop, static_cast<int>(c)).attr);
    return attrs;
  }
  // nullopt means the body returned normally; a value is the code of the halt that cut it short.
  std::optional<int> Run(const std::function<void()>& body) { return h.RunToHalt(body); }
  KitHarness h;
};

// ---- The pause prompt -------------------------------------------------------------------------

TEST_F(PromptTest, PauseShowsItsColouredTextAndErasesItOnSpace) {
  Begin();
  // A count other than zero, so that the reset at the end of the prompt can be seen.
  h.kit().state().LineCount = 12;
  KeyScript keys(h);
  std::string shownDuring, sentDuring;
  std::vector<std::uint8_t> attrsDuring;
  // Runs before the space is typed. Taking the sent bytes here leaves just the erasure for the
  // TakeSent after the run.
  keys.Then([&] {
        shownDuring = Shown();
        attrsDuring = Attrs(kPauseShown.size());
        sentDuring = h.link().TakeSent();
      })
      .Caller(" ");
  ASSERT_EQ(Run([&] { h.kit().prompts().PausePrompt(); }), std::nullopt);

  EXPECT_EQ(shownDuring.substr(0, kPauseShown.size()), kPauseShown);
  // One letter a cell: 10 for "(Pause)...", 15 green for "Space to Resume", brown for the colon
  // and white for the blank, 27 in all.
  EXPECT_EQ(attrsDuring, Colours("gbbbbbguuu" + std::string(15, 'g') + "bw"));
  EXPECT_EQ(sentDuring,
            "\x1b[0m\x1b[32m(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to "
            "Resume\x1b[33m:\x1b[37m ");
  // Answered: the space is not echoed, the 27 characters are erased on both sides.
  EXPECT_EQ(h.link().TakeSent(), Erasures(27));
  EXPECT_EQ(h.Row(kTop), "");
  EXPECT_EQ(h.kit().state().CursorCol, 1);
  EXPECT_EQ(h.kit().state().LineCount, 0);
}

// The pause has no time-out of its own: its waits sleep until the call clock's next deadline,
// the status line's refresh a second on while the line is on, else the inactivity limit.
TEST(PausePrompt, WaitsUntilTheCallClocksNextDeadline) {
  struct Case {
    const char* name;
    bool statusLine;
    std::int32_t ticks;  // after the refresh or the last key
    std::optional<int> halt;
  };
  // At about 18.2 clock ticks a second, 19 is the first whole tick past one second, and 5460 is
  // 300 seconds. The first case ends by the caller's key, the second by a halt with code 0.
  const Case cases[] = {
      {"the status line's refresh", true, 19, std::nullopt},
      {"five minutes without a key", false, 5460, 0},
  };
  for (const Case& c : cases) {
    KitHarness h;
    h.door.SetStatusLineOn(c.statusLine);
    ASSERT_EQ(h.Start(), std::nullopt);
    IdleWatch watch(h.machine().idle(), h.clock());
    // The caller answers once the first wait is over.
    auto answer = h.machine().idle().AddPumpHook([&] {
      // Types once the first wait is on record, and not while a key is still queued, so the first
      // wait runs its full length.
      if (watch.Polls().size() == 1 && h.link().line.Available() == 0) h.link().Type(" ");
    });
    const CallClock& clock = h.kit().callClock();
    // The refresh is counted from StatusTick and the inactivity limit from ActivityTick. The value
    // is copied before the run, so later changes to the clock do not move the expected end.
    const std::int32_t from = c.statusLine ? clock.StatusTick : clock.ActivityTick;
    EXPECT_EQ(h.RunToHalt([&] { h.kit().prompts().PausePrompt(); }), c.halt) << c.name;
    // A list of one: a second wait, or one that ended early, fails the comparison.
    EXPECT_EQ(watch.Ends(), (std::vector<std::int32_t>{from + c.ticks})) << c.name;
  }
}

TEST_F(PromptTest, PauseIgnoresEveryKeyButEnterAndSpace) {
  Begin();
  for (const char* answer : {"\r", " "}) {
    KeyScript keys(h);
    // The NUL goes in as a string of explicit length, since a plain literal would end at it and
    // send nothing.
    keys.CallerKeys("xq\x1b\t").Caller(std::string(1, '\0')).CallerKeys(answer);
    ASSERT_EQ(Run([&] { h.kit().prompts().PausePrompt(); }), std::nullopt);
    // The whole script was used up, so the other keys were read and passed over, not left waiting
    // behind the answer.
    EXPECT_TRUE(keys.Done());
    const std::string sent = h.link().TakeSent();
    // Nothing but the prompt and its erasure: no key was echoed.
    EXPECT_EQ(sent.substr(sent.size() - Erasures(27).size()), Erasures(27));
    EXPECT_EQ(sent.find('x'), std::string::npos);
    EXPECT_EQ(h.Row(kTop), "");
  }
}

TEST_F(PromptTest, PauseInAsciiModeShowsNoColourAndErasesTheSame) {
  h.door.SetGraphics("ASC");
  Begin();
  KeyScript keys(h);
  keys.Caller("\r");
  ASSERT_EQ(Run([&] { h.kit().prompts().PausePrompt(); }), std::nullopt);
  // The whole output is compared, so a single escape sequence would fail it.
  EXPECT_EQ(h.link().TakeSent(), std::string(kPauseShown) + Erasures(27));
}

struct MacroCase {
  const char* name;
  std::string macro;
};
// Cases print as their names.
void PrintTo(const MacroCase& c, std::ostream* os) {
  *os << c.name;
}

class PauseMacro : public PromptTest, public ::testing::WithParamInterface<MacroCase> {};

// The macro breaks the wait through InputBreak and leaves its own length in ShownLength, which
// PausePrompt then erases by. "One moment please" gives 17 erasures, not the prompt's 27, and the
// empty macro gives none.
TEST_P(PauseMacro, EndsThePauseAndErasesAsMuchAsTheMacroShowed) {
  const MacroCase& c = GetParam();
  h.config.SetSysopMacro(1, c.macro);
  Begin();
  // Read back from the config, so the expected bytes follow the macro as it is stored.
  const std::string shown = h.config.SysopMacro(1).str();
  KeyScript keys(h);
  keys.SysopScan(Scan::ShiftF1).Caller(" ");
  ASSERT_EQ(Run([&] { h.kit().prompts().PausePrompt(); }), std::nullopt);
  EXPECT_FALSE(keys.Done());  // the space was never needed
  const std::string sent = h.link().TakeSent();
  EXPECT_EQ(sent, std::string("\x1b[0m\x1b[32m(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to "
                              "Resume\x1b[33m:\x1b[37m ") +
                      shown + Erasures(shown.size()));
  EXPECT_EQ(h.kit().state().LineCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PauseMacro,
                         ::testing::Values(MacroCase{"Short", "One moment please"},
                                           MacroCase{"FullField", std::string(65, 'm')},
                                           MacroCase{"Empty", ""}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- The More prompt --------------------------------------------------------------------------

TEST_F(PromptTest, MoreShowsItsColouredText) {
  Begin();
  KeyScript keys(h);
  std::string shownDuring;
  std::vector<std::uint8_t> attrsDuring;
  keys.Then([&] {
        shownDuring = Shown();
        attrsDuring = Attrs(kMoreShown.size());
      })
      .Caller("\r");
  ASSERT_EQ(Run([&] { h.kit().prompts().MorePrompt(); }), std::nullopt);
  EXPECT_EQ(shownDuring.substr(0, kMoreShown.size()), kMoreShown);
  // Four cyan cells for "More", then green brackets and slashes around the brown Y, n and ns, and
  // two white cells for "? ": 24 letters in all.
  EXPECT_EQ(attrsDuring, Colours("gbbbbbguuuccccgbgbgbbgww"));
  EXPECT_EQ(h.Row(kTop), "");
}

struct MoreCase {
  const char* name;
  std::string typed;
  std::string answer;  // what is echoed and erased with the prompt
  bool stop;
  bool nonStop;
};
// Cases print as their names.
void PrintTo(const MoreCase& c, std::ostream* os) {
  *os << c.name;
}

// The answer field takes two keys, so "nsx" leaves "ns". Blanks around the n count towards the
// erasure but not towards the command word: "n " stops the display and erases 24 + 2 = 26
// characters. A key taken back with backspace is not counted.
const MoreCase kMoreCases[] = {
    {"SmallN", "n\r", "n", true, false},
    {"CapitalN", "N\r", "N", true, false},
    {"NAndABlank", "n \r", "n ", true, false},
    {"BlankAndN", " n\r", " n", true, false},
    {"Yes", "y\r", "y", false, false},
    {"Empty", "\r", "", false, false},
    {"Other", "x\r", "x", false, false},
    {"NonStop", "ns\r", "ns", false, true},
    {"NonStopCapitals", "NS\r", "NS", false, true},
    {"ThirdKeyIsDropped", "nsx\r", "ns", false, true},
    {"NoAfterABackspace", "y\bn\r", "n", true, false},
};

class MoreAnswers : public PromptTest, public ::testing::WithParamInterface<MoreCase> {};

TEST_P(MoreAnswers, DecideWhetherTheDisplayGoesOn) {
  const MoreCase& c = GetParam();
  Begin();
  h.kit().state().StopDisplay = !c.stop;  // the prompt starts from a clear flag
  h.kit().state().LineCount = 23;
  KeyScript keys(h);
  keys.CallerKeys(c.typed);
  ASSERT_EQ(Run([&] { h.kit().prompts().MorePrompt(); }), std::nullopt);
  EXPECT_EQ(h.kit().state().StopDisplay, c.stop);
  // MorePrompt sets NonStop but does not clear it, so the cases expecting false rely on the new
  // harness that comes with every test.
  EXPECT_EQ(h.kit().state().NonStop, c.nonStop);
  EXPECT_EQ(h.kit().state().LineCount, 0);
  const std::string sent = h.link().TakeSent();
  const std::string tail = Erasures(kMoreShown.size() + c.answer.size());
  // Stops the test here if too little was sent; the unsigned subtraction below would otherwise
  // wrap round.
  ASSERT_GE(sent.size(), tail.size());
  EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
  EXPECT_EQ(h.Row(kTop), "");
  EXPECT_EQ(h.kit().state().CursorCol, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, MoreAnswers, ::testing::ValuesIn(kMoreCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PromptTest, MoreInAsciiModeShowsNoColour) {
  h.door.SetGraphics("ASC");
  Begin();
  KeyScript keys(h);
  keys.CallerKeys("y\r");
  ASSERT_EQ(Run([&] { h.kit().prompts().MorePrompt(); }), std::nullopt);
  EXPECT_EQ(h.link().TakeSent(), std::string(kMoreShown) + "y" + Erasures(25));
}

// The erase count is the answer's length plus ShownLength, which by then is the macro's: 1 for "n"
// and 10 for "Sysop here". The prompt's 24 characters are not part of it.
TEST_F(PromptTest, SysopMacroAtTheMorePromptTakesTheAnswerSoFarAndErasesTheMacro) {
  h.config.SetSysopMacro(11, "Sysop here");
  Begin();
  KeyScript keys(h);
  keys.CallerKeys("n").Idle().SysopScan(Scan::CtrlF1);
  ASSERT_EQ(Run([&] { h.kit().prompts().MorePrompt(); }), std::nullopt);
  // The macro ends the wait; the answer typed so far is the answer.
  EXPECT_TRUE(h.kit().state().StopDisplay);
  const std::string sent = h.link().TakeSent();
  const std::string tail = "nSysop here" + Erasures(1 + 10);
  EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
}

// ---- SplitWords -------------------------------------------------------------------------------

struct SplitCase {
  const char* name;
  std::string text;
  WordCase wordCase;
  std::string command;
  std::vector<std::string> words;
};
// Cases print as their names.
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name;
}

// Gives "w1 w2 ... wn " with a blank after the last word too, so the splitter also meets a
// trailing blank.
std::string ManyWords(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "w" + std::to_string(i) + " ";
  return s;
}

// Both ends are included: WordList(2, 21) is the twenty words that follow the command word w1.
std::vector<std::string> WordList(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back("w" + std::to_string(i));
  return v;
}

// The command word is not one of the twenty, so 21 words just fit, and of 30 the last nine, w22 to
// w30, are dropped. The 130-letter word is cut to 100 and its other 30 letters are skipped, so the
// next word is still "x".
const SplitCase kSplitCases[] = {
    {"BlanksOnlySeparate", "   A  BC", WordCase::Upper, "A", {"BC"}},
    {"Empty", "", WordCase::Upper, "", {}},
    {"BlanksOnly", "     ", WordCase::Upper, "", {}},
    {"UpperCased", "join  mail now", WordCase::Upper, "JOIN", {"MAIL", "NOW"}},
    {"CaseKept", "join Mail", WordCase::AsTyped, "join", {"Mail"}},
    {"WordCutAtHundred",
     std::string(130, 'q') + " x",
     WordCase::AsTyped,
     std::string(100, 'q'),
     {"x"}},
    {"TwentyFurtherWordsAreKept", ManyWords(21), WordCase::AsTyped, "w1", WordList(2, 21)},
    {"WordsPastTheTwentiethAreDropped", ManyWords(30), WordCase::AsTyped, "w1", WordList(2, 21)},
};

class SplitWordsTable : public PromptTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitWordsTable, FillsTheCommandWordAndTheWords) {
  const SplitCase& c = GetParam();
  Begin();
  // Left over from an earlier call: every entry must be cleared.
  h.kit().prompts().SplitWords(ManyWords(25), WordCase::AsTyped);
  h.kit().prompts().SplitWords(c.text, c.wordCase);
  EXPECT_EQ(h.kit().prompts().CommandWord.str(), c.command);
  EXPECT_EQ(h.kit().prompts().WordCount, c.words.size());
  // Words is filled from index 1 while the expected list starts at 0, hence i - 1. Going on to 20
  // shows that entries past the new count were emptied as well.
  for (std::size_t i = 1; i <= 20; ++i) {
    const std::string expected = i <= c.words.size() ? c.words[i - 1] : "";
    EXPECT_EQ(h.kit().prompts().Words[i].str(), expected) << "word " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SplitWordsTable, ::testing::ValuesIn(kSplitCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
