#include "platform/machine.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/cp437.h"
#include "base/pc_keys.h"
#include "base/str_utils.h"
#include "platform/console/view_dir.h"
#include "platform/line/open_line.h"

namespace {

// How long the program's end waits for batched caller output to leave, in ticks (~5 s).
constexpr std::int32_t kFinalDrainTicks = 91;

std::vector<std::string> HostEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

UartPlacement PlacementFor(int port, const LineOptions& options) {
  UartPlacement where = PcHardware::DefaultPlacement(port);
  if (options.base) where.base = *options.base;
  if (options.irq) where.irq = *options.irq;
  if (auto type = UartTypeNamed(options.uart)) where.type = *type;
  return where;
}

ConsoleMode ParseConsoleMode(const std::string& value, bool& ok) {
  ok = true;
  if (value.empty() || value == "auto") return ConsoleMode::Auto;
  if (value == "tty") return ConsoleMode::Tty;
  if (value == "none") return ConsoleMode::None;
  ok = false;
  return ConsoleMode::Auto;
}

// JOINDOOR_STALL_SECS: decimal digits only, 1 to a day.
bool ParseStallSecs(const std::string& value, int& secs) {
  if (value.empty() || value.size() > 5) return false;
  secs = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    secs = secs * 10 + (c - '0');
  }
  return secs >= 1 && secs <= MachineSetup::kMaxStallSecs;
}

}  // namespace

Machine::Machine(MachineSetup setup)
    : clock_(setup.clock ? std::move(setup.clock) : std::make_unique<HostClock>()),
      halt_({.terminator = std::move(setup.terminator),
             .report = [this](std::string_view line) { ReportLine(line); },
             // A run-time error's line on standard error: which file, where on the host, and
             // why.
             .noteSource =
                 [this](int code) { return dos_.FailureNote(static_cast<std::uint16_t>(code)); }}),
      process_(std::move(setup.args), std::move(setup.env),
               {.resolvePath =
                    [this](const ShortStr& path) {
                      auto host = dos_.HostPath(path, PathUse::Existing);
                      return host.ok() ? host.value : path.str();
                    },
                .before =
                    [this] {
                      idle_.Flush();
                      if (front_end_) front_end_->Suspend();
                    },
                .after =
                    [this] {
                      if (front_end_) front_end_->Resume();
                    }}),
      dos_(process_),
      record_files_(dos_, halt_),
      text_files_(dos_, halt_),
      console_(setup.console ? std::move(setup.console)
                             : std::make_unique<LocalConsole>(setup.rows)),
      video_(*console_),
      // Whatever the program shows reaches the local screen, so a screen that changed since the
      // last key test means the program is busy, not waiting.
      // So does a byte or a modem signal that moved or an interrupt taken on the hardware.
      idle_(
          *clock_,
          [this] { return console_->Generation() + (activity_hw_ ? activity_hw_->Activity() : 0); },
          setup.idleBound),
      fossil_(idle_),
      signals_(std::move(setup.signals)),
      front_end_(std::move(setup.frontEnd)),
      system_bios_(setup.bios),
      hardware_(setup.serial == SerialHardware::PcUarts ? std::make_unique<PcHardware>(hw_time_)
                                                        : nullptr) {
  activity_hw_ = hardware_.get();
  if (hardware_) hw_delivery_ = AddDeliveryHook([this] { hardware_->Deliver(); });
  // A hang-up drops every line's carrier; the Alt-H ends a call in local mode, where no carrier
  // is watched (in remote mode the carrier check comes first and wins).
  signal_actions_.onHangup = [this] {
    for (auto& line : lines_)
      if (line) line->DropCarrier();
    console_->Keys().PushExtended(Scan::AltH);
  };
  // An end signal ends the call at once, as the sysop's hang-up key does, without waiting for
  // the caller to take what is still on its way: a caller who stopped reading must not keep
  // the node (and the drop file) waiting.
  signal_actions_.onTerminate = [this] {
    for (auto& line : lines_)
      if (line) line->StopOutput();
    console_->Keys().PushExtended(Scan::AltH);
  };
  stall_ticks_ = static_cast<std::int32_t>(std::ceil(
      std::clamp(setup.stallSecs, 1, MachineSetup::kMaxStallSecs) * Clock::kTicksPerSecond));

  clock_read_ = clock_->AddReadHook([this] { Deliver(); });
  key_poll_ = console_->Keys().AddPollHook([this] { Deliver(); });
  key_idle_ = console_->Keys().AddIdleHook([this] {
    DispatchSignals();
    idle_.EmptyPoll();
  });
  idle_pump_ = idle_.AddPumpHook([this] {
    WatchOutputWait();
    if (front_end_) front_end_->PumpInput();
    Deliver();
  });
  idle_flush_ = idle_.AddFlushHook([this] {
    for (auto& line : lines_)
      if (line) line->Flush();
    if (front_end_) front_end_->Refresh();
  });

  fossil_wait_ = fossil_.AddOutputWaitHook([this] { WatchOutputWait(); });
  look_again_ = clock_->deadlines().Add([this](std::int32_t now) { return LookAgain(now); });

  if (signals_) idle_.AddSource(signals_->Fd());
  if (front_end_ && front_end_->InputFd() >= 0) idle_.AddSource(front_end_->InputFd());
  for (int port = 0; port < kSerialPorts; ++port) {
    WiredPort& wired = setup.ports.at(port);
    if (wired.line) WirePort(port, std::move(wired.line), std::move(wired.options));
  }

  // Runs last at every end: what was batched for the caller and the sysop goes out.
  halt_.AddExitProc([this] {
    idle_.Flush();
    for (auto& line : lines_) {
      if (!line) continue;
      std::int32_t until = clock_->Ticks() + kFinalDrainTicks;
      while (line->Pending() > 0 && line->Carrier() && clock_->Ticks() < until) {
        line->Flush();
        if (line->Pending() > 0) ::usleep(10000);
        WatchOutputWait();
      }
      // What the line took on the host goes back: a terminal's settings, a pty's symlink.
      line->Release();
    }
    if (front_end_) front_end_->Finish();
  });
  if (setup.view.Ok()) PublishScreen(std::move(setup.view));
}

