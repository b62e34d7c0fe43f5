/*
 * Asks Linux's /proc for the running executable.
 */
#include "platform/host/own_program.h"

#include <unistd.h>

std::string OwnProgramPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  // readlink adds no terminator, so n sets the length.
  return std::string(buf, static_cast<std::size_t>(n));
}
