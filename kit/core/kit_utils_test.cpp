/*
 * Checks the time and date texts against fixed clocks, and the existence test against a real
 * temporary directory. At and On each make a fresh clock, so the cases share no state and can
 * stand in any order.
 */
#include "kit/core/kit_utils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/bios/clock.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/process.h"
#include "platform/testing/test_dir.h"

namespace {

ShortStr At(int h, int m, int s, std::function<ShortStr(Clock&)> fn) {
  TestClock clock({1994, 3, 8, 0, h, m, s});
  return fn(clock);
}
ShortStr On(int y, int mo, int d, int style) {
  // The fourth value is 0 for each date, yet the long style must show Saturday, Tuesday and
  // Sunday, so the weekday has to follow from the date.
  TestClock clock({y, mo, d, 0, 12, 0, 0});
  return DateText(clock, style);
}

TEST(KitUtils, TimeAndDateTexts) {
  struct Case {
    const char* what;
    ShortStr got;
    std::string want;
  };
  const Case cases[] = {
      {"TimeText 23:59:59", At(23, 59, 59, TimeText), "23:59:59"},
      {"TimeText 0:00:05", At(0, 0, 5, TimeText), "0:00:05"},
      {"TimeText 9:05:07", At(9, 5, 7, TimeText), "9:05:07"},
      {"DateText 2", On(1994, 12, 31, 2), "31/12/1994"},
      {"DateText 1", On(1994, 12, 31, 1), "Saturday 31 December 1994"},
      {"DateText 3", On(1994, 1, 1, 3), "1/1/1994"},
      {"DateText 1 march", On(1994, 3, 8, 1), "Tuesday 8 March 1994"},
      {"DateText 1 january", On(1995, 1, 1, 1), "Sunday 1 January 1995"},
      {"DateText other style", On(1994, 3, 8, 4), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(KitUtils, FileExists) {
  TestDir dir;
  dir.WriteFile("BBS/CONFIG.1", "x");
  // The environment entry makes drive C the test directory, so C:\BBS\CONFIG.1 reaches the file
  // written above in either letter case. C:\BBS exists too but is a directory, which must not
  // count.
  Process process({"joindoor"}, {"JOINDOOR_DRIVE_C=" + dir.Path()});
  DosFiles dos(process);
  struct Case {
    const char* name;
    bool exists;
  };
  const Case cases[] = {
      {"C:\\BBS\\CONFIG.1", true},
      {"c:\\bbs\\config.1", true},
      {"C:\\BBS", false},
      {"C:\\BBS\\CONFIG", false},
      {"C:\\BBS\\*.1", true},
      {"C:\\BBS\\*.PCB", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(dos, c.name), c.exists) << c.name;
}

}  // namespace
