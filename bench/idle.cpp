// Idle benchmark: what a door costs while it waits, and how fast it still answers.
//
// 1. CPU: the door waits in PollKey (remote mode, a caller on a socket who types nothing) for a
//    while; the CPU time it used is set beside the CPU time a plain busy loop uses over the same
//    wall-clock time, in the same run.
// 2. Key to echo: a caller thread sends a key, the door's poll loop takes it and sends it back,
//    the caller measures the time until the echo arrives. The caller pauses between keys, so
//    each key finds the door asleep in its wait. The same is measured for a plain busy loop that
//    spins on the line and echoes at once.
//
// Usage: bench_idle [seconds of idle measurement, default 10] [keys, default 200]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bbs.h"
#include "comm/link.h"
#include "kit/core/records.h"
#include "kit/kit.h"
#include "platform/machine.h"
#include "platform/testing/host_meter.h"
#include "platform/testing/test_dir.h"

namespace {

struct Latencies {
  double median = 0, p99 = 0, worst = 0;
  int lost = 0;
};

Latencies Summarise(std::vector<double> samples, int lost) {
  Latencies l;
  l.lost = lost;
  if (samples.empty()) return l;
  std::sort(samples.begin(), samples.end());
  l.median = samples[samples.size() / 2];
  l.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  l.worst = samples.back();
  return l;
}

// The caller: sends `keys` keys with pauses between them and times each echo.
Latencies RunCaller(SocketPeer& peer, int keys, std::atomic<bool>& done) {
  std::vector<double> samples;
  int lost = 0;
  for (int i = 0; i < keys; ++i) {
    SleepSeconds(0.004 + 0.001 * (i % 7));
    const auto key = static_cast<std::uint8_t>('a' + i % 26);
    const double sent = MonotonicSeconds();
    if (!peer.Send(key)) {
      ++lost;
      continue;
    }
    const int echo = peer.Receive(1.0);
    if (echo != key) {
      ++lost;
      continue;
    }
    samples.push_back(MonotonicSeconds() - sent);
  }
  done = true;
  return Summarise(samples, lost);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int keys = argc > 2 ? std::atoi(argv[2]) : 200;

  TestDir dir;
  WriteBenchBbs(dir, BenchStatusLine::Off);
  MachineSetup setup;
  setup.args = {"joindoor", "1"};
  setup.env = {"SYSTEM=" + dir.Path()};
  Machine machine(std::move(setup));
  SocketLinePair caller = MakeSocketLinePair();
  if (!caller.line) {
    std::fprintf(stderr, "bench_idle: cannot make a socket pair\n");
    return 1;
  }
  machine.WirePort(0, std::move(caller.line));
  std::unique_ptr<Link> link = MakeLink(LinkServices::From(machine));
  Kit kit(machine, *link);
  kit.session().KitInit();

  // 1. CPU while waiting. The measurement is a timed wait of its own: its end is registered
  // as a deadline, as every timed wait of the program registers its own, so that the waits
  // sleep until then (or until the call clock's next deadline).
  double end = MonotonicSeconds() + seconds;
  double cpu = ProcessCpuSeconds();
  long polls = 0;
  {
    Clock& clock = machine.clock();
    const auto endTick =
        clock.Ticks() + static_cast<std::int32_t>(seconds * Clock::kTicksPerDay / 86400.0) + 2;
    HookHandle measured = clock.deadlines().At(endTick);
    while (MonotonicSeconds() < end) {
      kit.poll().PollKey();
      ++polls;
    }
  }
  const double doorCpu = ProcessCpuSeconds() - cpu;
  const long waits = machine.idle().Waits();

  end = MonotonicSeconds() + seconds;
  cpu = ProcessCpuSeconds();
  volatile unsigned long spins = 0;
  while (MonotonicSeconds() < end) spins = spins + 1;
  const double busyCpu = ProcessCpuSeconds() - cpu;

  // 2. Key to echo, through the door's poll loop.
  Latencies door;
  {
    std::atomic<bool> done{false};
    std::thread callerThread([&] {
      door = RunCaller(*caller.peer, keys, done);
      // One more key wakes the door's wait, so that it sees the caller is done.
      caller.peer->Send('.');
    });
    while (!done) {
      const std::uint8_t key = kit.poll().PollKey();
      if (key != 0) link->SendRemoteChar(key, 1);
    }
    callerThread.join();
  }

  // The same through a busy loop that spins on a line of its own.
  Latencies busy;
  {
    SocketLinePair plain = MakeSocketLinePair();
    std::atomic<bool> done{false};
    std::thread callerThread([&] { busy = RunCaller(*plain.peer, keys, done); });
    while (!done) {
      if (plain.line->Available() > 0) {
        plain.line->Write(static_cast<std::uint8_t>(plain.line->Read()));
        plain.line->Flush();
      }
    }
    callerThread.join();
  }

  const double doorShare = doorCpu / seconds * 100;
  const double busyShare = busyCpu / seconds * 100;
  std::printf("idle CPU over %.1f s of waiting in PollKey (%ld polls, %ld idle waits)\n", seconds,
              polls, waits);
  std::printf("  door       %8.4f s CPU  %7.3f %% of a core\n", doorCpu, doorShare);
  std::printf("  busy loop  %8.4f s CPU  %7.3f %% of a core\n", busyCpu, busyShare);
  std::printf("  ratio door/busy  %.5f   (target: door under 0.5 %% of a core)\n",
              busyCpu > 0 ? doorCpu / busyCpu : 0.0);
  std::printf("key to echo over %d keys (milliseconds)\n", keys);
  std::printf("  door       median %7.3f  p99 %7.3f  worst %7.3f  lost %d\n", door.median * 1e3,
              door.p99 * 1e3, door.worst * 1e3, door.lost);
  std::printf("  busy loop  median %7.3f  p99 %7.3f  worst %7.3f  lost %d\n", busy.median * 1e3,
              busy.p99 * 1e3, busy.worst * 1e3, busy.lost);
  std::printf("  ratio door/busy  median %.2f  p99 %.2f   (target: door under 1 ms)\n",
              busy.median > 0 ? door.median / busy.median : 0.0,
              busy.p99 > 0 ? door.p99 / busy.p99 : 0.0);
  return 0;
}
