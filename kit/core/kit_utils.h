#pragma once
// The kit's utilities that need a service: the time and date as text (from the clock) and the
// file-existence test (through the DOS files).
#include "base/short_str.h"

class Clock;
class DosFiles;

ShortStr TimeText(Clock& clock);
ShortStr DateText(Clock& clock, int style);  // 1 long, 2 d/m/y, 3 m/d/y
// A regular file of exactly that name (wildcards: any file matching) exists.
bool FileExists(const DosFiles& dos, const ShortStr& name);
