/*
 * Builds the machine, line and kit a test runs against and reads results back from the console and
 * the door file. The constructor fills the records in memory only; WriteBbs puts them on disk, so
 * changes to config, door or node must come before it or Start. Code that may end the program runs
 * through RunToHalt, which turns the unwinding halt into an exit code.
 */
#include "kit/testing/test_support.h"

#include <string>

namespace {

// Hands the clock back through the reference because the machine takes ownership of it. The
// harness declares clock_ before machine_, so its null initialiser has run by the time this sets
// it, and link_ can then use it.
std::unique_ptr<Machine> TestMachine(const KitHarnessOptions& options, TestClock*& clock) {
  MachineSetup setup;
  setup.args = options.args;
  auto testClock = std::make_unique<TestClock>();
  // Taken before the move, which leaves testClock null.
  clock = testClock.get();
  setup.clock = std::move(testClock);
  setup.terminator = Halt::Unwinding();
  setup.rows = options.rows;
  if (options.signals) setup.signals = std::make_unique<Signals>();
  setup.idleBound = options.idleBound;
  setup.trace = options.trace;
  return std::make_unique<Machine>(std::move(setup));
}

}  // namespace

KitHarness::KitHarness(KitHarnessOptions options)
    : machine_(TestMachine(options, clock_)),
      link_(std::make_unique<TestLink>(*clock_, options.flavour)),
      kit_(std::make_unique<Kit>(*machine_, *link_)) {
  config.SetBoardName("TEST BBS");
  config.SetSysopName("SYSOP");
  config.SetNodeDir(NodePath());
  config.SetCaptureDir(CapturePath());
  config.SetConfListDir(BbsPath());
  config.SetComPort(1);
  config.SetRemoteOutput(1);
  config.SetLineParity('N');
  config.SetLineDataBits(8);
  config.SetLineStopBits(1);
  config.SetStatusFore(14);
  config.SetStatusBack(1);
  config.SetStatusPageFore(12);

  door.SetUserName("JOHN DOE");
  door.SetLocation("SPRINGFIELD, IL");
  door.SetSecurity(20);
  door.SetConfAccess("ABC");
  door.SetTimeLeft(3600);
  door.SetGraphics("ANS");
  door.SetStatusLineOn(true);
  door.SetLocalMode(false);
  door.SetOnlineBaud(38400);
}

KitHarness::~KitHarness() = default;

void KitHarness::WriteBbs() {
  dir_.MakeDir("BBS");
  dir_.MakeDir("NODE");
  dir_.MakeDir("CAP");
  const std::string n = std::to_string(node);
  // The record goes out byte for byte, and node is read now, so a test that sets node to 2 gets
  // CONFIG.2.
  dir_.WriteFile("BBS/CONFIG." + n,
                 std::string_view(reinterpret_cast<const char*>(config.data()), config.kSize));
  dir_.WriteFile("NODE/KVDOOR." + n,
                 std::string_view(reinterpret_cast<const char*>(door.data()), door.kSize));
}

void KitHarness::SetSystem(std::string_view value) {
  machine_->process().SetEnv("SYSTEM", value);
}

std::optional<int> KitHarness::Start() {
  WriteBbs();
  SetSystem(BbsPath());
  return RunToHalt([this] { kit_->session().KitInit(); });
}

void KitHarness::BlankScreen() {
  machine_->console().ClrScr();
  kit_->state().HomeAfterClear();
  // The result is dropped on purpose: it discards what was sent up to here, so the next TakeSent
  // starts fresh.
  link().TakeSent();
}

// Catches HaltUnwind alone; other exceptions reach the test. A halt with code 0 still returns a
// value, distinct from nullopt.
std::optional<int> KitHarness::RunToHalt(const std::function<void()>& body) {
  try {
    body();
  } catch (const HaltUnwind& halt) {
    return halt.code;
  }
  return std::nullopt;
}

std::string KitHarness::Row(int r) const {
  std::string text;
  for (int c = 1; c <= LocalConsole::kColumns; ++c)
    text += static_cast<char>(machine_->console().CellAt(r, c).ch);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // A row of spaces comes back empty, which ShownLines relies on to skip it.
  return text;
}

std::vector<std::string> KitHarness::Screen() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= machine_->console().Rows(); ++r) rows.push_back(Row(r));
  return rows;
}

std::vector<std::string> KitHarness::ShownLines() const {
  std::vector<std::string> rows;
  for (auto& row : Screen())
    if (!row.empty()) rows.push_back(row);
  return rows;
}

std::string KitHarness::DropFileBytes() const {
  return dir_.ReadFile("NODE/KVDOOR." + std::to_string(node));
}

bool KitHarness::DropFileExists() const {
  return dir_.Exists("NODE/KVDOOR." + std::to_string(node));
}

DoorInfoRecord KitHarness::ReadDropFile() const {
  DoorInfoRecord rec;
  std::string bytes = DropFileBytes();
  // Stops at the shorter of record and file: a short file leaves the remaining bytes as the record
  // was constructed, and extra bytes are ignored.
  for (std::size_t i = 0; i < rec.kSize && i < bytes.size(); ++i)
    rec.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
  return rec;
}
