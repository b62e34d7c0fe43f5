/*
 * Picks the front-end for the local screen: one that draws on a terminal, or a headless one that
 * does nothing. OpenFrontEnd and TerminalRows both get their terminal from OpenSysopTerminal, so
 * they share its reasons for having none. Whoever receives the descriptor owns it: TerminalRows
 * closes it again, OpenFrontEnd passes it on to MakeTtyFrontEnd. Auto mode answers a failure with
 * the headless front-end; a mode that insists on the terminal gets a null front-end and the error
 * text.
 */
#include "platform/front_end.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPcRows = 25;
constexpr int kMaxRows = 255;

class HeadlessFrontEnd final : public FrontEnd {
 public:
  bool Headless() const override { return true; }
  void Refresh() override {}
  void PumpInput() override {}
  // -1 stands for no descriptor; Idle::AddSource passes over a negative one.
  int InputFd() const override { return -1; }
  void Suspend() override {}
  void Resume() override {}
  void Finish() override {}
};

struct SysopTerminal {
  int fd = -1;
  std::string error;
};

// Opens the controlling terminal for drawing, unless it cannot be had or it is the very terminal
// a caller is on (a BBS that passes the caller on standard input and output from a terminal):
// drawing there would mix the local screen into the caller's stream.
SysopTerminal OpenSysopTerminal(const std::vector<int>& callerFds) {
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0)
    return {-1, "TERM names no terminal that can show the local screen"};
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {-1, std::string("cannot open /dev/tty: ") + std::strerror(errno)};
  struct stat tty {};
  if (::fstat(fd, &tty) != 0) {
    // Saved first, since close may overwrite errno before strerror gets it.
    int err = errno;
    ::close(fd);
    return {-1, std::string("cannot examine /dev/tty: ") + std::strerror(err)};
  }
  for (int caller : callerFds) {
    struct stat st {};
    if (caller < 0 || !::isatty(caller) || ::fstat(caller, &st) != 0) continue;
    if (S_ISCHR(st.st_mode) && st.st_rdev == tty.st_rdev) {
      ::close(fd);
      return {-1, "/dev/tty is the caller's line"};
    }
  }
  return {fd, ""};
}

}  // namespace

std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd() {
  return std::make_unique<HeadlessFrontEnd>();
}

int TerminalRows(ConsoleMode mode, const std::vector<int>& callerFds) {
  if (mode == ConsoleMode::None) return 0;
  SysopTerminal t = OpenSysopTerminal(callerFds);
  if (t.fd < 0) return 0;
  struct winsize ws {};
  int rows = kPcRows;
  // A terminal that does not know its size reports 0 rows; the 25 set above then stands.
  if (::ioctl(t.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) rows = ws.ws_row;
  ::close(t.fd);
  // A 24-row window counts as 25, a 300-row one as 255, so a result of 0 can only mean no
  // terminal.
  return std::clamp(rows, kPcRows, kMaxRows);
}

FrontEndResult OpenFrontEnd(ConsoleMode mode, LocalConsole& console,
                            const std::vector<int>& callerFds) {
  if (mode == ConsoleMode::None) return {MakeHeadlessFrontEnd(), ""};
  SysopTerminal t = OpenSysopTerminal(callerFds);
  if (t.fd < 0) {
    if (mode == ConsoleMode::Auto) return {MakeHeadlessFrontEnd(), ""};
    return {nullptr, t.error};
  }
  FrontEndResult tty = MakeTtyFrontEnd(console, t.fd);
  // MakeTtyFrontEnd has closed the descriptor when it fails, so nothing is left to close here.
  if (!tty.frontEnd && mode == ConsoleMode::Auto) return {MakeHeadlessFrontEnd(), ""};
  return tty;
}
