/*
 * Wraps one non-blocking inotify descriptor: Watch adds directories to it, and Drain empties it
 * and tells only whether events were queued.
 */
#include "platform/host/dir_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

DirWatch::DirWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

Status DirWatch::Watch(const std::string& dir) {
  if (!fd_) return Error{"no directory watch from the system"};
  if (::inotify_add_watch(fd_.Get(), dir.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR |
                              IN_DELETE_SELF | IN_MOVE_SELF) < 0)
    return Error{"cannot watch " + dir + ": " + std::strerror(errno)};
  return Ok();
}

bool DirWatch::Drain() {
  if (!fd_) return false;
  alignas(inotify_event) char buf[4096];
  bool any = false;
  // Reads until the queue is empty (EAGAIN), since events left behind would keep the descriptor
  // readable and wake the caller again.
  for (;;) {
    const ssize_t n = ::read(fd_.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
  }
  return any;
}
