// The conference list and the conference path file as the door reads them, from any bytes:
// the input is cut at its first NUL byte into the list file and the path file. No crash, no
// sanitizer report; the tables hold what their sizes allow.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Door& d = fuzz::TheDoor();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  d.h.dir().WriteFile("BBS/ABC.nfo", input.substr(0, cut));
  d.h.dir().WriteFile("BBS/CONFCFG.1", cut == std::string::npos ? "" : input.substr(cut + 1));
  ::Door& door = *d.door;
  bool halted = true;
  fuzz::RunOne(d, [&] {
    door.ReadRecords();
    door.ReadConferenceList();
    door.ReadConferencePaths();
    halted = false;
  });
  if (halted) std::abort();  // the files exist and are readable: nothing may end the program
  if (door.ConfCount < 0 || door.ConfCount > ::Door::kMaxConferences) std::abort();
  for (int k = 1; k <= door.ConfCount; ++k) {
    if (door.ConfNumbers[k] == 0) std::abort();
    if (door.ConfNames[k].size() > ::Door::kNameWidth) std::abort();
    if (door.ConfPaths[k].size() > ::Door::kPathWidth) std::abort();
  }
  return 0;
}
