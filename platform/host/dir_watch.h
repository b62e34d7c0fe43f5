#pragma once
// DirWatch: one descriptor that becomes readable when something is made, removed or renamed in
// any of the directories watched, so that a program that lists them looks again only then (it
// need not look at a fixed rate). A directory that goes is no longer watched; watching it again
// once it is back is the caller's.
#include <string>

#include "base/result.h"
#include "platform/core/unique_fd.h"

class DirWatch {
 public:
  DirWatch();

  // -1 when the system gave none.
  int Fd() const { return fd_.Get(); }
  // Watches `dir` (again, when it is watched already: nothing changes); fails when it cannot be
  // watched (it is not there).
  Status Watch(const std::string& dir);
  // Takes what has happened since the last call (never waits): whether anything did.
  bool Drain();

 private:
  UniqueFd fd_;
};
