#include "platform/line/open_line.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/core/sigpipe.h"
#include "platform/core/unique_fd.h"
#include "platform/line/charset_probe_line.h"
#include "platform/line/host_line.h"
#include "platform/line/utf8_line.h"

namespace {

// How long a connect: waits for the other side to answer.
constexpr int kConnectTimeoutMs = 15000;

std::string Where(const LineSpec& wiring) {
  std::string host =
      wiring.host.find(':') != std::string::npos ? "[" + wiring.host + "]" : wiring.host;
  return host + ":" + std::to_string(wiring.port);
}

std::string SystemError(int err) {
  return std::strerror(err);
}

void TuneSocket(int fd) {
  // The line batches its output itself; Nagle's delay would only hold back the caller's echo.
  // Keep-alive lets a caller whose network went away without a word count as hung up, in time.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
}

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

std::unique_ptr<Line> Make(HostLine::Setup setup) {
  return std::make_unique<HostLine>(std::move(setup));
}

OpenedLine OpenStdio(const LineSpec& wiring) {
  for (int fd : {0, 1})
    if (fcntl(fd, F_GETFL) < 0) return Error{"stdio: standard input or output is not open"};
  HostLine::Setup s;
  s.inFd = 0;
  s.outFd = 1;
  s.telnet = wiring.options.telnet;
  if (IsSocket(0)) {
    s.kind = HostLine::Kind::Socket;
    TuneSocket(0);
  } else {
    s.kind = HostLine::Kind::Stream;
    s.rawTerminal = isatty(0) != 0;
  }
  return Make(std::move(s));
}

OpenedLine OpenFd(const LineSpec& wiring) {
  if (fcntl(wiring.fd, F_GETFL) < 0)
    return Error{"fd:" + std::to_string(wiring.fd) + ": descriptor " + std::to_string(wiring.fd) +
                 " is not open"};
  HostLine::Setup s;
  s.inFd = s.outFd = wiring.fd;
  s.telnet = wiring.options.telnet;
  if (IsSocket(wiring.fd)) {
    s.kind = HostLine::Kind::Socket;
    TuneSocket(wiring.fd);
  } else if (isatty(wiring.fd)) {
    s.kind = HostLine::Kind::Tty;
  } else {
    s.kind = HostLine::Kind::Stream;
  }
  return Make(std::move(s));
}

Result<addrinfo*> Resolve(const LineSpec& wiring, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(wiring.port);
  int rc = getaddrinfo(wiring.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return Error{"cannot find host \"" + wiring.host + "\": " + gai_strerror(rc)};
  return found;
}

// Connects without blocking for longer than the time-out. Returns the descriptor, or none with
// errno set.
UniqueFd ConnectOne(const addrinfo& a) {
  UniqueFd fd(socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
  if (!fd) return fd;
  if (connect(fd.Get(), a.ai_addr, a.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) return UniqueFd();  // closing keeps errno
  pollfd p{fd.Get(), POLLOUT, 0};
  int rc;
  do {
    rc = poll(&p, 1, kConnectTimeoutMs);
  } while (rc < 0 && errno == EINTR);
  int err = ETIMEDOUT;
  if (rc > 0) {
    socklen_t len = sizeof err;
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  }
  if (err != 0) {
    fd.Reset();
    errno = err;
  }
  return fd;
}

// A connected socket of our own as the caller's line, which owns it from here on.
std::unique_ptr<Line> SocketLine(UniqueFd fd, const LineSpec& wiring) {
  TuneSocket(fd.Get());
  HostLine::Setup s;
  s.kind = HostLine::Kind::Socket;
  s.inFd = s.outFd = fd.Release();
  s.ownFds = true;
  s.telnet = wiring.options.telnet;
  return Make(std::move(s));
}

OpenedLine OpenConnect(const LineSpec& wiring) {
  Result<addrinfo*> resolved = Resolve(wiring, false);
  if (!resolved) return Error{"connect:" + Where(wiring) + ": " + resolved.error().message};
  addrinfo* found = *resolved;
  UniqueFd fd;
  int err = 0;
  for (addrinfo* a = found; a && !fd; a = a->ai_next) {
    fd = ConnectOne(*a);
    if (!fd) err = errno;
  }
  freeaddrinfo(found);
  if (!fd) return Error{"connect:" + Where(wiring) + ": cannot connect: " + SystemError(err)};
  return SocketLine(std::move(fd), wiring);
}

// Blocks until `server` has a connection to accept (false) or `stopFd` is readable (true). A
// poll cut short by a signal looks again.
bool StopRequested(int stopFd, int server) {
  for (;;) {
    pollfd p[2] = {{server, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int n = poll(p, stopFd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && p[1].revents != 0 && stopFd >= 0;
  }
}

// A listen: line: bound and listening from the start, so that a port that cannot be had is a
// setting error before anything else, but the caller is accepted only when the program answers
// (after its own start-up checks). The first caller who connects is the one the door serves;
// nobody else is let in.
class ListenLine final : public Line {
 public:
  ListenLine(UniqueFd server, LineSpec wiring, std::string where)
      : server_(std::move(server)), wiring_(std::move(wiring)), where_(std::move(where)) {}
  ListenLine(const ListenLine&) = delete;
  ListenLine& operator=(const ListenLine&) = delete;

  std::string AwaitedAt() const override { return caller_ ? std::string() : where_; }
  Status Answer(int stopFd) override {
    if (caller_) return Ok();
    if (!server_) return Error{"listen:" + where_ + ": the line was given back"};
    UniqueFd fd;
    for (;;) {
      if (StopRequested(stopFd, server_.Get())) {
        server_.Reset();
        return Error{"listen:" + where_ + ": a signal ended the wait for a caller"};
      }
      fd.Reset(accept4(server_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (fd ||
          (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN && errno != EWOULDBLOCK))
        break;
    }
    const int err = errno;
    server_.Reset();
    if (!fd) return Error{"listen:" + where_ + ": cannot accept: " + SystemError(err)};
    caller_ = SocketLine(std::move(fd), wiring_);
    caller_->SetSettings(settings_);
    caller_->WatchTerminal(std::move(watch_));
    return Ok();
  }

  std::size_t Available() override { return caller_ ? caller_->Available() : 0; }
  int Read() override { return caller_ ? caller_->Read() : -1; }
  void Write(std::uint8_t byte) override {
    if (caller_) caller_->Write(byte);
  }
  void WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    if (caller_) caller_->WriteBlock(bytes, count);
  }
  void Flush() override {
    if (caller_) caller_->Flush();
  }
  void DiscardOutput() override {
    if (caller_) caller_->DiscardOutput();
  }
  std::size_t Pending() const override { return caller_ ? caller_->Pending() : 0; }
  std::uint64_t Taken() const override { return caller_ ? caller_->Taken() : 0; }
  void StopOutput() override {
    if (caller_) caller_->StopOutput();
  }
  bool Carrier() override { return caller_ && caller_->Carrier(); }
  bool Dsr() override { return caller_ && caller_->Dsr(); }
  bool Cts() override { return caller_ && caller_->Cts(); }
  bool Ri() override { return caller_ && caller_->Ri(); }
  void SetDtr(bool on) override {
    if (caller_) caller_->SetDtr(on);
  }
  void SetRts(bool on) override {
    if (caller_) caller_->SetRts(on);
  }
  void SetSettings(const LineSettings& s) override {
    settings_ = s;
    if (caller_) caller_->SetSettings(s);
  }
  LineSettings Settings() const override { return caller_ ? caller_->Settings() : settings_; }
  // Until a caller is taken there is nothing to wait on: a connection queued at a door that
  // never answers (a local call) must not wake its waits.
  int Fd() const override { return caller_ ? caller_->Fd() : -1; }
  int OutFd() const override { return caller_ ? caller_->OutFd() : -1; }
  // While its buffer is full the caller's socket is left unread, and not waited on for input.
  bool ReadsInput() override { return !caller_ || caller_->ReadsInput(); }
  bool CarrierNeedsLooking() override { return caller_ && caller_->CarrierNeedsLooking(); }
  void SetBreak(bool on) override {
    if (caller_) caller_->SetBreak(on);
  }
  bool MayHaveNews() override { return !caller_ || caller_->MayHaveNews(); }
  const std::atomic<std::uint32_t>* NewsWord() override {
    return caller_ ? caller_->NewsWord() : nullptr;
  }
  void DropCarrier() override {
    if (caller_) caller_->DropCarrier();
  }
  const TelnetClient* AskTelnetClient() override {
    return caller_ ? caller_->AskTelnetClient() : nullptr;
  }
  // The watch waits for the caller; it is handed on when one is taken.
  void WatchTerminal(TerminalWatch watch) override {
    if (caller_)
      caller_->WatchTerminal(std::move(watch));
    else
      watch_ = std::move(watch);
  }
  void EndGently(int waitMs) override {
    if (caller_) caller_->EndGently(waitMs);
  }
  // Those who dialled while the door started and wait in the queue are told, one after the
  // other, and nobody else is let in.
  void TellAndEnd(std::string_view text, int waitMs) override {
    if (caller_) {
      caller_->TellAndEnd(text, waitMs);
      return;
    }
    // The queue as it stands, then the port closed: whoever dials while they are told is
    // refused rather than taken.
    std::vector<std::unique_ptr<Line>> queued;
    while (server_) {
      UniqueFd fd(accept4(server_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;  // the queue is empty (or the socket failed): nobody else is waiting
      }
      queued.push_back(SocketLine(std::move(fd), wiring_));
    }
    server_.Reset();
    for (auto& caller : queued) caller->TellAndEnd(text, waitMs);
  }
  void Release() override {
    server_.Reset();
    if (caller_) caller_->Release();
  }

 private:
  UniqueFd server_;
  LineSpec wiring_;
  std::string where_;
  LineSettings settings_;
  TerminalWatch watch_;
  std::unique_ptr<Line> caller_;
};

// The address a listening socket has: the host as the line gave it, the port the kernel bound
// (which differs when the line asked for port 0).
std::string BoundWhere(const LineSpec& wiring, int server) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  LineSpec bound = wiring;
  if (getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    if (addr.ss_family == AF_INET)
      bound.port = ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    else if (addr.ss_family == AF_INET6)
      bound.port = ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  }
  return Where(bound);
}

OpenedLine OpenListen(const LineSpec& wiring) {
  Result<addrinfo*> resolved = Resolve(wiring, true);
  if (!resolved) return Error{"listen:" + Where(wiring) + ": " + resolved.error().message};
  addrinfo* found = *resolved;
  UniqueFd server;
  int err = 0;
  for (addrinfo* a = found; a && !server; a = a->ai_next) {
    // Non-blocking, so that a connection gone before it is accepted sends us back to the wait.
    server.Reset(
        socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!server) {
      err = errno;
      continue;
    }
    int one = 1;
    setsockopt(server.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(server.Get(), a->ai_addr, a->ai_addrlen) != 0 || listen(server.Get(), 1) != 0) {
      err = errno;
      server.Reset();
    }
  }
  freeaddrinfo(found);
  if (!server) return Error{"listen:" + Where(wiring) + ": cannot listen: " + SystemError(err)};
  std::string where = BoundWhere(wiring, server.Get());
  return std::unique_ptr<Line>(
      std::make_unique<ListenLine>(std::move(server), wiring, std::move(where)));
}

OpenedLine OpenTty(const LineSpec& wiring) {
  UniqueFd fd(open(wiring.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Error{"tty:" + wiring.path + ": cannot open: " + SystemError(errno)};
  if (!isatty(fd.Get())) return Error{"tty:" + wiring.path + ": not a terminal device"};
  HostLine::Setup s;
  s.kind = HostLine::Kind::Tty;
  s.inFd = s.outFd = fd.Release();
  s.ownFds = true;
  s.telnet = wiring.options.telnet;
  return Make(std::move(s));
}

OpenedLine OpenPty(const LineSpec& wiring, int stopFd) {
  // The other end starts raw, so that nothing is echoed or translated before the terminal
  // program that opens it sets its own mode.
  termios raw{};
  cfmakeraw(&raw);
  cfsetispeed(&raw, B38400);
  cfsetospeed(&raw, B38400);
  int masterFd = -1, slaveFd = -1;
  if (openpty(&masterFd, &slaveFd, nullptr, &raw, nullptr) != 0)
    return Error{"pty:" + wiring.path + ": cannot make a pseudo-terminal: " + SystemError(errno)};
  UniqueFd master(masterFd), slave(slaveFd);
  fcntl(master.Get(), F_SETFD, FD_CLOEXEC);
  char name[256] = {};
  // ttyname_r returns the error number rather than setting errno.
  if (const int err = ttyname_r(slave.Get(), name, sizeof name); err != 0)
    return Error{"pty:" + wiring.path + ": " + SystemError(err)};
  // A symlink left by an earlier run is replaced; anything else at PATH is not ours to remove.
  struct stat st {};
  if (lstat(wiring.path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return Error{"pty:" + wiring.path + ": exists and is not a symlink"};
    unlink(wiring.path.c_str());
  }
  if (symlink(name, wiring.path.c_str()) != 0)
    return Error{"pty:" + wiring.path + ": cannot make the symlink: " + SystemError(errno)};
  // Our own hold on the other end goes, so that a terminal program closing it is seen as the
  // carrier dropping. Until one opens it the master reports a hang-up; the door waits for the
  // first one, as listen: waits for the first connection.
  slave.Reset();
  for (;;) {
    pollfd p{master.Get(), POLLIN, 0};
    if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) break;
    pollfd stop{stopFd, POLLIN, 0};
    if (poll(&stop, 1, 50) > 0) {
      unlink(wiring.path.c_str());
      return Error{"pty:" + wiring.path + ": a signal ended the wait for a terminal program"};
    }
  }
  HostLine::Setup s;
  s.kind = HostLine::Kind::Pty;
  s.inFd = s.outFd = master.Release();
  s.ownFds = true;
  s.telnet = wiring.options.telnet;
  s.symlink = wiring.path;
  return Make(std::move(s));
}

// The line on the host that the wiring names.
OpenedLine OpenWired(const LineSpec& wiring, int stopFd) {
  // A write to a peer that has gone must come back as an error the line sees as a hang-up.
  // sigaction refuses only a signal number it does not know, so there is nothing to report.
  (void)QuietSigPipe();
  switch (wiring.kind) {
    case LineSpec::Kind::Stdio:
      return OpenStdio(wiring);
    case LineSpec::Kind::Fd:
      return OpenFd(wiring);
    case LineSpec::Kind::Connect:
      return OpenConnect(wiring);
    case LineSpec::Kind::Listen:
      return OpenListen(wiring);
    case LineSpec::Kind::Tty:
      return OpenTty(wiring);
    case LineSpec::Kind::Pty:
      return OpenPty(wiring, stopFd);
  }
  return Error{"unknown line"};
}

}  // namespace

OpenedLine OpenLine(const LineSpec& wiring, int stopFd) {
  OpenedLine opened = OpenWired(wiring, stopFd);
  if (opened && wiring.options.utf8)
    *opened = std::make_unique<Utf8Line>(std::move(*opened));
  else if (opened && wiring.options.charsetAuto)
    *opened = std::make_unique<CharsetProbeLine>(std::move(*opened));
  return opened;
}
