// Charset probe benchmark: what asking the caller's terminal (",charset=auto") costs, over TCP
// on the loopback address.
//
// 1. Probe time for a terminal that answers at once (a thread that answers every cursor report
//    as a UTF-8 terminal would), beside the round trip of one such question over the same
//    kind of connection with no line on it.
// 2. Probe time for a terminal that answers nothing, beside the probe's own bound.
// 3. Key to echo after the probe, beside the same on a plain line: a caller thread sends a
//    key, a busy loop echoes it, the caller times the echo.
//
// Usage: bench_charset_probe [rounds, default 20] [keys, default 700]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/charset_probe_line.h"
#include "platform/testing/host_meter.h"

namespace {

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The terminal: answers each cursor report with `answer` (none when empty) until told to stop.
void PlayTerminal(SocketPeer& peer, const std::string& answer, std::atomic<bool>& stop) {
  std::string seen;
  while (!stop) {
    seen += peer.ReceiveSome(0.01);
    for (std::size_t at; (at = seen.find("\x1B[6n")) != std::string::npos;) {
      seen.erase(0, at + 4);
      if (!answer.empty()) peer.SendText(answer);
    }
    if (seen.size() > 4) seen.erase(0, seen.size() - 4);
  }
}

// One probe on a fresh connection; milliseconds until the door's first byte could go out.
double ProbeOnce(const std::string& answer, bool* utf8 = nullptr) {
  SocketLinePair pair = MakeTcpLinePair();
  if (!pair.line) return -1;
  std::atomic<bool> stop{false};
  std::thread terminal([&] { PlayTerminal(*pair.peer, answer, stop); });
  CharsetProbeLine line(std::move(pair.line));
  const double start = MonotonicSeconds();
  line.Write('x');
  line.Flush();
  const double took = (MonotonicSeconds() - start) * 1e3;
  if (utf8) *utf8 = line.Decision() && line.Decision()->utf8;
  stop = true;
  terminal.join();
  return took;
}

// One question and its answer over the same wire with no line on it, in milliseconds.
double RoundTripOnce() {
  auto [near, far] = MakeTcpPeerPair();
  if (!near) return -1;
  std::atomic<bool> stop{false};
  std::thread terminal([&] { PlayTerminal(*far, "\x1B[1;1R", stop); });
  const double start = MonotonicSeconds();
  near->SendText("\x1B[6n");
  std::string got;
  while (got.size() < 6 && MonotonicSeconds() - start < 2) got += near->ReceiveSome(1.0);
  const double took = (MonotonicSeconds() - start) * 1e3;
  stop = true;
  terminal.join();
  return took;
}

// Key to echo in milliseconds (median) through `line`, echoed by a busy loop.
double KeyToEcho(Line& line, SocketPeer& peer, int keys) {
  std::vector<double> samples;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    for (int i = 0; i < keys; ++i) {
      SleepSeconds(0.001);
      const auto key = static_cast<std::uint8_t>('a' + i % 26);
      const double sent = MonotonicSeconds();
      if (!peer.Send(key)) continue;
      if (peer.Receive(1.0) == key) samples.push_back((MonotonicSeconds() - sent) * 1e3);
    }
    done = true;
  });
  while (!done) {
    if (line.Available() > 0) {
      line.Write(static_cast<std::uint8_t>(line.Read()));
      line.Flush();
    }
  }
  caller.join();
  return Median(samples);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int keys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 700;

  std::vector<double> answering, plain;
  bool utf8 = false;
  for (int i = 0; i < rounds; ++i) {
    answering.push_back(ProbeOnce("\x1B[1;1R", &utf8));
    plain.push_back(RoundTripOnce());
  }
  std::vector<double> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(ProbeOnce(""));

  SocketLinePair probed = MakeTcpLinePair();
  SocketLinePair bare = MakeTcpLinePair();
  if (!probed.line || !bare.line) {
    std::fprintf(stderr, "bench_charset_probe: cannot make a TCP pair\n");
    return 1;
  }
  CharsetProbeLine line(std::move(probed.line));
  {
    std::atomic<bool> stop{false};
    std::thread terminal([&] { PlayTerminal(*probed.peer, "\x1B[1;1R", stop); });
    line.Write('x');
    line.Flush();
    stop = true;
    terminal.join();
    probed.peer->ReceiveSome(0.05);  // what the probe sent
  }
  // Rounds of each in turn, so that the machine's mood meanwhile falls on both alike.
  std::vector<double> probedRounds, bareRounds;
  for (int i = 0; i < 7; ++i) {
    probedRounds.push_back(KeyToEcho(line, *probed.peer, std::max(1, keys / 7)));
    bareRounds.push_back(KeyToEcho(*bare.line, *bare.peer, std::max(1, keys / 7)));
  }
  const double probedEcho = Median(probedRounds);
  const double bareEcho = Median(bareRounds);

  std::printf("probe time, terminal that answers at once (%d rounds, milliseconds)\n", rounds);
  std::printf("  probe             median %8.3f  (decided %s)\n", Median(answering),
              utf8 ? "UTF-8" : "code page 437");
  std::printf("  one question      median %8.3f\n", Median(plain));
  std::printf("  ratio probe/one question  %.2f   (target: probe at most 250 ms)\n",
              Median(plain) > 0 ? Median(answering) / Median(plain) : 0.0);
  std::printf("probe time, terminal that answers nothing (3 rounds, milliseconds)\n");
  std::printf("  probe             median %8.3f\n", Median(silent));
  std::printf("  bound             %8d\n", CharsetProbeLine::kWholeMs);
  std::printf("  ratio probe/bound  %.3f   (target: probe at most 1500 ms)\n",
              Median(silent) / CharsetProbeLine::kWholeMs);
  std::printf("key to echo after the probe over %d keys (milliseconds)\n", keys);
  std::printf("  probed line       median %8.4f\n", probedEcho);
  std::printf("  plain line        median %8.4f\n", bareEcho);
  std::printf("  ratio probed/plain  %.3f   (target: at most 1.05)\n",
              bareEcho > 0 ? probedEcho / bareEcho : 0.0);
  return 0;
}
