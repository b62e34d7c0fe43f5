#pragma once
// Confinement: what the door may still do once its start-up is over. A door reads bytes from
// strangers (telnet options, keys, escape sequences); should a fault in handling them ever let
// code run, that code gets only what the door itself needs for the call:
//
//   - no new privileges: nothing the door starts gains rights from a set-user-ID program;
//   - files (Landlock): only the places, the board's own and those its records name, the
//     system's program and library directories (read and run, for the command interpreter of
//     a batch file) and a few single files; anything else is refused as "access denied";
//   - system calls (seccomp): an allow list of what the door and the ordinary programs a batch
//     file runs use; anything else fails with EPERM. New sockets are for the local screen's
//     viewers and the system logger only (AF_UNIX); the caller's lines are open already.
//
// The rules are gathered while the door starts (the places) and applied once, before the first
// byte from the caller is read; what the door starts afterwards inherits them. A kernel that
// offers less (no Landlock, an older Landlock) gets what it offers, and one line on standard
// error says what could not be set. JOINDOOR_CONFINE=off leaves the door unconfined.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/short_str.h"

class Trace;

// What the door may do in a place (a directory and all beneath it, or a single file).
enum class PlaceUse : std::uint8_t {
  ReadWrite,    // read, write, create, remove and rename files and directories
  ReadExecute,  // read files and directories and run programs (the system's directories)
  ReadOnly,     // read only
  RemoveEntry,  // remove an entry the door made there at start-up (a pty line's symlink)
  RemoveDir,    // lock the directory and remove a directory the door made in it (a board's view
                // directory, which goes with the board's last door)
};

struct ConfinePlace {
  std::string path;  // a host path; a symbolic link stands for what it leads to
  PlaceUse use = PlaceUse::ReadWrite;
};

struct ConfineRules {
  std::vector<ConfinePlace> places;
  // The highest Landlock ABI to use: the kernel's when unset. A test sets it to see what a
  // kernel with less (0: none) makes of the same rules.
  std::optional<int> landlockAbiLimit;
};

// What ConfineThisProcess could set.
struct ConfineOutcome {
  bool noNewPrivs = false;
  int landlockAbi = 0;  // the Landlock ABI the rules were made for; 0 when none was set
  bool seccomp = false;
  // The parts that could not be set, in words ("file access rules (Landlock): ..."); empty
  // when everything was.
  std::vector<std::string> notSet;
  // The line for standard error that names what could not be set and JOINDOOR_CONFINE=off;
  // empty when everything was.
  std::string NotSetLine() const;
};

// Applies the rules to the calling process and everything it starts from now on: no new
// privileges first, then the Landlock rules, then the seccomp filter. Places that do not exist
// are passed over (they stay missing). Cannot be undone.
ConfineOutcome ConfineThisProcess(const ConfineRules& rules);

// The Landlock ABI version this kernel offers; 0 when it has none (or it is switched off).
int KernelLandlockAbi();

// The places a door needs on every board: the system's program and library directories, the
// time zone, the dynamic linker's cache, /dev/null, and /dev/tty when the sysop's terminal is
// the local screen. Only those that exist.
std::vector<ConfinePlace> SystemPlaces(bool ttyConsole);

// The confinement of this program: places gathered while it starts, applied once.
class Confinement {
 public:
  enum class Mode : std::uint8_t { Off, On };
  // Turns a DOS path of a record into the host path of what it names, or nothing when it
  // names nothing that exists.
  using Resolver = std::function<std::optional<std::string>(const ShortStr&)>;

  Confinement(Mode mode, Resolver resolve);

  // A place on the host; nothing once the rules are applied.
  void Allow(std::string hostPath, PlaceUse use = PlaceUse::ReadWrite);
  // A place a record or list names, as a DOS path; a path that names nothing is passed over.
  void AllowBoardPlace(const ShortStr& dosPath);
  // Applies the rules, once; later calls do nothing. Says on standard error what the kernel
  // could not set. After it, Pending() is false, and what WhenApplied set runs.
  void Apply();
  // What to run once Apply has set the rules (the machine takes the hold off its lines there);
  // one at a time, the last one set.
  void WhenApplied(std::function<void()> then) { when_applied_ = std::move(then); }

  // Rules to apply and not yet applied: the caller's lines hold their input until then.
  bool Pending() const { return mode_ == Mode::On && !applied_; }
  bool Applied() const { return applied_; }
  const ConfineRules& Rules() const { return rules_; }
  const ConfineOutcome& Outcome() const { return outcome_; }
  void SetTrace(Trace* trace) { trace_ = trace; }

 private:
  Mode mode_;
  Resolver resolve_;
  ConfineRules rules_;
  ConfineOutcome outcome_;
  bool applied_ = false;
  Trace* trace_ = nullptr;
  std::function<void()> when_applied_;
};
