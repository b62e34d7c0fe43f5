#pragma once
// Machine: the PC the program runs on. It owns one of each service and wires them together;
// modules receive the services they need from it, never the whole machine.
//
// Made once in main() from the host (HostMachine), or in tests with a headless console, a test
// clock and in-memory lines (Machine::ForTest).
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/bios/bios_video.h"
#include "platform/bios/clock.h"
#include "platform/bios/system_bios.h"
#include "platform/console/console.h"
#include "platform/console/front_end.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/halt.h"
#include "platform/dos/process.h"
#include "platform/dos/record_file.h"
#include "platform/dos/text_file.h"
#include "platform/fossil/fossil.h"
#include "platform/host/idle.h"
#include "platform/host/signals.h"
#include "platform/hw/pc_hardware.h"
#include "platform/line/line.h"

// The serial hardware under the program: a resident FOSSIL driver serving the wired ports, or
// the PC's own UARTs at the ports' addresses, which the program drives itself.
enum class SerialHardware { Fossil, PcUarts };

struct MachineSetup {
  std::vector<std::string> args{"joindoor"};
  std::vector<std::string> env;
  std::unique_ptr<Clock> clock;  // default: HostClock
  int rows = 25;                 // rows of a headless screen
  bool headless = true;          // tests: no front-end at all
  bool signals = false;          // install signal handlers
  SerialHardware serial = SerialHardware::Fossil;
  BiosModel bios;  // the model the BIOS reports: an AT unless a test says otherwise
};

class Machine {
 public:
  explicit Machine(MachineSetup setup);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // A machine for tests: headless, a TestClock, exits unwind as HaltUnwind.
  static std::unique_ptr<Machine> ForTest(std::vector<std::string> args = {"joindoor"},
                                          std::vector<std::string> env = {}, int rows = 25);
  // The program's machine: host clock, the environment, the front-end JOINDOOR_CONSOLE picks,
  // the lines JOINDOOR_COMn wire, signal handlers. On a setting that cannot be honoured it
  // prints one clear line (local screen and standard error) and exits with code 1.
  static std::unique_ptr<Machine> FromHost(int argc, char** argv,
                                           SerialHardware serial = SerialHardware::Fossil);

  Clock& clock() { return *clock_; }
  TestClock* testClock() { return dynamic_cast<TestClock*>(clock_.get()); }
  Halt& halt() { return halt_; }
  Process& process() { return process_; }
  DosFiles& dos() { return dos_; }
  RecordFiles& recordFiles() { return record_files_; }
  TextFiles& textFiles() { return text_files_; }
  LocalConsole& console() { return console_; }
  Keyboard& keyboard() { return console_.Keys(); }
  BiosVideo& video() { return video_; }
  Idle& idle() { return idle_; }
  FossilDriver& fossil() { return fossil_; }
  SystemBios& systemBios() { return system_bios_; }
  // The PC hardware of the UART build; nullptr in the FOSSIL build.
  PcHardware* hardware() { return hardware_.get(); }
  // A delivery point: pending line bytes reach the UARTs and pending interrupts are taken.
  void Deliver();
  FrontEnd* frontEnd() { return front_end_.get(); }
  bool Headless() const { return !front_end_ || front_end_->Headless(); }

  // Serial port n (0-based) and what it is wired to; nullptr when not wired.
  Line* SerialLine(int port) const { return lines_.at(port).get(); }
  const LineOptions* SerialOptions(int port) const;
  // Wires a port (tests hand in in-memory lines; FromHost opens JOINDOOR_COMn): to the FOSSIL
  // driver, or to a UART placed as the options say (,base= ,irq= ,uart=, else the PC's).
  void WirePort(int port, std::unique_ptr<Line> line, LineOptions options = {});

  // Output for a failure before anything else can show it: the local screen and, when
  // headless, standard error.
  void ReportLine(std::string_view line);

 private:
  std::unique_ptr<Clock> clock_;
  Halt halt_;
  Process process_;
  DosFiles dos_;
  RecordFiles record_files_;
  TextFiles text_files_;
  LocalConsole console_;
  BiosVideo video_;
  Idle idle_;
  FossilDriver fossil_;
  std::unique_ptr<Signals> signals_;
  std::unique_ptr<FrontEnd> front_end_;
  std::array<std::unique_ptr<Line>, 8> lines_;
  std::array<LineOptions, 8> line_options_;
  SystemBios system_bios_;
  HostHwTime hw_time_;
  std::unique_ptr<PcHardware> hardware_;  // after the lines: it goes first
};
