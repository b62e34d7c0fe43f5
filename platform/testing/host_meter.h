#pragma once
// Host measurements and a socket peer for the benchmarks: the process's CPU time, a monotonic
// clock in seconds, and a connected socket pair whose near end is a Line the machine can wire
// to a serial port while the far end plays the caller from another thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/unique_fd.h"
#include "platform/line/line.h"

// CPU time (user and system) the process has used, in seconds.
double ProcessCpuSeconds();
// The host's monotonic clock, in seconds from an arbitrary start.
double MonotonicSeconds();
void SleepSeconds(double seconds);

// The caller's end of a socket pair.
class SocketPeer {
 public:
  explicit SocketPeer(int fd) : fd_(fd) {}
  SocketPeer(const SocketPeer&) = delete;
  SocketPeer& operator=(const SocketPeer&) = delete;

  bool Send(std::uint8_t byte);
  // Waits up to `seconds` for one byte; -1 when none came or the socket closed.
  int Receive(double seconds);
  // Reads whatever comes until `marker` has arrived (true), the socket closes or nothing came
  // for `seconds` (false); the bytes are counted, not kept.
  bool DrainUntil(std::string_view marker, double seconds, std::size_t* received = nullptr);
  bool SendText(std::string_view bytes);
  // What has come within `seconds` (all that is there once something is); empty when nothing.
  std::string ReceiveSome(double seconds);

 private:
  UniqueFd fd_;
};

struct SocketLinePair {
  std::unique_ptr<Line> line;  // a socket line (carrier until the peer closes)
  std::unique_ptr<SocketPeer> peer;
};
// Nothing in `line` when the pair cannot be made.
SocketLinePair MakeSocketLinePair();
// The same over TCP on the loopback address (a port the kernel picks), as a caller's
// connection is.
SocketLinePair MakeTcpLinePair();
// Both ends of such a connection as peers (a baseline without any line on it); empty when the
// connection cannot be made.
std::pair<std::unique_ptr<SocketPeer>, std::unique_ptr<SocketPeer>> MakeTcpPeerPair();
