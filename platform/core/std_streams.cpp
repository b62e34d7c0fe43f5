/*
 * Anything but 1 from isatty, errors included, means no terminal.
 */
#include "platform/core/std_streams.h"

#include <unistd.h>

bool StandardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}
