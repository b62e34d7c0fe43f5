/*
 * Puts keys on a simulated caller's line and a simulated sysop's keyboard, runs PollKey, and
 * checks the key returned, the flags in the kit's state and what is left waiting. The caller's
 * part covers whole, cut and endless escape sequences and the loss of the line; the sysop's part
 * covers the function keys, the chat and the status line. Tables drive the cases that differ only
 * in input and result. A harness has to be started before its first poll, and a test that needs
 * other settings makes them before Start. Where a poll ends the call it runs inside RunToHalt, and
 * the drop file is read afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/testing/test_support.h"

namespace {

// The defaults let a table row name just the flag it expects, as in {.up = true}. The comparison
// takes in all six, so such a row also requires the other five to be clear.
struct Flags {
  bool up = false, down = false, left = false, right = false, home = false, end = false;
  friend bool operator==(const Flags&, const Flags&) = default;
};

// Filled by position: the order here must be that of the members of Flags. All are bool, so a
// swapped pair would still compile.
Flags FlagsOf(const KitState& k) {
  return {k.KeyUp, k.KeyDown, k.KeyLeft, k.KeyRight, k.KeyHome, k.KeyEnd};
}

// Lets gtest print a failed comparison by flag name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Flags& f) {
  return os << "up=" << f.up << " down=" << f.down << " left=" << f.left << " right=" << f.right
            << " home=" << f.home << " end=" << f.end;
}

// Gives each test a harness of its own, already started with the default settings.
class PollKeyTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test polls a kit that did not
  // start.
  void SetUp() override { ASSERT_EQ(h.Start(), std::nullopt); }
  KitHarness h;
};

// ---- The caller's keys ------------------------------------------------------------------------

struct CallerCase {
  // Becomes part of the gtest name, so it must be unique in its table and made of letters and
  // digits.
  const char* name;
  // A std::string, since the Nul row has to hold one zero byte, where a plain literal would end
  // before it.
  std::string typed;
  // The key stays 27 for each sequence, known or not; only the flags tell a cursor key from a
  // plain ESC.
  std::uint8_t key;
  Flags flags;
  std::size_t left;  // bytes still waiting on the line after one poll
};

// One poll is traced per row. In "\x1b[1;5A" the body collects to "1;5A", which matches no key, so
// no flag is set; in "\x1b[15~5" the tilde is the final byte and the 5 stays on the line. ESC O
// sequences are taken whole but set no flag, even with A as the final byte. When adding rows, mind
// that a hex escape takes in every hex digit that follows it: a digit or a letter from a to f
// right after \x1b needs a split literal.
const CallerCase kCallerCases[] = {
    {"Letter", "a", 'a', {}, 0},
    {"Up", "\x1b[A", 27, {.up = true}, 0},
    {"Down", "\x1b[B", 27, {.down = true}, 0},
    {"Right", "\x1b[C", 27, {.right = true}, 0},
    {"Left", "\x1b[D", 27, {.left = true}, 0},
    {"Home", "\x1b[H", 27, {.home = true}, 0},
    {"End", "\x1b[K", 27, {.end = true}, 0},
    {"UnknownFinal", "\x1b[Z", 27, {}, 0},
    {"NotABracket", "\x1bOA", 27, {}, 0},
    {"OneKeyPerPoll", "ab", 'a', {}, 1},
    {"SequenceThenKey", "\x1b[Bx", 27, {.down = true}, 1},
    {"Nul", std::string(1, '\0'), 0, {}, 0},
    // Keys the poll does not know are taken whole, up to the final byte of their sequence, so
    // that no part of them reaches the door as typing.
    {"FunctionKeyF5", "\x1b[15~", 27, {}, 0},
    {"FunctionKeyThenDigit", "\x1b[15~5", 27, {}, 1},
    {"ModifiedCursorKey", "\x1b[1;5A", 27, {}, 0},
    {"TerminalAnswer", "\x1b[?1;2c", 27, {}, 0},
    {"IntermediateByte", "\x1b[1 q", 27, {}, 0},
    {"Ss3FunctionKey", "\x1bOP", 27, {}, 0},
    {"Ss3WithModifier", "\x1bO2Q", 27, {}, 0},
    {"AltLetter", "\x1bx", 27, {}, 0},
    {"EscapeWithIntermediate", "\x1b(B", 27, {}, 0},
    // Home and End as terminals of today send them.
    {"XtermEnd", "\x1b[F", 27, {.end = true}, 0},
    {"VtHome", "\x1b[1~", 27, {.home = true}, 0},
    {"VtEnd", "\x1b[4~", 27, {.end = true}, 0},
    {"RxvtHome", "\x1b[7~", 27, {.home = true}, 0},
    {"RxvtEnd", "\x1b[8~", 27, {.end = true}, 0},
};

// Joins the fixture with WithParamInterface, because TestWithParam would bring in ::testing::Test
// a second time.
class CallerKeys : public PollKeyTest, public ::testing::WithParamInterface<CallerCase> {};

// The rest of the line is read away before the second poll, so that poll finds nothing. A byte
// kept in held_ would not go with it, so input that cuts a sequence short belongs in kCutCases.
TEST_P(CallerKeys, ReturnsTheKeyWithItsDirectionFlag) {
  const CallerCase& c = GetParam();
  h.link().Type(c.typed);
  EXPECT_EQ(h.kit().poll().PollKey(), c.key);
  EXPECT_EQ(FlagsOf(h.kit().state()), c.flags);
  EXPECT_FALSE(h.kit().state().LastKeyLocal);
  EXPECT_EQ(h.link().line.Available(), c.left);
  // The next poll starts with every flag clear.
  h.link().line.TakeSent();
  while (h.link().line.Available()) h.link().line.Read();
  EXPECT_EQ(h.kit().poll().PollKey(), 0);
  // Shows that the flags are cleared at the start of a poll, even one that takes no key.
  EXPECT_EQ(FlagsOf(h.kit().state()), Flags{});
}

INSTANTIATE_TEST_SUITE_P(Table, CallerKeys, ::testing::ValuesIn(kCallerCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The first wait is the smaller of 4 ticks and the 9 left for the whole sequence, so 4. When it
// runs out with the carrier still up, the poll returns the ESC it already has. At 18.2 ticks a
// second that is about 0.22 s.
TEST_F(PollKeyTest, AnEscWithoutItsSequenceIsAPlainEscAfterAShortWait) {
  h.link().Type("\x1b");
  const std::int32_t before = h.clock().Ticks();
  EXPECT_EQ(h.kit().poll().PollKey(), 27);
  EXPECT_EQ(FlagsOf(h.kit().state()), Flags{});
  EXPECT_EQ(h.clock().Ticks() - before, KeyPoll::kEscapeWaitTicks);
  // A quarter of a second at most.
  EXPECT_LE(KeyPoll::kEscapeWaitTicks / 18.2, 0.25);
}

// The bracket has been taken by the time the wait runs out. It is dropped and not handed on as a
// key.
TEST_F(PollKeyTest, AnEscWithOnlyOneMoreCharacterIsAPlainEsc) {
  h.link().Type("\x1b[");
  EXPECT_EQ(h.kit().poll().PollKey(), 27);
  EXPECT_EQ(FlagsOf(h.kit().state()), Flags{});
}

// A byte that cannot belong to a sequence ends it; it is the caller's next key.
struct CutCase {
  const char* name;
  std::string typed;
  // The closing {0, {}} of each row proves that the held byte is returned once and that nothing
  // follows it.
  std::vector<std::pair<std::uint8_t, Flags>> polls;  // what each poll returns
};

// In "\x1b[1\x1b[A" the second ESC is neither a parameter nor a final byte, so the first poll
// holds it and returns 27. The second poll takes it from held_, reads "[A" from the line and sets
// up. DEL, 7Fh, lies just above the last final byte, 7Eh, and so is held as well.
const CutCase kCutCases[] = {
    {"ReturnAfterCsi", "\x1b[\r", {{27, {}}, {13, {}}, {0, {}}}},
    {"ReturnAfterEsc", "\x1b\r", {{27, {}}, {13, {}}, {0, {}}}},
    {"ReturnInParameters", "\x1b[1;\r", {{27, {}}, {13, {}}, {0, {}}}},
    {"ReturnAfterSs3", "\x1bO\r", {{27, {}}, {13, {}}, {0, {}}}},
    {"EscInsideASequence", "\x1b[1\x1b[A", {{27, {}}, {27, {.up = true}}, {0, {}}}},
    {"EscAfterEsc", "\x1b\x1b[B", {{27, {}}, {27, {.down = true}}, {0, {}}}},
    {"DelInParameters", "\x1b[2\x7f", {{27, {}}, {0x7f, {}}, {0, {}}}},
};

class CutSequences : public PollKeyTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutSequences, TheByteThatEndsItIsTheNextKey) {
  h.link().Type(GetParam().typed);
  int n = 0;
  // The order matters: each poll depends on what the one before it left in held_.
  for (const auto& [key, flags] : GetParam().polls) {
    EXPECT_EQ(h.kit().poll().PollKey(), key) << "poll " << n;
    EXPECT_EQ(FlagsOf(h.kit().state()), flags) << "poll " << n;
    ++n;
  }
  EXPECT_EQ(h.link().line.Available(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CutSequences, ::testing::ValuesIn(kCutCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The first poll leaves CR in held_. With 'b' waiting the next poll passes over the caller's side
// altogether, so held_ keeps its byte until the poll after.
TEST_F(PollKeyTest, TheSysopsKeyGoesBeforeACallersByteLeftFromASequence) {
  h.link().Type("\x1b[\r");
  EXPECT_EQ(h.kit().poll().PollKey(), 27);
  h.PressKey('b');
  EXPECT_EQ(h.kit().poll().PollKey(), 'b');
  EXPECT_EQ(h.kit().poll().PollKey(), '\r') << "the caller's CR is taken next, not lost";
  // A held byte counts as the caller's key, just like one read straight from the line.
  EXPECT_FALSE(h.kit().state().LastKeyLocal);
  EXPECT_EQ(h.kit().poll().PollKey(), 0);
}

// Each byte starts a new wait of up to 4 ticks, so bytes 3 ticks apart would keep the poll going
// for ever if only that limit held. The limit on the whole sequence stops it: after bytes at ticks
// 3 and 6 the next wait is cut to the 3 ticks left, and at tick 9 no further wait is begun.
TEST_F(PollKeyTest, ASequenceThatNeverEndsIsCutShortWithinItsWait) {
  // A parameter byte every three ticks, for ever: the poll must still return.
  h.link().Type("\x1b[");
  h.link().duringWait = [&](std::int32_t waited) {
    if (waited == 3) h.link().Type("1");
  };
  const std::int32_t before = h.clock().Ticks();
  EXPECT_EQ(h.kit().poll().PollKey(), 27);
  EXPECT_EQ(FlagsOf(h.kit().state()), Flags{});
  EXPECT_LE(h.clock().Ticks() - before, KeyPoll::kEscapeSequenceTicks);
  // The lower bound shows that the poll did wait for more bytes and did not give up at the first
  // gap.
  EXPECT_GE(h.clock().Ticks() - before, KeyPoll::kEscapeWaitTicks);
  // Half a second at most.
  EXPECT_LE(KeyPoll::kEscapeSequenceTicks / 18.2, 0.5);
}

// The digits already taken are dropped with the sequence. The empty line and the 0 from the second
// poll show that they do not turn up later as typing.
TEST_F(PollKeyTest, ASequenceCutShortByItsWaitIsAPlainEsc) {
  h.link().Type("\x1b[15");
  EXPECT_EQ(h.kit().poll().PollKey(), 27);
  EXPECT_EQ(FlagsOf(h.kit().state()), Flags{});
  EXPECT_EQ(h.link().line.Available(), 0u);
  EXPECT_EQ(h.kit().poll().PollKey(), 0);
}

// The line is still up when the poll makes its first carrier check and goes only once the bytes
// have run out. It is the check after a failed wait that ends the call here.
TEST_F(PollKeyTest, CarrierLossInsideALongerSequenceEndsTheCall) {
  h.link().Type("\x1b[1");
  h.link().duringWait = [&](std::int32_t) { h.link().SetCarrier(false); };
  // RunToHalt gives the exit code when the code under test halts and nullopt when it returns, so 0
  // means that the call was ended.
  EXPECT_EQ(h.RunToHalt([&] { h.kit().poll().PollKey(); }), 0);
  EXPECT_TRUE(h.ReadDropFile().CarrierLost());
}

TEST_F(PollKeyTest, TheSequenceMayArriveDuringTheWait) {
  h.link().Type("\x1b");
  h.link().duringWait = [&](std::int32_t waited) {
    // Two ticks is inside the wait of 4, and both bytes come together, so the A needs no wait of
    // its own.
    if (waited == 2) h.link().Type("[A");
  };
  EXPECT_EQ(h.kit().poll().PollKey(), 27);
  EXPECT_TRUE(h.kit().state().KeyUp);
}

// The wait must break off when the carrier goes; if it ran out its 4 ticks first, the tick count
// below would differ.
TEST_F(PollKeyTest, CarrierLossDuringTheEscWaitEndsTheCallAtOnce) {
  h.link().Type("\x1b");
  h.link().duringWait = [&](std::int32_t waited) {
    // At waited 0 no tick has passed yet, so the line drops as the wait begins.
    if (waited == 0) h.link().SetCarrier(false);
  };
  const std::int32_t before = h.clock().Ticks();
  EXPECT_EQ(h.RunToHalt([&] { h.kit().poll().PollKey(); }), 0);
  EXPECT_EQ(h.clock().Ticks(), before);  // no tick was waited after the drop
  EXPECT_TRUE(h.ReadDropFile().CarrierLost());
}

// The carrier check comes before any key is taken, so the waiting 'a' does not delay the end of
// the call.
TEST_F(PollKeyTest, CarrierLossEndsTheCallAndMarksTheDropFile) {
  h.link().SetCarrier(false);
  h.link().Type("a");
  EXPECT_EQ(h.RunToHalt([&] { h.kit().poll().PollKey(); }), 0);
  DoorInfoRecord drop = h.ReadDropFile();
  EXPECT_TRUE(drop.CarrierLost());
  // No time has passed since the start, so the full 3600 seconds remain.
  EXPECT_EQ(drop.TimeLeft(), 3600);
  // The order is part of the check: the drop file is written before the line is drained and
  // closed.
  EXPECT_EQ(h.link().Ops(),
            (std::vector<std::string>{"start", "open", "drop-written", "drain", "close"}));
  // Nothing is shown to the caller.
  EXPECT_EQ(h.link().Sent(), "");
}

// The lost carrier and the waiting byte would each change the result of a remote poll; in local
// mode neither may have any effect.
TEST(PollKeyLocal, LocalModeNeitherWatchesCarrierNorReadsTheLine) {
  KitHarness h;
  h.door.SetLocalMode(true);
  ASSERT_EQ(h.Start(), std::nullopt);
  h.link().SetCarrier(false);
  h.link().Type("a");
  // Start may have looked at the carrier itself, so the count is compared with its value before
  // the poll and not with zero.
  const int checks = h.link().CarrierChecks();
  EXPECT_EQ(h.RunToHalt([&] { EXPECT_EQ(h.kit().poll().PollKey(), 0); }), std::nullopt);
  EXPECT_EQ(h.link().CarrierChecks(), checks);
  // The caller's byte is still on the line, so it was left unread and not merely left unreturned.
  EXPECT_EQ(h.link().line.Available(), 1u);
  h.PressKey('z');
  EXPECT_EQ(h.kit().poll().PollKey(), 'z');
}

// When both wait, the sysop's key goes first and the caller's is taken at the next poll; a
// sysop's key that comes while a poll takes the caller's is taken at the next one, before the
// caller's next key. Nothing is lost either way.
TEST_F(PollKeyTest, ASysopsKeyAndACallersInOnePollAreBothTaken) {
  h.link().Type("a");
  h.PressKey('b');
  EXPECT_EQ(h.kit().poll().PollKey(), 'b');
  EXPECT_TRUE(h.kit().state().LastKeyLocal);
  EXPECT_EQ(h.link().line.Available(), 1u) << "the caller's key waits for the next poll";
  EXPECT_EQ(h.kit().poll().PollKey(), 'a');
  EXPECT_FALSE(h.kit().state().LastKeyLocal);

  h.link().Type("cd");
  // One byte is left only after the poll has taken 'c', so 'e' arrives when that same poll tests
  // the keyboard. The Pending test keeps the hook from pressing a second 'e' while the first one
  // waits.
  auto arrives = h.keyboard().AddPollHook([&] {
    if (h.link().line.Available() == 1 && h.keyboard().Pending() == 0) h.PressKey('e');
  });
  EXPECT_EQ(h.kit().poll().PollKey(), 'c');
  EXPECT_EQ(h.kit().poll().PollKey(), 'e') << "the sysop's key before the caller's next";
  EXPECT_EQ(h.kit().poll().PollKey(), 'd');
  EXPECT_EQ(h.kit().poll().PollKey(), 0);
}

// PollKey sets LastKeyLocal only where it takes a key, so after an empty poll it still tells who
// typed last.
TEST_F(PollKeyTest, LastKeyLocalIsKeptByPollsThatTakeNoKey) {
  h.PressKey('b');
  h.kit().poll().PollKey();
  EXPECT_TRUE(h.kit().state().LastKeyLocal);
  EXPECT_EQ(h.kit().poll().PollKey(), 0);
  EXPECT_TRUE(h.kit().state().LastKeyLocal);
  h.link().Type("c");
  EXPECT_EQ(h.kit().poll().PollKey(), 'c');
  EXPECT_FALSE(h.kit().state().LastKeyLocal);
}

// The sysop's ESC is not read as the start of a sequence. It gets a special meaning only while
// ChatActive is set; otherwise it is returned like any other key.
TEST_F(PollKeyTest, LocalEscOutsideAChatIsAPlainEsc) {
  h.PressKey(27);
  EXPECT_EQ(h.kit().poll().PollKey(), 27);
  EXPECT_EQ(FlagsOf(h.kit().state()), Flags{});
  EXPECT_FALSE(h.kit().state().InputBreak);
}

// A zero announces a scan code. With nothing behind it SysopKey is not called, and the result
// looks the same as a poll without a key.
TEST_F(PollKeyTest, APrefixWithoutItsScanCodeIsReturnedAsZero) {
  h.PressKey(0);
  EXPECT_EQ(h.kit().poll().PollKey(), 0);
  EXPECT_EQ(h.keyboard().Pending(), 0u);
}

// Both are set by hand and no key waits, so only the clearing at the start of the poll can reset
// them.
TEST_F(PollKeyTest, InputBreakIsClearedByTheNextPoll) {
  h.kit().state().InputBreak = true;
  h.kit().state().SetDirection(Direction::Up);
  h.kit().poll().PollKey();
  EXPECT_FALSE(h.kit().state().InputBreak);
  EXPECT_FALSE(h.kit().state().KeyUp);
}

// ---- The sysop's keys -------------------------------------------------------------------------

struct SysopCase {
  const char* name;
  Scan scan;
  Flags flags;
  // True for the macro keys, even when the macro is empty; false for the other keys of this table.
  bool inputBreak;
  // Looks at the effect of the key; nullptr when the flags already tell everything.
  std::function<void(KitHarness&)> check;
};

// Cuts "Flags:[ascqf-]", 14 characters, out of the first screen row. A capital letter means that
// the flag is on; the harness starts with only the A on.
std::string FlagsField(KitHarness& h) {
  return h.Row(1).substr(60, 14);
}

// Shift-F1 to Shift-F10 stand for macros 1 to 10 and Ctrl-F1 to Ctrl-F10 for 11 to 20: Ctrl-F10 is
// 9 codes after Ctrl-F1, and 9 + 11 is 20. F2 and Alt-B have no function and must change nothing.
const SysopCase kSysopCases[] = {
    {"Up", Scan::Up, {.up = true}, false, nullptr},
    {"Down", Scan::Down, {.down = true}, false, nullptr},
    {"Left", Scan::Left, {.left = true}, false, nullptr},
    {"Right", Scan::Right, {.right = true}, false, nullptr},
    {"Home", Scan::Home, {.home = true}, false, nullptr},
    {"End", Scan::End, {.end = true}, false, nullptr},
    {"PgUp",
     Scan::PgUp,
     {},
     false,
     [](KitHarness& h) {
       // One step is 300 seconds: 3600 + 300 is 3900, shown as 65 minutes.
       EXPECT_EQ(h.kit().state().DoorInfo.TimeLeft(), 3900);
       EXPECT_EQ(h.Row(1).substr(42, 17), "Left: 65         ");
     }},
    {"PgDn",
     Scan::PgDn,
     {},
     false,
     [](KitHarness& h) {
       // 3600 - 300 is 3300, shown as 55 minutes.
       EXPECT_EQ(h.kit().state().DoorInfo.TimeLeft(), 3300);
       EXPECT_EQ(h.Row(1).substr(42, 17), "Left: 55         ");
     }},
    {"AltA",
     Scan::AltA,
     {},
     false,
     [](KitHarness& h) {
       EXPECT_EQ(h.kit().state().GraphicsMode, "ASC");
       EXPECT_EQ(FlagsField(h), "Flags:[ascqf-]");
     }},
    {"AltS",
     Scan::AltS,
     {},
     false,
     [](KitHarness& h) {
       EXPECT_TRUE(h.kit().state().DoorInfo.FlagS());
       EXPECT_EQ(FlagsField(h), "Flags:[AScqf-]");
     }},
    {"AltC",
     Scan::AltC,
     {},
     false,
     [](KitHarness& h) {
       EXPECT_TRUE(h.kit().state().DoorInfo.FlagC());
       EXPECT_EQ(FlagsField(h), "Flags:[AsCqf-]");
     }},
    {"AltF",
     Scan::AltF,
     {},
     false,
     [](KitHarness& h) {
       EXPECT_TRUE(h.kit().state().DoorInfo.FlagF());
       EXPECT_EQ(FlagsField(h), "Flags:[AscqF-]");
     }},
    {"AltQ",
     Scan::AltQ,
     {},
     false,
     [](KitHarness& h) {
       EXPECT_TRUE(h.kit().state().DoorInfo.CaptureOn());
       EXPECT_TRUE(h.dir().Exists("CAP/KVCAP1.CAP"));
       // The capture is switched before the flags are drawn, so the Q already shows the new state.
       EXPECT_EQ(FlagsField(h), "Flags:[AscQf-]");
     }},
    {"ShiftF1",
     Scan::ShiftF1,
     {},
     true,
     [](KitHarness& h) { EXPECT_EQ(h.link().Sent(), "macro one"); }},
    {"ShiftF3Empty",
     FunctionKey(Scan::ShiftF1, 3),
     {},
     true,
     [](KitHarness& h) { EXPECT_EQ(h.link().Sent(), ""); }},
    {"ShiftF10",
     FunctionKey(Scan::ShiftF1, 10),
     {},
     true,
     [](KitHarness& h) { EXPECT_EQ(h.link().Sent(), "macro ten"); }},
    {"CtrlF1",
     Scan::CtrlF1,
     {},
     true,
     [](KitHarness& h) { EXPECT_EQ(h.link().Sent(), "macro eleven"); }},
    {"CtrlF10",
     FunctionKey(Scan::CtrlF1, 10),
     {},
     true,
     [](KitHarness& h) { EXPECT_EQ(h.link().Sent(), "macro twenty"); }},
    {"UnknownF2",
     FunctionKey(Scan::F1, 2),
     {},
     false,
     [](KitHarness& h) {
       EXPECT_EQ(h.kit().state().DoorInfo.TimeLeft(), 3600);
       EXPECT_EQ(h.link().Sent(), "");
     }},
    {"AltB",
     Scan::AltB,
     {},
     false,
     [](KitHarness& h) { EXPECT_EQ(FlagsField(h), "Flags:[Ascqf-]"); }},
};

// Not built on PollKeyTest, whose SetUp has started the kit before the body runs: the macros must
// be in the configuration before Start.
class SysopKeys : public ::testing::TestWithParam<SysopCase> {};

TEST_P(SysopKeys, AreCarriedOutAndReturnZero) {
  const SysopCase& c = GetParam();
  KitHarness h;
  // Macros 1, 10, 11 and 20 are the ends of the two key ranges, where an error of one would show.
  // Macro 3 stays unset for the ShiftF3Empty row.
  h.config.SetSysopMacro(1, "macro one");
  h.config.SetSysopMacro(10, "macro ten");
  h.config.SetSysopMacro(11, "macro eleven");
  h.config.SetSysopMacro(20, "macro twenty");
  ASSERT_EQ(h.Start(), std::nullopt);
  // Takes away anything sent so far, so that a macro check sees only what its key sent.
  h.link().TakeSent();
  const std::int32_t activity = h.kit().callClock().ActivityTick;
  // Moves the clock on, so that a poll which wrongly noted activity would store a different tick.
  h.clock().Advance(5);
  h.PressScan(c.scan);
  // SysopKey has used the scan code, so PollKey sets the key to 0 before the clock checks and the
  // return.
  EXPECT_EQ(h.kit().poll().PollKey(), 0);
  EXPECT_EQ(FlagsOf(h.kit().state()), c.flags);
  EXPECT_EQ(h.kit().state().InputBreak, c.inputBreak);
  EXPECT_TRUE(h.kit().state().LastKeyLocal);
  // A key the poll handles itself is no activity.
  EXPECT_EQ(h.kit().callClock().ActivityTick, activity);
  if (c.check) c.check(h);
}

INSTANTIATE_TEST_SUITE_P(Table, SysopKeys, ::testing::ValuesIn(kSysopCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Both keys are queued at once, but a poll takes one, so two polls are needed. Starting from each
// mode covers both directions of the switch.
TEST_F(PollKeyTest, AltATwiceRestoresTheGraphicsMode) {
  for (const char* first : {"ANS", "ASC"}) {
    h.kit().state().GraphicsMode = first;
    h.PressScan(Scan::AltA);
    h.PressScan(Scan::AltA);
    h.kit().poll().PollKey();
    h.kit().poll().PollKey();
    EXPECT_EQ(h.kit().state().GraphicsMode, first);
  }
}

// The text goes through the kit's own CaptureFile, and the file is read back only after the second
// Alt-Q has closed it.
TEST_F(PollKeyTest, AltQTwiceClosesTheCaptureFileWithWhatWasWritten) {
  h.PressScan(Scan::AltQ);
  h.kit().poll().PollKey();
  h.machine().textFiles().Write(h.kit().state().CaptureFile, "sysop capture");
  h.PressScan(Scan::AltQ);
  h.kit().poll().PollKey();
  EXPECT_FALSE(h.kit().state().DoorInfo.CaptureOn());
  EXPECT_EQ(h.ReadFile("CAP/KVCAP1.CAP"), "sysop capture");
}

// The capture still starts, but the redraw of the flags depends on the status line being on.
// Comparing the whole screen catches drawing in any row.
TEST(PollKeyStatusOff, AltQWithTheStatusLineOffDrawsNothing) {
  KitHarness h;
  h.door.SetStatusLineOn(false);
  ASSERT_EQ(h.Start(), std::nullopt);
  const auto before = h.Screen();
  h.PressScan(Scan::AltQ);
  h.kit().poll().PollKey();
  EXPECT_TRUE(h.kit().state().DoorInfo.CaptureOn());
  EXPECT_EQ(h.Screen(), before);
}

TEST(PollKeyEnd, AltHAndAltXEndTheCallWithoutCarrierLost) {
  for (Scan key : {Scan::AltH, Scan::AltX}) {
    // Each key ends its call, so each needs a new harness.
    KitHarness h;
    ASSERT_EQ(h.Start(), std::nullopt);
    h.clock().AdvanceSeconds(90);
    h.PressScan(key);
    EXPECT_EQ(h.RunToHalt([&] { h.kit().poll().PollKey(); }), 0);
    DoorInfoRecord drop = h.ReadDropFile();
    // 3600 seconds less the 90 that passed.
    EXPECT_EQ(drop.TimeLeft(), 3510);
    EXPECT_FALSE(drop.CarrierLost());
  }
}

// ---- F1 and ESC: the sysop chat -------------------------------------------------------------

struct ChatEndCase {
  const char* name;
  std::function<void(KitHarness&)> end;  // the sysop's key that ends the open chat
};

class ChatKeys : public PollKeyTest, public ::testing::WithParamInterface<ChatEndCase> {};

// The ending key is queued before the poll because the chat runs inside that one PollKey; it
// returns only when the chat is over.
TEST_P(ChatKeys, FOneOpensTheChatAndTheSysopsKeyEndsIt) {
  h.PressScan(Scan::F1);
  GetParam().end(h);
  EXPECT_EQ(h.kit().poll().PollKey(), 0);
  EXPECT_FALSE(h.kit().state().ChatActive);
  // For F1 the flag is set again after SysopChat returns, so that it holds even if it was cleared
  // during the chat.
  EXPECT_TRUE(h.kit().state().InputBreak);
  const std::string sent = h.link().Sent();
  const std::size_t opened = sent.find("This is Sysop");
  ASSERT_NE(opened, std::string::npos) << sent;
  // Searching from the opening text onward also proves the order of the two messages.
  EXPECT_NE(sent.find("Ending Chat.", opened), std::string::npos) << sent;
  EXPECT_TRUE(h.kit().state().DoorInfo.Chatted());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChatKeys,
    ::testing::Values(ChatEndCase{"F1", [](KitHarness& k) { k.PressScan(Scan::F1); }},
                      ChatEndCase{"Esc", [](KitHarness& k) { k.PressKey(27); }}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- F10: the status line on and off ----------------------------------------------------------

TEST(StatusToggle, OffClearsTheRowsAndKeepsTheCursorsScreenPosition) {
  KitHarness h;
  ASSERT_EQ(h.Start(), std::nullopt);
  LocalConsole& con = h.console();
  // The window starts at screen row 3 while the status line is on, so its row 4 is screen row 3 +
  // 4 - 1.
  con.GotoXY(12, 4);  // screen row 6
  h.PressScan(Scan::F10);
  EXPECT_EQ(h.kit().poll().PollKey(), 0);
  EXPECT_FALSE(h.kit().state().DoorInfo.StatusLineOn());
  EXPECT_EQ(con.WindowTop(), 1);
  EXPECT_EQ(con.WindowBottom(), 25);
  EXPECT_EQ(con.WhereX(), 12);
  // The window now starts at row 1, so window and screen rows agree: 4 + 2 is 6.
  EXPECT_EQ(con.WhereY(), 6);
  for (int row = 1; row <= 2; ++row)
    for (int col = 1; col <= 80; ++col) EXPECT_EQ(con.CellAt(row, col), (Cell{' ', 0}));
}

// The reverse of the test above: window row 6 - 2 is 4, which in a window from row 3 is screen row
// 6 again.
TEST(StatusToggle, OnPaintsTheRowsAndKeepsTheCursorsScreenPosition) {
  KitHarness h;
  h.door.SetStatusLineOn(false);
  ASSERT_EQ(h.Start(), std::nullopt);
  LocalConsole& con = h.console();
  con.GotoXY(12, 6);
  h.PressScan(Scan::F10);
  EXPECT_EQ(h.kit().poll().PollKey(), 0);
  EXPECT_TRUE(h.kit().state().DoorInfo.StatusLineOn());
  EXPECT_EQ(con.WindowTop(), 3);
  EXPECT_EQ(con.WindowBottom(), 25);
  EXPECT_EQ(con.WhereX(), 12);
  EXPECT_EQ(con.WhereY(), 4);
  EXPECT_EQ(h.Row(1).substr(0, 8), "JOHN DOE");
  // The last column of both rows shows that the background runs the full width and not just behind
  // the fields.
  EXPECT_EQ(con.CellAt(1, 80).attr, 1 * 16 + 14);
  EXPECT_EQ(con.CellAt(2, 80).attr, 1 * 16 + 14);
}

// Screen rows 1 and 2 now belong to the status line, so the cursor cannot keep its place there.
TEST(StatusToggle, OnFromTheTopRowsLeavesTheCursorWhereTheWindowPutIt) {
  KitHarness h;
  h.door.SetStatusLineOn(false);
  ASSERT_EQ(h.Start(), std::nullopt);
  LocalConsole& con = h.console();
  con.GotoXY(30, 1);
  h.PressScan(Scan::F10);
  h.kit().poll().PollKey();
  // Window row 1 of the new window, column 30: the move to row -1 was ignored.
  EXPECT_EQ(con.WhereX(), 30);
  EXPECT_EQ(con.WhereY(), 1);
}

// Off gives min(25, 50), so 25 rows. On restores the window down to the last row of the screen, so
// the two states end at different rows.
TEST(StatusToggle, OffOnATallScreenMakesAWindowOfTwentyFiveRows) {
  KitHarness h({.rows = 50});
  ASSERT_EQ(h.Start(), std::nullopt);
  h.PressScan(Scan::F10);
  h.kit().poll().PollKey();
  EXPECT_EQ(h.console().WindowTop(), 1);
  EXPECT_EQ(h.console().WindowBottom(), 25);
  h.PressScan(Scan::F10);
  h.kit().poll().PollKey();
  EXPECT_EQ(h.console().WindowTop(), 3);
  EXPECT_EQ(h.console().WindowBottom(), 50);
}

// Here min(25, 24) gives 24. The cursor moves from window row 10 to row 12, which works only if
// the larger window was accepted.
TEST(StatusToggle, OffOnAShortScreenMakesTheWholeScreenTheWindow) {
  KitHarness h({.rows = 24});
  ASSERT_EQ(h.Start(), std::nullopt);
  h.console().GotoXY(5, 10);  // screen row 12
  h.PressScan(Scan::F10);
  h.kit().poll().PollKey();
  EXPECT_EQ(h.console().WindowTop(), 1);
  EXPECT_EQ(h.console().WindowBottom(), 24);
  EXPECT_EQ(h.console().WhereX(), 5);
  EXPECT_EQ(h.console().WhereY(), 12);
}

}  // namespace
