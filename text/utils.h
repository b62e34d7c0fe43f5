#pragma once
// String, number and date utilities shared by the kit, the macro unit and the door: number to
// text and back, two-digit numbers, the time and date as text, upper-casing (with the eight code
// page 437 letters that have capitals), fixed-width fields, and the file-existence test.
// Pure functions of their arguments and the clock.
#include <array>
#include <cstdint>

#include "platform/short_str.h"

class Clock;
class DosFiles;

extern const std::array<ShortStr, 7> WeekdayNames;  // 0 = Sunday
extern const std::array<ShortStr, 13> MonthNames;   // 1 = January; [0] unused

ShortStr IntToStr(std::int32_t value);
// Leading blanks skipped, optional sign, decimal digits or "$" and hexadecimal digits, to the end
// of the text; 0 for anything else and for values outside the 32-bit range.
std::int32_t StrToInt(const ShortStr& text);
ShortStr TwoDigits(std::uint16_t value);
ShortStr TimeText(Clock& clock);
ShortStr DateText(Clock& clock, int style);  // 1 long, 2 d/m/y, 3 m/d/y
ShortStr UpperCase(const ShortStr& text);
std::uint8_t UpperChar(std::uint8_t c);
ShortStr LeftJustify(const ShortStr& text, std::int8_t width);
ShortStr RightJustify(const ShortStr& text, std::int8_t width);
// A regular file of exactly that name (wildcards: any file matching) exists.
bool FileExists(const DosFiles& dos, const ShortStr& name);
