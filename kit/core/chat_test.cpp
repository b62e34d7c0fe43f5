#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/testing/key_script.h"
#include "kit/testing/test_support.h"
#include "platform/testing/idle_watch.h"

namespace {

constexpr int kTop = 3;
const std::string kOpening = "\r\n\nThis is Sysop, How can I help you?\r\n";
// The sysop colour as the first colour code of the program sends it (background and all).
const std::string kFirstSysopColour = "\x1b[0m\x1b[32m";
const std::string kSysopColour = "\x1b[32m";
const std::string kCallerColour = "\x1b[35m";
const std::string kEndByKey = "\r\n\nEnding Chat.\r\n";
const std::string kEndByExit = "\r\n\n\x1b[37mEnding Chat.\r\n";

std::string Erasures(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\b \b \b \b";
  return s;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ChatTest : public ::testing::Test {
 protected:
  void Begin() {
    ASSERT_EQ(h.Start(), std::nullopt);
    h.BlankScreen();
  }
  // The sysop opens the chat with F1 while the door waits in a poll; the steps follow. Returns
  // how the program ended (nothing: the poll returned) and leaves the poll's key in `key`.
  std::optional<int> Chat(KeyScript& /*keys*/) {
    return h.RunToHalt([&] { key = h.kit().poll().PollKey(); });
  }
  // What the caller got after the opening text and the first sysop colour.
  std::string AfterOpening() {
    const std::string sent = h.link().TakeSent();
    const std::string head =
        kOpening + (h.kit().state().GraphicsMode == "ANS" ? kFirstSysopColour : "");
    EXPECT_EQ(sent.substr(0, head.size()), head);
    return sent.size() >= head.size() ? sent.substr(head.size()) : sent;
  }
  KitHarness h;
  std::uint8_t key = 0xFF;
};

TEST_F(ChatTest, F1OpensAndClosesTheChat) {
  h.door.SetPageRequest(true);
  Begin();
  ASSERT_NE(h.console().CellAt(1, 1).attr & 0x80, 0);  // the paging caller's name blinks
  KeyScript keys(h);
  bool activeInside = false;
  std::uint8_t blinkInside = 0;
  keys.SysopScan(Scan::F1)
      .Then([&] {
        activeInside = h.kit().state().ChatActive;
        blinkInside = h.console().CellAt(1, 1).attr & 0x80;
      })
      .SysopScan(Scan::F1);
  ASSERT_EQ(Chat(keys), std::nullopt);
  EXPECT_TRUE(activeInside);
  EXPECT_EQ(blinkInside, 0);
  EXPECT_FALSE(h.kit().state().ChatActive);
  // The poll that opened the chat gives up the wait it was in.
  EXPECT_EQ(key, 0);
  EXPECT_TRUE(h.kit().state().InputBreak);
  EXPECT_EQ(AfterOpening(), kEndByKey);
  EXPECT_TRUE(h.kit().state().DoorInfo.Chatted());
  EXPECT_FALSE(h.kit().state().DoorInfo.PageRequest());

  // The drop file written at the end of the call keeps both.
  EXPECT_EQ(h.RunToHalt([&] { h.kit().session().EndCall(); }), 0);
  const DoorInfoRecord written = h.ReadDropFile();
  EXPECT_TRUE(written.Chatted());
  EXPECT_FALSE(written.PageRequest());
}

TEST_F(ChatTest, LocalEscEndsTheChatAndIsNotPassedOn) {
  Begin();
  KeyScript keys(h);
  keys.SysopScan(Scan::F1).SysopKeys("hi").Sysop(27);
  ASSERT_EQ(Chat(keys), std::nullopt);
  EXPECT_EQ(key, 0);
  EXPECT_FALSE(h.kit().state().ChatActive);
  EXPECT_EQ(AfterOpening(), "hi" + kEndByKey);
  EXPECT_EQ(h.Row(kTop + 2), "hi");
}

TEST_F(ChatTest, CallersEscDoesNotEndTheChat) {
  Begin();
  KeyScript keys(h);
  keys.SysopScan(Scan::F1).Caller("\x1b").Idle(3).SysopScan(Scan::F1);
  ASSERT_EQ(Chat(keys), std::nullopt);
  EXPECT_TRUE(keys.Done());
  EXPECT_EQ(Count(AfterOpening(), "Ending Chat."), 1);
}

TEST_F(ChatTest, SideColourIsSentOnlyWhenTheSideChanges) {
  Begin();
  KeyScript keys(h);
  keys.SysopScan(Scan::F1)
      .CallerKeys("abc")
      .Idle()
      .SysopKeys("de")
      .Idle(2)
      .SysopKeys("g")
      .CallerKeys("f")
      .Idle()
      .SysopScan(Scan::F1);
  ASSERT_EQ(Chat(keys), std::nullopt);
  // The colour follows the side of the last key taken, also on the pass that ends the chat.
  EXPECT_EQ(AfterOpening(), kCallerColour + "abc" + kSysopColour + "deg" + kCallerColour + "f" +
                                kEndByKey + kSysopColour);
  // Both sides' text is on the local screen as one line.
  EXPECT_EQ(h.Row(kTop + 2), "abcdegf");
}

TEST_F(ChatTest, PlainModeSendsNoColours) {
  h.door.SetGraphics("ASC");
  Begin();
  KeyScript keys(h);
  // Both sides type into the one line: the sysop ends it before the caller's EXIT.
  keys.SysopScan(Scan::F1).CallerKeys("ab").Idle().SysopKeys("c\r").CallerKeys("exit\r");
  ASSERT_EQ(Chat(keys), std::nullopt);
  EXPECT_EQ(AfterOpening(), "abc\r\nexit\r\n\r\n\nEnding Chat.\r\n");
}

struct ExitCase {
  const char* name;
  bool fromCaller;
  std::string typed;
  bool ends;
};
// Cases print as their names.
void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

const ExitCase kExitCases[] = {
    {"CallerLowerCase", true, "exit\r", true},    {"CallerMixedCase", true, "ExIt\r", true},
    {"SysopCapitals", false, "EXIT\r", true},     {"LeadingBlank", true, " exit\r", false},
    {"TrailingBlank", true, "exit \r", false},    {"InASentence", true, "exit now\r", false},
    {"AfterABackspace", true, "exitt\b\r", true},
};

class ChatExit : public ChatTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ChatExit, OnlyTheWordAloneEndsTheChat) {
  const ExitCase& c = GetParam();
  Begin();
  KeyScript keys(h);
  keys.SysopScan(Scan::F1);
  if (c.fromCaller)
    keys.CallerKeys(c.typed);
  else
    keys.SysopKeys(c.typed);
  keys.Idle().SysopScan(Scan::F1);
  ASSERT_EQ(Chat(keys), std::nullopt);
  EXPECT_FALSE(h.kit().state().ChatActive);
  const std::string sent = AfterOpening();
  if (c.ends) {
    EXPECT_FALSE(keys.Done());  // the F1 after it was never needed
    // Enter writes a line end, then the end text follows.
    EXPECT_NE(sent.find("\r\n" + kEndByExit), std::string::npos);
    EXPECT_EQ(sent.find(kEndByKey), std::string::npos);
  } else {
    EXPECT_TRUE(keys.Done());
    EXPECT_EQ(sent.find("\x1b[37mEnding Chat."), std::string::npos);
    EXPECT_NE(sent.find(kEndByKey), std::string::npos);
  }
  EXPECT_EQ(Count(sent, "Ending Chat."), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ChatExit, ::testing::ValuesIn(kExitCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A tab at every length a line can have: the blanks it writes, and the length it leaves (read
// back from what Ctrl-X erases).
class ChatTab : public ChatTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChatTab, MovesTheLineToTheNextMultipleOfEight) {
  const int length = GetParam();
  Begin();
  KeyScript keys(h);
  keys.SysopScan(Scan::F1).SysopKeys(std::string(static_cast<std::size_t>(length), 'x'));
  keys.Sysop(9).Sysop(24).SysopScan(Scan::F1);
  ASSERT_EQ(Chat(keys), std::nullopt);
  // Up to the next tab stop, a full eight on a stop; nothing from 79 on.
  const int blanks = length < 79 ? 8 - length % 8 : 0;
  EXPECT_EQ(AfterOpening(), std::string(static_cast<std::size_t>(length), 'x') +
                                std::string(static_cast<std::size_t>(blanks), ' ') +
                                Erasures(static_cast<std::size_t>(length + blanks)) + kEndByKey);
}

INSTANTIATE_TEST_SUITE_P(EveryLength, ChatTab, ::testing::Range(0, 80));

TEST_F(ChatTest, CharacterAfterATabToColumnEightyStartsAFreshLine) {
  Begin();
  KeyScript keys(h);
  keys.SysopScan(Scan::F1)
      .SysopKeys(std::string(72, 'x'))
      .Sysop(9)
      .SysopKeys("yz")
      .Sysop(24)
      .SysopScan(Scan::F1);
  ASSERT_EQ(Chat(keys), std::nullopt);
  // The tab filled the line to 80; the next character finds its first 80 ending in a blank, so
  // the line restarts with nothing carried over, and only the z is left to erase.
  EXPECT_EQ(AfterOpening(),
            std::string(72, 'x') + std::string(8, ' ') + "yz" + Erasures(1) + kEndByKey);
}

TEST_F(ChatTest, TypingPastEightyCarriesTheLastWordToANewLine) {
  Begin();
  std::string words;
  for (int i = 0; i < 15; ++i) words += "abcd ";
  KeyScript keys(h);
  keys.SysopScan(Scan::F1).CallerKeys(words + "wxyz12").Idle().SysopScan(Scan::F1);
  ASSERT_EQ(Chat(keys), std::nullopt);
  EXPECT_EQ(AfterOpening(), kCallerColour + words + "wxyz" + Erasures(5) + "\r\nwxyz1" + "2" +
                                kEndByKey + kSysopColour);
  EXPECT_EQ(h.Row(kTop + 2), words.substr(0, 74));
  EXPECT_EQ(h.Row(kTop + 3), "wxyz12");
}

TEST_F(ChatTest, RunWithoutBlanksGoesOnWhileTheLineRestarts) {
  Begin();
  KeyScript keys(h);
  // 255 characters: the line restarts empty at 80, 160 and 240, so 15 are left to erase.
  keys.SysopScan(Scan::F1).SysopKeys(std::string(255, 'x')).Sysop(24).SysopScan(Scan::F1);
  ASSERT_EQ(Chat(keys), std::nullopt);
  EXPECT_EQ(AfterOpening(), std::string(255, 'x') + Erasures(15) + kEndByKey);
}

TEST_F(ChatTest, BackspaceErasesEvenOnAnEmptyLine) {
  Begin();
  KeyScript keys(h);
  keys.SysopScan(Scan::F1).SysopKeys("ab\b\b\b").Sysop(24).SysopKeys("c\b").Sysop(24);
  keys.SysopScan(Scan::F1);
  ASSERT_EQ(Chat(keys), std::nullopt);
  // Three erasures for three backspaces, though the line held two; the line is then empty, so
  // Ctrl-X erases nothing.
  EXPECT_EQ(AfterOpening(), "ab" + Erasures(3) + "c" + Erasures(1) + kEndByKey);
}

TEST_F(ChatTest, EnterStartsANewLineOnBothSides) {
  Begin();
  KeyScript keys(h);
  keys.SysopScan(Scan::F1).SysopKeys("hi\rthere").SysopScan(Scan::F1);
  ASSERT_EQ(Chat(keys), std::nullopt);
  EXPECT_EQ(AfterOpening(), "hi\r\nthere" + kEndByKey);
  EXPECT_EQ(h.Row(kTop + 2), "hi");
  EXPECT_EQ(h.Row(kTop + 3), "there");
}

TEST_F(ChatTest, ControlCharactersAreIgnored) {
  Begin();
  KeyScript keys(h);
  keys.SysopScan(Scan::F1).SysopKeys("a\x01\x02\x0b\x7f").SysopScan(Scan::F1);
  ASSERT_EQ(Chat(keys), std::nullopt);
  // DEL is a character like any other from 32 up.
  EXPECT_EQ(AfterOpening(), "a\x7f" + kEndByKey);
}

TEST_F(ChatTest, NobodyTypingDoesNotEndTheChat) {
  Begin();
  KeyScript keys(h);
  keys.SysopScan(Scan::F1);
  // Twenty minutes of silence, a minute at a time, far past the five-minute inactivity limit.
  for (int i = 0; i < 20; ++i) keys.Then([&] { h.clock().AdvanceSeconds(60); });
  keys.SysopScan(Scan::F1);
  ASSERT_EQ(Chat(keys), std::nullopt);
  EXPECT_TRUE(keys.Done());
  EXPECT_EQ(AfterOpening(), kEndByKey);
}

// A chat's waits sleep until the call clock's next limit. The chat restarts the inactivity clock
// on every pass, so that limit never bounds them: nobody typing, the chat waits for the
// two-minute warning and then for the end of the time, once each.
TEST_F(ChatTest, ItsWaitsEndAtTheTimeLimitsNotAtTheInactivityLimit) {
  h.door.SetTimeLeft(200);
  h.door.SetStatusLineOn(false);
  Begin();
  IdleWatch watch(h.machine().idle(), h.clock());
  const std::int32_t start = h.kit().callClock().StartTick;
  h.PressScan(Scan::F1);
  EXPECT_EQ(h.RunToHalt([&] { h.kit().poll().PollKey(); }), 0);
  // 80 seconds (the warning) and 200 (time used up), at 18.2 ticks a second.
  EXPECT_EQ(watch.Ends(), (std::vector<std::int32_t>{start + 1456, start + 3640}));
  EXPECT_TRUE(h.kit().state().ChatActive);
}

TEST_F(ChatTest, CarrierLossEndsTheCallFromInsideTheChat) {
  Begin();
  KeyScript keys(h);
  keys.SysopScan(Scan::F1).CallerKeys("hel").Then([&] { h.link().SetCarrier(false); }).Idle(5);
  EXPECT_EQ(Chat(keys), 0);
  EXPECT_TRUE(h.ReadDropFile().CarrierLost());
}

TEST_F(ChatTest, TheTimeLimitStillEndsTheCallFromInsideTheChat) {
  h.door.SetTimeLeft(200);
  Begin();
  KeyScript keys(h);
  keys.SysopScan(Scan::F1).SysopKeys("hi").Then([&] { h.clock().AdvanceSeconds(201); }).Idle(5);
  EXPECT_EQ(Chat(keys), 0);
  EXPECT_TRUE(h.kit().state().ChatActive);  // ended by the clock, not by a key
  EXPECT_LE(h.ReadDropFile().TimeLeft(), 0);
  EXPECT_FALSE(h.ReadDropFile().CarrierLost());
}

TEST_F(ChatTest, EndTextAloneWhenCalledWithTheChatClosed) {
  Begin();
  h.kit().state().ChatActive = false;
  h.kit().chat().SysopChat();
  EXPECT_EQ(h.link().TakeSent(), kEndByKey);
}

// ---- WrapWord, the chat's word wrap --------------------------------------------------------
// -----------------------------------------------------------------------------

// An 80-character line of x with blanks at the given 1-based positions.
std::string LineWithBlanks(std::size_t length, std::initializer_list<std::size_t> blanks) {
  std::string s;
  for (std::size_t i = 0; i < length; ++i) s += static_cast<char>('a' + i % 26);
  for (std::size_t p : blanks) s[p - 1] = ' ';
  return s;
}

struct WrapCase {
  const char* name;
  std::string line;
  bool wrapped;
  std::string result;
  std::size_t erasures;
};
// Cases print as their names.
void PrintTo(const WrapCase& c, std::ostream* os) {
  *os << c.name;
}

const WrapCase kWrapCases[] = {
    {"EmptyLine", "", false, "", 0},
    {"SeventyNineCharactersAreLeftAlone", LineWithBlanks(79, {10}), false, LineWithBlanks(79, {10}),
     0},
    {"LastBlankAtSeventyFiveCarriesFive", LineWithBlanks(80, {20, 75}), true,
     LineWithBlanks(80, {}).substr(75), 5},
    {"BlankAtSeventyNineCarriesOne", LineWithBlanks(80, {79}), true,
     LineWithBlanks(80, {}).substr(79), 1},
    {"BlankAtOneCarriesSeventyNine", LineWithBlanks(80, {1}), true,
     LineWithBlanks(80, {}).substr(1), 79},
    {"EndingInABlankStartsAFreshLine", LineWithBlanks(80, {30, 80}), false, "", 0},
    {"NoBlankStartsAFreshLine", LineWithBlanks(80, {}), false, "", 0},
    // Past 80 only the first 80 count: the tail is dropped with them.
    {"LongerLineUsesItsFirstEighty", LineWithBlanks(100, {50, 90}), true,
     LineWithBlanks(80, {}).substr(50), 30},
    {"LongerLineWithABlankAtEighty", LineWithBlanks(81, {80}), false, "", 0},
    {"FullShortStrWithBlanksOnlyPastEighty", LineWithBlanks(255, {100, 200}), false, "", 0},
};

class WrapWords : public ChatTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(WrapWords, CarryThePartialWordOver) {
  const WrapCase& c = GetParam();
  // What the chat has shown when it calls: all but the character just appended.
  const std::string shown =
      c.line.substr(0, std::min<std::size_t>(c.line.size(), 80) - (c.line.empty() ? 0 : 1));
  Begin();
  h.kit().output().WriteText(shown);
  h.link().TakeSent();
  ShortStr line = c.line;
  EXPECT_EQ(h.kit().chat().WrapWord(line), c.wrapped);
  EXPECT_EQ(line.str(), c.result);
  EXPECT_EQ(h.link().TakeSent(), Erasures(c.erasures));
  if (c.wrapped) {
    EXPECT_EQ(h.Row(kTop), shown.substr(0, shown.size() - c.erasures));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WrapWords, ::testing::ValuesIn(kWrapCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
