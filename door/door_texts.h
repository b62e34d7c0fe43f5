#pragma once
// The door's fixed texts: the selector's frames, prompts and key help, and the mail scan's
// messages and headings. Each is stored scrambled in the program (ScrambledText does it while
// compiling, so the wording stays readable here) and is turned back into plain text when shown.
// Each text has the length its place on the screen is laid out for; the static_asserts hold it.
//
// The menu's columns. The list draws a left entry from column 4 (placed there by ESC [row;4H)
// and a right entry right after the left one; DrawSelection redraws an entry's number from
// column 3 (left) or 42 (right) with a 10-character prefix. Colour codes ("@Xbf", four
// characters) show nothing, so only the other characters count:
//
//   left entry    column 4: LeftPrefix (one blank)           number at column 5
//   right entry   RightPrefix: CR, ESC [40C to column 41,
//                 three blanks                               number at column 44
//   redraw        column 3 or 42: PlainPrefix/HighPrefix
//                 (two characters)                           number at column 5 or 44
//
// The right entry finds its column from the line's start, so the numbers line up whether they
// have two digits or three. After the number both the list and the redraw show ": " (Separator,
// PlainSuffix, HighSuffix), so the highlight moves without redrawing the list. The highlighted
// form also puts a "»" in front of the number, which marks the choice for a caller without ANSI
// colour too.
#include <array>
#include <cstddef>

#include "platform/console/console.h"
#include "text/macro_unit.h"

namespace door_text {

namespace detail {
// A rule line: a colour code and a row of horizontal box characters across the screen.
constexpr std::size_t kRuleColourLength = 4;  // "@X08"
constexpr std::size_t kRuleLength = kRuleColourLength + LocalConsole::kColumns;
struct RuleChars {
  char text[kRuleLength + 1];
};
consteval RuleChars MakeRule() {
  RuleChars r{};
  const char colour[] = "@X08";
  for (std::size_t i = 0; i < kRuleColourLength; ++i) r.text[i] = colour[i];
  for (std::size_t i = kRuleColourLength; i < kRuleLength; ++i) r.text[i] = '\xC4';
  r.text[kRuleLength] = '\0';
  return r;
}
inline constexpr RuleChars kRulePlain = MakeRule();
}  // namespace detail

// ---- Selector ------------------------------------------------------------------------------
inline constexpr ScrambledText LeftPrefix = "@X07 @X0F";
inline constexpr ScrambledText Separator = "@X03: @X0B";
inline constexpr ScrambledText RightPrefix = "\r\x1B[40C   @X0F";
inline constexpr ScrambledText<detail::kRuleLength> Rule{detail::kRulePlain.text};
inline constexpr ScrambledText SelectionLabel = "@X0B   The conference you will be joining:";
inline constexpr ScrambledText KeyHelpFirst = "@X07   Move with arrow keys (@X0F";
inline constexpr ScrambledText KeyHelpSecond =
    "@X07 < >), or type its number; press Enter to join it.\r\n";
inline constexpr ScrambledText PromptClosing = "@X0B   Press Enter to join the one shown.";
inline constexpr ScrambledText PlainPrefix = "@X07  @X0F";
inline constexpr ScrambledText PlainSuffix = "@X03: @X0B";
inline constexpr ScrambledText HighPrefix = "@X0E\xAF @X1F";
inline constexpr ScrambledText HighSuffix = "@X0E:@X07 ";
inline constexpr ScrambledText NoConference = "@X0C  There is no conference for you to join.";
// In column 2 of the first or last list row shown, when the list goes on above or below it.
inline constexpr ScrambledText MoreAbove = "@X08 ^";
inline constexpr ScrambledText MoreBelow = "@X08 v";

static_assert(sizeof(LeftPrefix.bytes) == 9);
static_assert(sizeof(Separator.bytes) == 10);
static_assert(sizeof(RightPrefix.bytes) == 13);
static_assert(sizeof(Rule.bytes) == 84);
static_assert(sizeof(SelectionLabel.bytes) == 42);
static_assert(sizeof(KeyHelpFirst.bytes) == 33);
static_assert(sizeof(KeyHelpSecond.bytes) == 56);
static_assert(sizeof(PromptClosing.bytes) == 41);
static_assert(sizeof(PlainPrefix.bytes) == 10);
static_assert(sizeof(PlainSuffix.bytes) == 10);
static_assert(sizeof(HighPrefix.bytes) == 10);
static_assert(sizeof(HighSuffix.bytes) == 10);

// The byte between the two key-help parts: the two-headed arrow of code page 437.
inline constexpr char kTwoHeadedArrow = '\x1D';

// ---- Mail scan -----------------------------------------------------------------------------
inline constexpr ScrambledText OpenBefore = "@X0E\xAF ";
inline constexpr ScrambledText OpenAfter = "@X07 ....";
inline constexpr ScrambledText NoMessageBase = "@X0C   This conference has no message base.";
inline constexpr ScrambledText SummaryFirst = "@X0B  Messages in this base: from ";
inline constexpr ScrambledText SummaryMiddle = "@X0B up to ";
inline constexpr ScrambledText SummaryEnd = " inclusive";
inline constexpr ScrambledText SummaryOther = "@X0B  Last message to you, read : ";
inline constexpr ScrambledText ResultStart = "@X0B  Mail for you: ";
inline constexpr ScrambledText ResultNone = "@X0Cnone waiting.";
inline constexpr ScrambledText ResultFound = "@X0Asee the list below.";
// Over the listing rows' columns: number 2-7, colon 9, sender 11-41, colon 43, kind 45-50,
// colon 52, subject from 54.
inline constexpr ScrambledText Headings =
    "@X0E Number @X06:@X0E From                            @X06:@X0E Kind   @X06:@X0E "
    "Message title";
inline constexpr ScrambledText KindEall = "EALL";
inline constexpr ScrambledText KindAll = "ALL";
inline constexpr ScrambledText ListClosing =
    "@X0B  End of the list. Read your mail from the BBS menu.";

static_assert(sizeof(OpenBefore.bytes) == 6);
static_assert(sizeof(OpenAfter.bytes) == 9);
static_assert(sizeof(NoMessageBase.bytes) == 43);
static_assert(sizeof(SummaryFirst.bytes) == 34);
static_assert(sizeof(SummaryMiddle.bytes) == 11);
static_assert(sizeof(SummaryEnd.bytes) == 10);
static_assert(sizeof(SummaryOther.bytes) == 34);
static_assert(sizeof(ResultStart.bytes) == 20);
static_assert(sizeof(ResultNone.bytes) == 17);
static_assert(sizeof(ResultFound.bytes) == 23);
static_assert(sizeof(Headings.bytes) == 94);
static_assert(sizeof(KindEall.bytes) == 4);
static_assert(sizeof(KindAll.bytes) == 3);
static_assert(sizeof(ListClosing.bytes) == 56);

// The plain text of a stored one.
template <std::size_t N>
ShortStr Plain(const ScrambledText<N>& t) {
  return MacroUnit::Descramble(t.stored());
}

}  // namespace door_text
