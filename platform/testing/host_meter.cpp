/*
 * Clocks, a sleep and connected socket pairs for timing a line from its far end. A pair starts as
 * two raw descriptors: for a line pair, one goes into a HostLine as both its input and its output
 * and the other into a SocketPeer. The peer's reads poll before they call recv, so a quiet line
 * ends in a timeout and not in a hang. A pair that cannot be made comes back as empty pointers, to
 * be checked before use.
 */
#include "platform/testing/host_meter.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "platform/core/unique_fd.h"
#include "platform/line/host_line.h"

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The fraction becomes nanoseconds: 1.25 gives 1 s and 250000000 ns. nanosleep writes what is left
// into the same struct, so a sleep cut short by a signal goes on with the rest.
void SleepSeconds(double seconds) {
  if (seconds <= 0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0) {
  }
}

bool SocketPeer::Send(std::uint8_t byte) {
  return send(fd_.Get(), &byte, 1, MSG_NOSIGNAL) == 1;
}

int SocketPeer::Receive(double seconds) {
  pollfd p{fd_.Get(), POLLIN, 0};
  // Rounded up, so that 0.0002 s waits 1 ms; cut down to 0, poll would return at once.
  const int millis = static_cast<int>(std::ceil(seconds * 1000));
  if (poll(&p, 1, millis) <= 0) return -1;
  std::uint8_t byte = 0;
  if (recv(fd_.Get(), &byte, 1, 0) != 1) return -1;
  return byte;
}

// `seconds` bounds each silence, not the whole call. The count includes bytes that came after the
// marker in the same read.
bool SocketPeer::DrainUntil(std::string_view marker, double seconds, std::size_t* received) {
  const int millis = static_cast<int>(std::ceil(seconds * 1000));
  std::string tail;  // the last bytes, where a marker split over two reads is found
  char buf[65536];
  std::size_t total = 0;
  for (;;) {
    pollfd p{fd_.Get(), POLLIN, 0};
    if (poll(&p, 1, millis) <= 0) break;
    ssize_t n = recv(fd_.Get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    tail.append(buf, static_cast<std::size_t>(n));
    if (tail.find(marker) != std::string::npos) {
      if (received) *received = total;
      return true;
    }
    // With the marker "END", a read ending in "EN" leaves both in the tail, and the "D" of the
    // next read completes it.
    if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
  }
  if (received) *received = total;
  return false;
}

SocketLinePair MakeSocketLinePair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
  HostLine::Setup setup;
  setup.kind = HostLine::Kind::Socket;
  setup.inFd = setup.outFd = fds[0];
  setup.ownFds = true;
  SocketLinePair pair;
  pair.line = std::make_unique<HostLine>(setup);
  pair.peer = std::make_unique<SocketPeer>(fds[1]);
  return pair;
}

bool SocketPeer::SendText(std::string_view bytes) {
  return send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

std::string SocketPeer::ReceiveSome(double seconds) {
  pollfd p{fd_.Get(), POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(std::ceil(seconds * 1000))) <= 0) return {};
  char buf[4096];
  const ssize_t n = recv(fd_.Get(), buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

namespace {

// A connected TCP pair on the loopback address: {near, far}, or {-1, -1}.
std::pair<int, int> TcpPair() {
  const UniqueFd server(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!server) return {-1, -1};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  UniqueFd near, far;
  // Port 0 lets the kernel choose, and getsockname puts the chosen port into `a` for connect to
  // use. One thread can make both ends because connect completes against the listen queue, before
  // accept.
  if (bind(server.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      listen(server.Get(), 1) == 0 &&
      getsockname(server.Get(), reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    far.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (far && connect(far.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      near.Reset(accept4(server.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  if (!near) return {-1, -1};
  int one = 1;
  // Without this, Nagle's algorithm could hold back a small send while earlier bytes are
  // unacknowledged.
  setsockopt(near.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(far.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return {near.Release(), far.Release()};
}

}  // namespace

SocketLinePair MakeTcpLinePair() {
  const auto [near, far] = TcpPair();
  if (near < 0) return {};
  HostLine::Setup setup;
  setup.kind = HostLine::Kind::Socket;
  setup.inFd = setup.outFd = near;
  setup.ownFds = true;
  SocketLinePair pair;
  pair.line = std::make_unique<HostLine>(setup);
  pair.peer = std::make_unique<SocketPeer>(far);
  return pair;
}

std::pair<std::unique_ptr<SocketPeer>, std::unique_ptr<SocketPeer>> MakeTcpPeerPair() {
  const auto [near, far] = TcpPair();
  if (near < 0) return {};
  return {std::make_unique<SocketPeer>(near), std::make_unique<SocketPeer>(far)};
}