// Viewers are served before every wait and, while the program is busy, from the pump; their keys
// wake a wait. At the end, which runs before the final flush above, they learn why.
void Machine::PublishScreen(ViewPublisher::Listener listener) {
  view_ = std::make_unique<ViewPublisher>(*console_, std::move(listener));
  ViewPublisher* view = view_.get();
  // The program's own name, without the directory it was started from.
  const std::string& started = process_.ProgramName();
  view->SetProgram(std::string_view(started).substr(started.find_last_of('/') + 1));
  idle_.AddSource(view->Fd());
  view_flush_ = idle_.AddFlushHook([view] { view->Publish(); });
  view_pump_ = idle_.AddPumpHook([this, view] { view->Pump(idle_.Waits()); });
  halt_.AddExitProc([this, view] { view->End(halt_.ExitCode(), halt_.ExitReport()); });
}

Machine::~Machine() = default;

std::optional<std::int32_t> Machine::LookAgain(std::int32_t now) {
  // Output that the flush before the wait could not send waits for the caller to take some,
  // and a modem's carrier is read from its pins; neither wakes a wait, so they are looked at
  // once a tick, as every wait did before it knew its deadline.
  for (auto& line : lines_)
    if (line && (line->Pending() > 0 || line->CarrierNeedsLooking())) return now + 1;
  if (view_ && view_->Sending()) return now + 1;
  // The UARTs' own time (a FIFO's time-out, bytes still to go out) and interrupts not yet
  // taken move on at the next delivery.
  if (hardware_ && hardware_->NeedsTime()) return now + 1;
  return std::nullopt;
}

void Machine::DispatchSignals() {
  if (signals_) signals_->Dispatch(signal_actions_);
}

void Machine::WatchOutputWait() {
  DispatchSignals();
  WatchStalls();
}

void Machine::WatchStalls() {
  for (int port = 0; port < kSerialPorts; ++port) {
    Line* line = lines_[port].get();
    Stall& stall = stalls_[port];
    if (line == nullptr || line->Pending() == 0) {
      stall.waiting = false;
      continue;
    }
    const std::int32_t now = clock_->Ticks();
    if (!stall.waiting || line->Taken() != stall.taken) {
      stall = {true, line->Taken(), now};
      continue;
    }
    if (now - stall.since < stall_ticks_) continue;
    // One more try before the verdict, so that output merely not flushed since is not taken
    // for a caller who stopped reading.
    line->Flush();
    if (line->Pending() > 0 && line->Taken() == stall.taken) {
      line->DropCarrier();
      stall.waiting = false;
    } else {
      stall = {true, line->Taken(), now};
    }
  }
}

