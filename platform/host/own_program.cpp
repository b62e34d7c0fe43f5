/*
 * Finds the executable's path by reading the Linux link /proc/self/exe.
 */
#include "platform/host/own_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

Result<std::string> OwnProgramPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Error{std::string("/proc/self/exe: ") + std::strerror(errno)};
  if (n == 0) return Error{"/proc/self/exe names no file"};
  // readlink writes no terminating zero, so the length comes from n.
  return std::string(buf, static_cast<std::size_t>(n));
}
