#include <unistd.h>

#include "platform/front_end.h"

// The terminal drawing comes in its own change; until then a terminal cannot be driven, and the
// tty mode says so (auto falls back to the headless console).
FrontEndResult MakeTtyFrontEnd(LocalConsole&, int ttyFd) {
  ::close(ttyFd);
  return {nullptr, "the terminal front-end is not available in this build"};
}
