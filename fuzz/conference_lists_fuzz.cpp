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
  const ConferenceLists& lists = door.lists();
  if (lists.ConfCount < 0 || lists.ConfCount > ConferenceLists::kMaxConferences) std::abort();
  for (int k = 1; k <= lists.ConfCount; ++k) {
    if (lists.ConfNumbers[k] == 0) std::abort();
    if (lists.ConfNames[k].size() > ConferenceLists::kNameWidth) std::abort();
    if (lists.ConfPaths[k].size() > ConferenceLists::kPathWidth) std::abort();
  }
  return 0;
}
