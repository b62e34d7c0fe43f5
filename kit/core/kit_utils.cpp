/*
 * Builds time and date texts from a single clock reading each, so the parts of one text belong to
 * the same moment, and tests for files through a DOS search.
 */
#include "kit/core/kit_utils.h"

#include <cstdint>

#include "base/str_utils.h"
#include "platform/bios/clock.h"
#include "platform/dos/dos_files.h"

ShortStr TimeText(Clock& clock) {
  const DateTime now = clock.Now();
  // The hour is left unpadded: five past nine and seven seconds gives 9:05:07.
  return IntToStr(now.hour) + ":" + TwoDigits(static_cast<std::uint16_t>(now.minute)) + ":" +
         TwoDigits(static_cast<std::uint16_t>(now.second));
}

ShortStr DateText(Clock& clock, int style) {
  const DateTime now = clock.Now();
  switch (style) {
    case 1: {
      // A weekday or month outside its table becomes an empty name, and the spaces around it
      // remain.
      const ShortStr weekday =
          now.weekday >= 0 && now.weekday < 7 ? WeekdayNames[now.weekday] : ShortStr();
      const ShortStr month = now.month >= 1 && now.month <= 12 ? MonthNames[now.month] : ShortStr();
      return weekday + " " + IntToStr(now.day) + " " + month + " " + IntToStr(now.year);
    }
    case 2:
      return IntToStr(now.day) + "/" + IntToStr(now.month) + "/" + IntToStr(now.year);
    case 3:
      return IntToStr(now.month) + "/" + IntToStr(now.day) + "/" + IntToStr(now.year);
    default:
      // No caller asks for another style; it gives an empty text.
      return {};
  }
}

bool FileExists(const DosFiles& dos, const ShortStr& name) {
  return !name.empty() && dos.FindFirst(name);
}
