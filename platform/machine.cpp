#include "platform/machine.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/cp437.h"

namespace {

constexpr std::uint8_t kScanAltH = 35;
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

}  // namespace

Machine::Machine(MachineSetup setup)
    : clock_(setup.clock ? std::move(setup.clock) : std::make_unique<HostClock>()),
      process_(std::move(setup.args), std::move(setup.env)),
      dos_(process_),
      record_files_(dos_, halt_),
      text_files_(dos_, halt_),
      console_(setup.rows),
      video_(console_),
      idle_(*clock_),
      fossil_(idle_),
      system_bios_(setup.bios),
      hardware_(setup.serial == SerialHardware::PcUarts ? std::make_unique<PcHardware>(hw_time_)
                                                        : nullptr) {
  halt_.SetReportSink([this](std::string_view line) { ReportLine(line); });
  process_.resolve_path = [this](const ShortStr& path) {
    auto host = dos_.HostPath(path, PathUse::Existing);
    return host.ok() ? host.value : path.str();
  };
  process_.SetExecHooks(
      [this] {
        idle_.Flush();
        if (front_end_) front_end_->Suspend();
      },
      [this] {
        if (front_end_) front_end_->Resume();
      });
  console_.Keys().SetIdleHook([this] {
    Deliver();
    if (signals_) signals_->Dispatch();
    idle_.EmptyPoll();
  });
  // Whatever the program shows reaches the local screen, so a screen that changed since the
  // last key test means the program is busy, not waiting.
  idle_.WatchCounter([this] { return console_.Generation(); });
  if (hardware_) idle_.WatchCounter([this] { return hardware_->Activity(); });
  idle_.AddPumpHook([this] {
    Deliver();
    if (signals_) signals_->Dispatch();
    if (front_end_) front_end_->PumpInput();
  });
  idle_.AddFlushHook([this] {
    for (auto& line : lines_)
      if (line) line->Flush();
    if (front_end_) front_end_->Refresh();
  });
  if (setup.signals) {
    signals_ = std::make_unique<Signals>();
    idle_.AddSource(signals_->Fd());
    // A hang-up drops every line's carrier; the Alt-H ends a call in local mode, where no
    // carrier is watched (in remote mode the carrier check comes first and wins).
    signals_->onHangup = [this] {
      for (auto& line : lines_)
        if (line) line->DropCarrier();
      console_.Keys().PushExtended(kScanAltH);
    };
    signals_->onTerminate = [this] { console_.Keys().PushExtended(kScanAltH); };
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
      }
      // What the line took on the host goes back: a terminal's settings, a pty's symlink.
      line->Release();
    }
    if (front_end_) front_end_->Finish();
  });
}

Machine::~Machine() = default;

std::unique_ptr<Machine> Machine::ForTest(std::vector<std::string> args,
                                          std::vector<std::string> env, int rows) {
  MachineSetup setup;
  setup.args = std::move(args);
  setup.env = std::move(env);
  setup.clock = std::make_unique<TestClock>();
  setup.rows = rows;
  auto m = std::make_unique<Machine>(std::move(setup));
  m->halt().SetTerminator(Halt::Unwinding());
  return m;
}

std::unique_ptr<Machine> Machine::FromHost(int argc, char** argv, SerialHardware serial) {
  Process probe = Process::FromHost(argc, argv);
  auto fail = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    ::_exit(1);
  };

  // The lines first: a setting that cannot be honoured ends the run before anything is shown.
  std::array<std::unique_ptr<Line>, 8> lines;
  std::array<LineOptions, 8> options;
  std::vector<int> callerFds;
  for (int n = 1; n <= 8; ++n) {
    std::string name = "JOINDOOR_COM" + std::to_string(n);
    std::string value = probe.GetEnvHost(name);
    if (value.empty()) continue;
    std::string error;
    auto wiring = ParseLineSpec(value, error);
    if (!wiring) fail(name + ": " + error);
    OpenedLine opened = OpenLine(*wiring);
    if (!opened.line) fail(name + ": " + opened.error);
    if (opened.line->Fd() >= 0) callerFds.push_back(opened.line->Fd());
    if (wiring->kind == LineSpec::Kind::Stdio) {
      callerFds.push_back(0);
      callerFds.push_back(1);
    }
    options[n - 1] = wiring->options;
    lines[n - 1] = std::move(opened.line);
  }

  bool modeOk = true;
  ConsoleMode mode = ParseConsoleMode(probe.GetEnvHost("JOINDOOR_CONSOLE"), modeOk);
  if (!modeOk)
    fail("JOINDOOR_CONSOLE: \"" + probe.GetEnvHost("JOINDOOR_CONSOLE") +
         "\" is not one of tty, none, auto");
  int rows = TerminalRows(mode, callerFds);

  MachineSetup setup;
  setup.args.assign(argv, argv + argc);
  setup.env = HostEnvironment();
  setup.rows = rows > 0 ? rows : 25;
  setup.headless = false;
  setup.signals = true;
  setup.serial = serial;
  auto m = std::make_unique<Machine>(std::move(setup));
  for (int port = 0; port < 8; ++port) {
    if (!lines[port]) continue;
    if (m->hardware_ && !m->hardware_->CanPlace(PlacementFor(port, options[port])))
      fail("JOINDOOR_COM" + std::to_string(port + 1) +
           ": the UART's ports are taken by another port's UART or an interrupt controller");
    m->WirePort(port, std::move(lines[port]), options[port]);
  }

  FrontEndResult fe = OpenFrontEnd(mode, m->console_, callerFds);
  if (!fe.frontEnd) fail("JOINDOOR_CONSOLE=tty: " + fe.error);
  m->front_end_ = std::move(fe.frontEnd);
  if (m->front_end_->InputFd() >= 0) m->idle_.AddSource(m->front_end_->InputFd());
  return m;
}

const LineOptions* Machine::SerialOptions(int port) const {
  return lines_.at(port) ? &line_options_.at(port) : nullptr;
}

void Machine::Deliver() {
  if (hardware_) hardware_->Deliver();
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
  console_.WriteText(line);
  console_.WriteText("\r\n");
  if (Headless()) {
    // A log is read in a UTF-8 terminal: the code page's glyphs, not its bytes.
    std::string text = Cp437ToUtf8(line, true) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  if (front_end_) front_end_->Refresh();
}
