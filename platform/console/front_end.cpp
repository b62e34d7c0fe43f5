#include "platform/console/front_end.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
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
  int InputFd() const override { return -1; }
  void Suspend() override {}
  void Resume() override {}
  void Finish() override {}
};

// Opens the controlling terminal for drawing, unless it cannot be had or it is the very terminal
// a caller is on (a BBS that passes the caller on standard input and output from a terminal):
// drawing there would mix the local screen into the caller's stream.
Result<UniqueFd> OpenSysopTerminal(const std::vector<int>& callerFds) {
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0)
    return Error{"TERM names no terminal that can show the local screen"};
  UniqueFd fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Error{std::string("cannot open /dev/tty: ") + std::strerror(errno)};
  // /dev/tty is a device of its own that stands for the controlling terminal, so its status
  // says nothing about which terminal that is. A caller's descriptor is that terminal exactly
  // when it is the controlling terminal of our session, which tcgetsid tells (for the master of
  // a pseudo-terminal it names the session on the other end, never ours).
  pid_t session = ::getsid(0);
  for (int caller : callerFds) {
    if (caller < 0 || !::isatty(caller)) continue;
    if (::tcgetsid(caller) == session) return Error{"/dev/tty is the caller's line"};
  }
  return fd;
}

}  // namespace

std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd() {
  return std::make_unique<HeadlessFrontEnd>();
}

int TerminalRows(ConsoleMode mode, const std::vector<int>& callerFds) {
  if (mode == ConsoleMode::None) return 0;
  Result<UniqueFd> t = OpenSysopTerminal(callerFds);
  if (!t) return 0;
  struct winsize ws {};
  int rows = kPcRows;
  if (::ioctl(t->Get(), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) rows = ws.ws_row;
  return std::clamp(rows, kPcRows, kMaxRows);
}

FrontEndResult OpenFrontEnd(ConsoleMode mode, LocalConsole& console,
                            const std::vector<int>& callerFds) {
  if (mode == ConsoleMode::None) return MakeHeadlessFrontEnd();
  Result<UniqueFd> t = OpenSysopTerminal(callerFds);
  if (!t) {
    if (mode == ConsoleMode::Auto) return MakeHeadlessFrontEnd();
    return t.error();
  }
  FrontEndResult tty = MakeTtyFrontEnd(console, std::move(*t));
  if (!tty && mode == ConsoleMode::Auto) return MakeHeadlessFrontEnd();
  return tty;
}