void Machine::Deliver() {
  // What a delivery runs may read the clock or test the keyboard, which deliver in turn; as on
  // a PC, where a handler runs with interrupts off, nothing is delivered inside a delivery.
  if (delivering_) return;
  delivering_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{delivering_};
  deliveries_.Run();
}

std::unique_ptr<Machine> Machine::ForTest(std::vector<std::string> args,
                                          std::vector<std::string> env, int rows) {
  MachineSetup setup;
  setup.args = std::move(args);
  setup.env = std::move(env);
  setup.clock = std::make_unique<TestClock>();
  setup.terminator = Halt::Unwinding();
  setup.rows = rows;
  return std::make_unique<Machine>(std::move(setup));
}

std::unique_ptr<Machine> Machine::FromHost(int argc, char** argv, SerialHardware serial) {
  // The signal handlers before anything else: a signal that comes while the lines open or a
  // listen: line waits for its caller is noted, never the end of the program. They also go in
  // before the terminal library starts, which then keeps its hands off them.
  auto signals = std::make_unique<Signals>();
  Process probe = Process::FromHost(argc, argv);
  ViewPublisher::Listener view;
  auto fail = [&view](const std::string& line) {
    view = ViewPublisher::Listener();  // no socket stays behind
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    ::_exit(1);
  };
  MachineSetup setup;

  // The view socket first of all, so that a viewer can watch a door that waits for its caller
  // (a listen: line). Published only for a node number. A place the sysop set that cannot be
  // used ends the run like any setting; the default place costs a line and the door goes on.
  ViewHost viewHost = ViewHost::FromProcess();
  viewHost.env = [&probe](const std::string& name) { return probe.GetEnvHost(name); };
  if (const ViewDirChoice choice = ChooseViewDir(viewHost);
      choice.kind != ViewDirChoice::Kind::Off) {
    int node = argc > 1 ? StrToInt(ShortStr(std::string_view(argv[1]).substr(0, 80))) : 0;
    if (node >= 1 && node <= 255) {
      std::string error = PrepareViewDir(choice, viewHost);
      bool taken = false;
      if (error.empty()) {
        ViewPublisher::Listened listened = ViewPublisher::Listen(choice.dir, node);
        error = listened.error;
        taken = listened.taken;
        view = std::move(listened.listener);
      }
      if (!view.Ok() && choice.kind == ViewDirChoice::Kind::Setting)
        fail("JOINDOOR_VIEW_DIR: " + error);
      // A door that answers in this board's own place runs on this node: the node's lock at
      // start-up refuses this one with its own line.
      if (!view.Ok() && !taken)
        std::fprintf(stderr,
                     "the local screen is not published: %s (JOINDOOR_VIEW_DIR=DIR publishes it "
                     "in DIR, JOINDOOR_VIEW_DIR=off not at all)\n",
                     error.c_str());
    }
  }

  // The lines next: a setting that cannot be honoured ends the run before anything is shown.
  std::vector<int> callerFds;
  for (int n = 1; n <= kSerialPorts; ++n) {
    std::string name = "JOINDOOR_COM" + std::to_string(n);
    std::string value = probe.GetEnvHost(name);
    if (value.empty()) continue;
    std::string error;
    auto wiring = ParseLineSpec(value, error);
    if (!wiring) fail(name + ": " + error);
    OpenedLine opened = OpenLine(*wiring, signals->Fd());
    if (!opened.line) fail(name + ": " + opened.error);
    if (opened.line->Fd() >= 0) callerFds.push_back(opened.line->Fd());
    if (wiring->kind == LineSpec::Kind::Stdio) {
      callerFds.push_back(0);
      callerFds.push_back(1);
    }
    setup.ports.at(n - 1) = {std::move(opened.line), wiring->options};
  }

  bool modeOk = true;
  ConsoleMode mode = ParseConsoleMode(probe.GetEnvHost("JOINDOOR_CONSOLE"), modeOk);
  if (!modeOk)
    fail("JOINDOOR_CONSOLE: \"" + probe.GetEnvHost("JOINDOOR_CONSOLE") +
         "\" is not one of tty, none, auto");
  int rows = TerminalRows(mode, callerFds);

  if (std::string value = probe.GetEnvHost("JOINDOOR_STALL_SECS"); !value.empty()) {
    int secs = 0;
    if (!ParseStallSecs(value, secs))
      fail("JOINDOOR_STALL_SECS: \"" + value + "\" is not a whole number of seconds from 1 to " +
           std::to_string(MachineSetup::kMaxStallSecs));
    setup.stallSecs = secs;
  }
  setup.signals = std::move(signals);
  setup.console = std::make_unique<LocalConsole>(rows > 0 ? rows : 25);
  FrontEndResult fe = OpenFrontEnd(mode, *setup.console, callerFds);
  if (!fe.frontEnd) fail("JOINDOOR_CONSOLE=tty: " + fe.error);
  setup.frontEnd = std::move(fe.frontEnd);
  // For benchmarks only (not a setting for sysops): every idle wait keeps to one timer tick, as
  // the waits did before they knew their deadlines, so the saving can be measured beside it.
  if (probe.GetEnvHost("JOINDOOR_IDLE_TICK_BOUND") == "1") setup.idleBound = Idle::Bound::OneTick;
  setup.args.assign(argv, argv + argc);
  setup.env = HostEnvironment();
  setup.view = std::move(view);
  setup.serial = serial;
  if (serial == SerialHardware::PcUarts) {
    // Two UARTs on the same ports, or one over an interrupt controller, cannot be.
    const std::uint16_t pics[] = {PcHardware::kPrimaryPic, PcHardware::kSecondaryPic};
    for (int port = 0; port < kSerialPorts; ++port) {
      if (!setup.ports.at(port).line) continue;
      const UartPlacement here = PlacementFor(port, setup.ports[port].options);
      bool clash = false;
      for (std::uint16_t pic : pics) clash |= here.base < pic + 2 && pic < here.base + 8;
      for (int other = 0; other < port; ++other) {
        if (!setup.ports.at(other).line) continue;
        const UartPlacement there = PlacementFor(other, setup.ports[other].options);
        clash |= here.base < there.base + 8 && there.base < here.base + 8;
      }
      if (clash)
        fail("JOINDOOR_COM" + std::to_string(port + 1) +
             ": the UART's ports are taken by another port's UART or an interrupt controller");
    }
  }
  return std::make_unique<Machine>(std::move(setup));
}

