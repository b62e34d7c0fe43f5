/*
 * Checks the number, case and field-width helpers at their limits with one table of calls and
 * expected texts, then spot-checks the name tables and the single-character capital.
 */
#include "base/str_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utils, EdgeCases) {
  // StrToInt results pass through IntToStr so that numbers and texts share one table; a refused
  // text therefore shows as "0".
  struct Case {
    const char* what;
    ShortStr got;
    std::string want;
  };
  // The widths of 60 are cut to 50, so one letter gets 49 blanks. In the 28-wide field, "655kb"
  // starts at position 28 - 5 + 1 = 24, after 23 blanks. A text longer than its field loses its
  // end even when right-justified, because its start position is clamped to 1. The empty texts at
  // width 50 need one blank more than the 49 of the constant. For StrToInt the limit depends on
  // the sign, so 2147483648 is refused while -2147483648 is accepted; the 20-digit number is
  // refused as soon as it passes the limit, before the 64-bit sum could overflow.
  const Case cases[] = {
      {"IntToStr min", IntToStr(-2147483647 - 1), "-2147483648"},
      {"IntToStr 0", IntToStr(0), "0"},
      {"IntToStr max", IntToStr(2147483647), "2147483647"},
      {"IntToStr -5", IntToStr(-5), "-5"},
      {"StrToInt leading blank", IntToStr(StrToInt(" 42")), "42"},
      {"StrToInt trailing blank", IntToStr(StrToInt("42 ")), "0"},
      {"StrToInt empty", IntToStr(StrToInt("")), "0"},
      {"StrToInt blanks", IntToStr(StrToInt("   ")), "0"},
      {"StrToInt -7", IntToStr(StrToInt("-7")), "-7"},
      {"StrToInt +7", IntToStr(StrToInt("+7")), "7"},
      {"StrToInt $1F", IntToStr(StrToInt("$1F")), "31"},
      {"StrToInt $1f", IntToStr(StrToInt("$1f")), "31"},
      {"StrToInt -$10", IntToStr(StrToInt("-$10")), "-16"},
      {"StrToInt $7FFFFFFF", IntToStr(StrToInt("$7FFFFFFF")), "2147483647"},
      {"StrToInt $80000000", IntToStr(StrToInt("$80000000")), "0"},
      {"StrToInt $", IntToStr(StrToInt("$")), "0"},
      {"StrToInt sign alone", IntToStr(StrToInt("-")), "0"},
      {"StrToInt max", IntToStr(StrToInt("2147483647")), "2147483647"},
      {"StrToInt max+1", IntToStr(StrToInt("2147483648")), "0"},
      {"StrToInt min", IntToStr(StrToInt("-2147483648")), "-2147483648"},
      {"StrToInt min-1", IntToStr(StrToInt("-2147483649")), "0"},
      {"StrToInt huge", IntToStr(StrToInt("99999999999999999999")), "0"},
      {"StrToInt 12a", IntToStr(StrToInt("12a")), "0"},
      {"StrToInt blank after sign", IntToStr(StrToInt("- 1")), "0"},
      {"StrToInt 007", IntToStr(StrToInt("007")), "7"},
      {"TwoDigits 7", TwoDigits(7), "07"},
      {"TwoDigits 0", TwoDigits(0), "00"},
      {"TwoDigits 123", TwoDigits(123), "123"},
      {"TwoDigits 65535", TwoDigits(65535), "65535"},
      {"UpperCase jorg", UpperCase("j\x94rg"), "J\x99RG"},
      {"UpperCase sharp s", UpperCase("\xE1"), "\xE1"},
      {"UpperCase eight letters", UpperCase("\x84\x81\x94\x86\x91\x82\xA4\x87"),
       "\x8E\x9A\x99\x8F\x92\x90\xA5\x80"},
      {"UpperCase others kept", UpperCase("\x83 z{@`~"), "\x83 Z{@`~"},
      {"LeftJustify short", LeftJustify("ABC", 5), "ABC  "},
      {"RightJustify short", RightJustify("ABC", 5), "  ABC"},
      {"LeftJustify long", LeftJustify("ABCDEFG", 5), "ABCDE"},
      {"RightJustify long", RightJustify("ABCDEFG", 5), "ABCDE"},
      {"LeftJustify 60", LeftJustify("A", 60), "A" + std::string(49, ' ')},
      {"RightJustify 60", RightJustify("A", 60), std::string(49, ' ') + "A"},
      {"LeftJustify 0", LeftJustify("ABC", 0), ""},
      {"RightJustify negative", RightJustify("ABC", -3), ""},
      {"LeftJustify empty 50", LeftJustify("", 50), std::string(50, ' ')},
      {"RightJustify empty 50", RightJustify("", 50), std::string(50, ' ')},
      {"RightJustify exact", RightJustify("ABCDE", 5), "ABCDE"},
      {"RightJustify 28", RightJustify("655kb", 28), std::string(23, ' ') + "655kb"},
  };
  // The label is printed on a mismatch, since all rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(WeekdayNames[0], "Sunday");
  // Index 12 is December because the month table has an empty entry at 0, while the weekdays start
  // at 0.
  EXPECT_EQ(MonthNames[12], "December");
  EXPECT_EQ(UpperChar('q'), 'Q');
}

}  // namespace
