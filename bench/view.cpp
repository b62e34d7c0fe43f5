// View benchmark: what publishing the local screen costs the caller. The door writes a long
// listing to a caller on a socket (and to its local screen, scrolling), testing for keys after
// every line as a display loop does; the caller reads as fast as it can. The time until the
// caller has it all is measured with the screen not published (the baseline), published with
// no viewer, with a viewer that reads every frame, and with a viewer that connects and never
// reads a byte. Each is the median of a few runs, reported as a ratio against the baseline.
//
// Usage: bench_view [lines, default 100000] [runs, default 5]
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
#include "platform/view/view_client.h"

namespace {

constexpr char kEndMarker[] = "END OF THE LISTING";

enum class Watch { NotPublished, NoViewer, Reading, NeverReading };

// Seconds until the caller has the whole listing; negative when it did not arrive.
double Run(Watch watch, int lines) {
  TestDir dir;
  WriteBenchBbs(dir, BenchStatusLine::On);
  MachineSetup setup;
  setup.args = {"joindoor", "1"};
  setup.env = {"SYSTEM=" + dir.Path()};
  if (watch != Watch::NotPublished) {
    ViewPublisher::Listened l = ViewPublisher::Listen(dir.Path() + "/views", 1);
    if (!l.ok()) {
      std::fprintf(stderr, "bench_view: %s\n", l.error().message.c_str());
      return -1;
    }
    setup.view = std::move(*l);
  }
  Machine machine(std::move(setup));
  SocketLinePair caller = MakeSocketLinePair();
  if (!caller.line) return -1;
  machine.WirePort(0, std::move(caller.line));
  std::unique_ptr<Link> link = MakeLink(LinkServices::From(machine));
  Kit kit(machine, *link);
  kit.session().KitInit();

  std::unique_ptr<ViewClient> viewer;
  std::atomic<bool> stop{false};
  std::thread reader;
  if (watch == Watch::Reading || watch == Watch::NeverReading) {
    ViewClient::Connected c =
        ViewClient::Connect(ViewPublisher::SocketPath(dir.Path() + "/views", 1));
    if (!c.ok()) return -1;
    viewer = std::move(*c);
    kit.poll().PollKey();  // the door takes the viewer in
    if (watch == Watch::Reading)
      reader = std::thread([&] {
        LocalConsole mirror(25);
        std::uint32_t bells = 0;
        std::vector<view::Message> got;
        while (!stop) {
          ViewClient::WaitReadable({viewer->Fd()}, 20);
          got.clear();
          if (viewer->Receive(got) != ViewClient::Status::Open) break;
          for (const auto& m : got)
            if (const auto* f = std::get_if<view::Frame>(&m)) view::ApplyFrame(*f, mirror, bells);
        }
      });
  }

  std::atomic<bool> arrived{false};
  const double start = MonotonicSeconds();
  std::thread callerThread([&] { arrived = caller.peer->DrainUntil(kEndMarker, 10.0); });
  const ShortStr line =
      "Message 12345  From: A CALLER       To: ALL        Subj: a line of the listing";
  for (int i = 0; i < lines; ++i) {
    kit.output().WriteLine(line);
    kit.poll().PollKey();
  }
  kit.output().WriteLine(kEndMarker);
  // The door waits for the caller's next key: what was batched goes out.
  while (!arrived) {
    kit.poll().PollKey();
    if (MonotonicSeconds() - start > 120) break;
  }
  callerThread.join();
  const double elapsed = MonotonicSeconds() - start;
  stop = true;
  if (reader.joinable()) reader.join();
  return arrived ? elapsed : -1;
}

double Median(Watch watch, int lines, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    double s = Run(watch, lines);
    if (s < 0) return -1;
    t.push_back(s);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  struct Row {
    const char* name;
    Watch watch;
  };
  const Row rows[] = {{"not published (baseline)", Watch::NotPublished},
                      {"published, no viewer", Watch::NoViewer},
                      {"a viewer that reads", Watch::Reading},
                      {"a viewer that never reads", Watch::NeverReading}};
  std::printf("a listing of %d lines to the caller, median of %d runs (seconds)\n", lines, runs);
  double baseline = 0;
  int status = 0;
  for (const Row& r : rows) {
    double s = Median(r.watch, lines, runs);
    if (s < 0) {
      std::printf("  %-28s did not finish\n", r.name);
      status = 1;
      continue;
    }
    if (r.watch == Watch::NotPublished) baseline = s;
    std::printf("  %-28s %8.4f  ratio %.3f\n", r.name, s, baseline > 0 ? s / baseline : 0.0);
  }
  std::printf(
      "  (target: every ratio under 1.1; a viewer that never reads costs the caller "
      "nothing)\n");
  return status;
}