const LineOptions* Machine::SerialOptions(int port) const {
  return lines_.at(port) ? &line_options_.at(port) : nullptr;
}

void Machine::WaitForLines() {
  idle_.Flush();
  std::vector<pollfd> held;
  for (auto& line : lines_)
    if (line && line->Pending() > 0 && line->OutFd() >= 0)
      held.push_back(pollfd{line->OutFd(), POLLOUT, 0});
  if (held.empty()) {
    idle_.EmptyPoll();
  } else {
    ::poll(held.data(), held.size(), clock_->BeginIdleWait(Idle::kWaitMillis));
    WatchOutputWait();
  }
  Deliver();
}

void Machine::WirePort(int port, std::unique_ptr<Line> line, LineOptions options) {
  if (lines_.at(port)) {
    if (lines_[port]->Fd() >= 0) idle_.RemoveSource(lines_[port]->Fd());
    fossil_.Wire(port, nullptr);
    if (hardware_) hardware_->DetachUart(port);
  }
  lines_[port] = std::move(line);
  line_options_[port] = std::move(options);
  if (lines_[port]) {
    if (lines_[port]->Fd() >= 0) idle_.AddSource(lines_[port]->Fd());
    if (!hardware_) {
      fossil_.Wire(port, lines_[port].get());
    } else if (!hardware_->AttachUart(port, PlacementFor(port, line_options_[port]),
                                      lines_[port].get())) {
      ReportLine("COM" + std::to_string(port + 1) +
                 ": the UART's ports are taken by another port's UART or an interrupt controller");
      halt_.Exit(1);
    }
  }
}

void Machine::ReportLine(std::string_view line) {
  console_->WriteText(line);
  console_->WriteText("\r\n");
  if (Headless()) {
    // A log is read in a UTF-8 terminal: the code page's glyphs, not its bytes.
    std::string text = Cp437ToUtf8(line, true) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  if (front_end_) front_end_->Refresh();
}
