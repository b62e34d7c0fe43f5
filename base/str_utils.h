#pragma once
// String and number utilities shared by the kit, the macro unit and the door: number to text and
// back, two-digit numbers, the names of weekdays and months, upper-casing (with the eight code
// page 437 letters that have capitals) and fixed-width fields. Pure functions of their arguments;
// the time and date texts and the file test, which need a service, are the kit's
// (kit/core/kit_utils.h).
#include <array>
#include <cstdint>

#include "base/short_str.h"

extern const std::array<ShortStr, 7> WeekdayNames;  // 0 = Sunday
extern const std::array<ShortStr, 13> MonthNames;   // 1 = January; [0] unused

ShortStr IntToStr(std::int32_t value);
// Leading blanks skipped, optional sign, decimal digits or "$" and hexadecimal digits, to the end
// of the text; 0 for anything else and for values outside the 32-bit range.
std::int32_t StrToInt(const ShortStr& text);
ShortStr TwoDigits(std::uint16_t value);
ShortStr UpperCase(const ShortStr& text);
std::uint8_t UpperChar(std::uint8_t c);
ShortStr LeftJustify(const ShortStr& text, std::int8_t width);
ShortStr RightJustify(const ShortStr& text, std::int8_t width);
