#include "platform/console/front_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

TEST(FrontEnd, NoneIsHeadless) {
  LocalConsole console(25);
  FrontEndResult r = OpenFrontEnd(ConsoleMode::None, console, {});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)->Headless());
  EXPECT_EQ((*r)->InputFd(), -1);
  EXPECT_EQ(TerminalRows(ConsoleMode::None, {}), 0);
}

// Runs `body` in a child process and returns what it reported. With `rows` > 0 the child has a
// pseudo-terminal of that many rows as its controlling terminal (its standard input and output
// too, as for a caller on stdio); otherwise it has no terminal at all. `typed` is what the
// terminal's keyboard sends once the child has reported "ready" on its channel.
struct ChildResult {
  std::string report;
  int status = -1;
};

ChildResult InChild(int rows, const std::string& typed,
                    const std::function<std::string(int channel)>& body) {
  int p[2];
  if (::pipe(p) != 0) return {};
  int master = -1;
  pid_t pid;
  if (rows > 0) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = 80;
    pid = ::forkpty(&master, nullptr, nullptr, &ws);
  } else {
    pid = ::fork();
  }
  if (pid == 0) {
    ::close(p[0]);
    if (rows <= 0) ::setsid();  // no controlling terminal
    std::string out = body(p[1]);
    ssize_t n = ::write(p[1], out.data(), out.size());
    (void)n;
    ::_exit(0);
  }
  ::close(p[1]);
  ChildResult result;
  bool typedSent = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd fds[2] = {{p[0], POLLIN, 0}, {master, POLLIN, 0}};
    if (::poll(fds, master >= 0 ? 2 : 1, 100) < 0) break;
    char buf[4096];
    if (master >= 0 && (fds[1].revents & POLLIN)) {
      if (::read(master, buf, sizeof buf) <= 0) master = -1;  // what the child draws
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      result.report.append(buf, static_cast<std::size_t>(n));
    }
    if (!typedSent && result.report.find("ready\n") != std::string::npos && master >= 0) {
      ssize_t n = ::write(master, typed.data(), typed.size());
      (void)n;
      typedSent = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::waitpid(pid, &result.status, 0);
  ::close(p[0]);
  if (master >= 0) ::close(master);
  return result;
}

std::string Describe(const FrontEndResult& r) {
  if (!r.ok()) return "error:" + r.error().message;
  return (*r)->Headless() ? "headless" : "tty";
}

TEST(FrontEnd, WithoutATerminalAutoIsHeadlessAndTtyIsAnError) {
  ChildResult r = InChild(0, "", [](int) {
    ::setenv("TERM", "xterm", 1);
    LocalConsole console(25);
    std::string s = std::to_string(TerminalRows(ConsoleMode::Auto, {})) + " ";
    s += Describe(OpenFrontEnd(ConsoleMode::Auto, console, {})) + " ";
    s += Describe(OpenFrontEnd(ConsoleMode::Tty, console, {}));
    return s;
  });
  EXPECT_EQ(r.report.substr(0, 12), "0 headless e");
  EXPECT_NE(r.report.find("error:cannot open /dev/tty"), std::string::npos) << r.report;
}

TEST(FrontEnd, TheCallersOwnTerminalIsNotTaken) {
  ChildResult r = InChild(40, "", [](int) {
    ::setenv("TERM", "xterm", 1);
    LocalConsole console(25);
    std::vector<int> caller = {0, 1};  // a caller on standard input and output
    std::string s = std::to_string(TerminalRows(ConsoleMode::Auto, caller)) + " ";
    s += Describe(OpenFrontEnd(ConsoleMode::Auto, console, caller)) + " ";
    s += Describe(OpenFrontEnd(ConsoleMode::Tty, console, caller));
    return s;
  });
  EXPECT_EQ(r.report, "0 headless error:/dev/tty is the caller's line");
}

TEST(FrontEnd, RowsAreTheTerminalsAndNeverFewerThan25) {
  for (auto [rows, want] : {std::pair{40, "40"}, {25, "25"}, {10, "25"}, {60, "60"}}) {
    ChildResult r = InChild(rows, "", [](int) {
      ::setenv("TERM", "xterm", 1);
      return std::to_string(TerminalRows(ConsoleMode::Tty, {}));
    });
    EXPECT_EQ(r.report, want) << rows;
  }
}

TEST(FrontEnd, AnUnknownOrDumbTerminalType) {
  ChildResult r = InChild(30, "", [](int) {
    LocalConsole console(25);
    ::setenv("TERM", "dumb", 1);
    std::string s = Describe(OpenFrontEnd(ConsoleMode::Auto, console, {})) + " ";
    s += Describe(OpenFrontEnd(ConsoleMode::Tty, console, {})) + "|";
    ::setenv("TERM", "no-such-terminal-type", 1);
    s += Describe(OpenFrontEnd(ConsoleMode::Auto, console, {})) + " ";
    s += Describe(OpenFrontEnd(ConsoleMode::Tty, console, {}));
    return s;
  });
  EXPECT_EQ(r.report,
            "headless error:TERM names no terminal that can show the local screen|headless "
            "error:the terminal type \"no-such-terminal-type\" is not known to terminfo");
}

// The keyboard of a real terminal: what it sends becomes PC keys in the console's buffer.
TEST(FrontEnd, TerminalKeysBecomePcKeys) {
  const std::string typed =
      "\033[1;2P"  // Shift-F1 (xterm)
      "\033x"      // Alt-X
      "\033[5~"    // PgUp
      "\033OA"     // Up, application mode
      "\033[1;7A"  // Ctrl-Alt-Up: no PC key, dropped whole
      "q"
      "\x7f"  // Backspace as most terminals send it
      "\r"
      "\xc3\xa9"  // é in UTF-8
      "\033";     // Esc on its own
  ChildResult r = InChild(25, typed, [](int channel) {
    ::setenv("TERM", "xterm", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    LocalConsole console(25);
    FrontEndResult fe = OpenFrontEnd(ConsoleMode::Tty, console, {});
    if (!fe.ok()) return Describe(fe);
    ssize_t n = ::write(channel, "ready\n", 6);
    (void)n;
    std::string keys;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd q{(*fe)->InputFd(), POLLIN, 0};
      ::poll(&q, 1, 50);
      (*fe)->PumpInput();
      while (console.Keys().Pending()) keys += std::to_string(console.Keys().ReadKey()) + " ";
      if (keys.find(" 27 ") != std::string::npos || keys.rfind("27 ", 0) == 0) break;
    }
    (*fe)->Finish();
    return keys;
  });
  EXPECT_EQ(r.report, "ready\n0 84 0 45 0 73 0 72 113 8 13 130 27 ");
}

}  // namespace
