#pragma once
// KitHarness: what a kit, text or door test needs around a Kit. A test machine (headless
// console, test clock, halts that unwind as HaltUnwind), a TestLink on it, a Kit, and a fresh
// BBS directory in a temporary directory:
//
//   <dir>/BBS/CONFIG.<node>    from `config`      (SYSTEM points here)
//   <dir>/NODE/KVDOOR.<node>   from `door`        (config's NodeDir)
//   <dir>/CAP/                                    (config's CaptureDir)
//
// `config` and `door` start with plain values for a remote call of an hour with the status line
// on (see kit/test_support.cpp); a test changes the fields it cares about, then calls WriteBbs()
// or Start().
//
//   KitHarness h;
//   h.door.SetTimeLeft(121);
//   h.Start();                      // writes the BBS directory, sets SYSTEM, runs KitInit
//   h.clock().AdvanceSeconds(2);
//   auto code = h.RunToHalt([&] { h.kit().poll().PollKey(); });
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pc_keys.h"
#include "comm/testing/test_link.h"
#include "kit/core/records.h"
#include "kit/kit.h"
#include "platform/machine.h"
#include "platform/testing/test_dir.h"

struct KitHarnessOptions {
  std::vector<std::string> args{"joindoor", "1"};
  int rows = 25;
  TestLink::Flavour flavour = TestLink::Flavour::Uart;
  // Install the machine's signal handlers (SIGHUP, SIGTERM, SIGINT), as the program does.
  bool signals = false;
  // How long the idle waits last: until the earliest deadline, as in the program, or (to set
  // the program beside the waits it had before) one tick each.
  Idle::Bound idleBound = Idle::Bound::Deadlines;
  // The machine's trace (JOINDOOR_TRACE); none unless set.
  std::optional<TraceSetup> trace{};
};

class KitHarness {
 public:
  explicit KitHarness(KitHarnessOptions options = {});
  ~KitHarness();
  KitHarness(const KitHarness&) = delete;
  KitHarness& operator=(const KitHarness&) = delete;

  Machine& machine() { return *machine_; }
  TestClock& clock() { return *clock_; }
  LocalConsole& console() { return machine_->console(); }
  Keyboard& keyboard() { return machine_->keyboard(); }
  TestLink& link() { return *link_; }
  Kit& kit() { return *kit_; }
  TestDir& dir() { return dir_; }

  // The records WriteBbs writes.
  BbsConfigRecord config;
  DoorInfoRecord door;
  int node = 1;

  // DOS names of the BBS directory (no trailing backslash), the node directory and the capture
  // directory, and of the two record files.
  std::string BbsPath() const { return dir_.Path() + "/BBS"; }
  std::string NodePath() const { return dir_.Path() + "/NODE"; }
  std::string CapturePath() const { return dir_.Path() + "/CAP"; }
  std::string ConfigFile() const { return BbsPath() + "/CONFIG." + std::to_string(node); }
  std::string DropFile() const { return NodePath() + "/KVDOOR." + std::to_string(node); }
  std::string CaptureFile() const {
    return CapturePath() + "/KVCAP" + std::to_string(node) + ".CAP";
  }

  // Writes CONFIG.<node> and KVDOOR.<node> (and makes the three directories).
  void WriteBbs();
  void SetSystem(std::string_view value);  // the environment variable SYSTEM
  // WriteBbs, SYSTEM := BbsPath(), KitInit. A halt during start-up is returned as its code;
  // nothing when start-up returned normally.
  std::optional<int> Start();
  // After Start: an empty text window, the kit cursor at its top left, nothing sent yet.
  void BlankScreen();

  // Runs `body`; when it ends the program, returns the exit code (the exit procedures have run).
  // Nothing when it returned.
  std::optional<int> RunToHalt(const std::function<void()>& body);

  // The local screen: row r (1-based) as its 80 characters, trailing blanks cut; all rows.
  std::string Row(int r) const;
  std::vector<std::string> Screen() const;
  // Rows that are not blank, top to bottom.
  std::vector<std::string> ShownLines() const;

  // A file in the temporary directory, by its name relative to it ("NODE/KVDOOR.1").
  std::string ReadFile(std::string_view rel) const { return dir_.ReadFile(rel); }
  std::string DropFileBytes() const;
  DoorInfoRecord ReadDropFile() const;
  bool DropFileExists() const;

  // Sysop keys.
  void PressKey(std::uint8_t c) { keyboard().PushChar(c); }
  void PressScan(Scan key) { keyboard().PushExtended(key); }

 private:
  TestDir dir_;
  TestClock* clock_ = nullptr;  // the machine's
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<TestLink> link_;
  std::unique_ptr<Kit> kit_;
};
