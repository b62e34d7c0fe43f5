/*
 * Saves errno around ::close, whose result is ignored, then restores it.
 */
#include "platform/core/unique_fd.h"

#include <unistd.h>

#include <cerrno>

void UniqueFd::Close(int fd) noexcept {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}
