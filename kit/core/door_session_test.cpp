/*
 * Drives the session's start-up and shut-down through a KitHarness, which supplies a board on
 * disk, a local console, a clock the test moves and a link that logs its operations. Records,
 * arguments and environment are prepared first; then the door is started, with KitInit under
 * RunToHalt or with Start, and both give back an exit code, or nothing when start-up simply
 * returned. Results are read where the door leaves them: the screen, standard error, the link's
 * log, the drop file and the capture file. Variants of one behaviour sit in tables, and each case
 * runs on a fresh harness, so no lock, variable or file carries over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "kit/testing/test_support.h"
#include "platform/testing/memory_line.h"

namespace {

const std::string kMarker = "\xFE ";
// The full text Banner() must build for a UART link, which is what the harness uses when no
// flavour is given. Its length also fixes the rule line below it.
const std::string kUartBanner = "joindoor_uart - conference join door, UART serial back end";
const std::string kFossilBanner = "joindoor_fossil - conference join door, FOSSIL serial back end";

// Changes ASCII letters only, as path names are expected in upper case in the messages. The
// argument is a copy, so the caller's path stays usable for the host-path checks.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// ---- Start-up failures ------------------------------------------------------------------------

struct FailureCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // The first entry is the program name and is not counted by ArgCount: {"joindoor"} alone means
  // no argument.
  std::vector<std::string> args;
  // Prepares the BBS directory; returns the message lines expected under banner and rule.
  std::function<std::vector<std::string>(KitHarness&)> setup;
  StartupExit code;
  // What the line on standard error after the screen's text says (each piece somewhere in it).
  std::function<std::vector<std::string>(KitHarness&)> note;
  // False for a failure that StartLine reports itself: that path does not go through FatalError,
  // so the screen is not cleared and neither banner nor rule is written.
  bool banner = true;
};

// Changes to h.config and h.door belong before this call, because it puts the records on disk.
// SYSTEM stays unset until SetSystem, which is what the SystemUnset case relies on.
void WriteAndPoint(KitHarness& h) {
  h.WriteBbs();
  h.SetSystem(h.BbsPath());
}

// A case leaves everything that DoorStart checks earlier in good order, so that only the check it
// is about can end start-up. A new case has to keep to this, or an earlier message will show
// instead.
const FailureCase kFailures[] = {
    {"NoArgument",
     {"joindoor"},
     [](KitHarness& h) {
       // A complete board is written although it is not reached: the argument count is checked
       // before SYSTEM or a file is looked at, so nothing else can be the cause.
       WriteAndPoint(h);
       return std::vector<std::string>{"Usage  : DOORNAME <Node Number>"};
     },
     StartupExit::NoNodeNumber,
     [](KitHarness& h) {
       (void)h;
       // The program name in the note is "joindoor_" and the link's build name in lower case, here
       // "uart", followed by the example node number.
       return std::vector<std::string>{"no node number", "joindoor_uart 1"};
     }},
    {"NodeZero",
     {"joindoor", "0"},
     [](KitHarness& h) {
       WriteAndPoint(h);
       return std::vector<std::string>{kMarker + "Invalid Node Number!"};
     },
     StartupExit::BadNodeNumber,
     [](KitHarness& h) {
       (void)h;
       // The note quotes the argument as it was typed, not a number parsed from it.
       return std::vector<std::string>{"\"0\" is not a node number", "1 to 255"};
     }},
    {"Node256",
     {"joindoor", "256"},
     [](KitHarness& h) {
       // The first number past the range; 255 is accepted in the NodeArgument table below.
       WriteAndPoint(h);
       return std::vector<std::string>{kMarker + "Invalid Node Number!"};
     },
     StartupExit::BadNodeNumber,
     [](KitHarness& h) {
       (void)h;
       return std::vector<std::string>{"\"256\" is not a node number"};
     }},
    {"NodeNotANumber",
     {"joindoor", "abc"},
     [](KitHarness& h) {
       WriteAndPoint(h);
       return std::vector<std::string>{kMarker + "Invalid Node Number!"};
     },
     StartupExit::BadNodeNumber,
     [](KitHarness& h) {
       (void)h;
       return std::vector<std::string>{"\"abc\" is not a node number"};
     }},
    {"NodeNegative",
     {"joindoor", "-1"},
     [](KitHarness& h) {
       WriteAndPoint(h);
       return std::vector<std::string>{kMarker + "Invalid Node Number!"};
     },
     StartupExit::BadNodeNumber,
     [](KitHarness& h) {
       (void)h;
       return std::vector<std::string>{"\"-1\" is not a node number"};
     }},
    {"SystemUnset",
     {"joindoor", "1"},
     [](KitHarness& h) {
       h.WriteBbs();
       // FatalError gets both lines as one message with a line end inside, so they fill two rows
       // of the screen. The standard error check in the test looks for the first of them only.
       return std::vector<std::string>{
           kMarker + "You Must have enviroment SYSTEM set to point to your bbs path!",
           kMarker + "Example: SET SYSTEM=C:\\BBS\\"};
     },
     StartupExit::NoSystem,
     [](KitHarness& h) {
       (void)h;
       return std::vector<std::string>{"SYSTEM is not set", "CONFIG.1"};
     }},
    {"SystemEmpty",
     {"joindoor", "1"},
     [](KitHarness& h) {
       h.WriteBbs();
       // A variable that is set but empty takes the same branch as one that is not set, since
       // DoorStart only asks whether the text it got is empty.
       h.SetSystem("");
       return std::vector<std::string>{
           kMarker + "You Must have enviroment SYSTEM set to point to your bbs path!",
           kMarker + "Example: SET SYSTEM=C:\\BBS\\"};
     },
     StartupExit::NoSystem,
     [](KitHarness& h) {
       (void)h;
       return std::vector<std::string>{"SYSTEM is not set"};
     }},
    {"ConfigMissing",
     {"joindoor", "1"},
     [](KitHarness& h) {
       h.WriteBbs();
       // Writing this file also makes the directory exist. Without it the case would end one check
       // earlier, at "Directory Not Found".
       h.dir().WriteFile("BBS/other/CONFIG.2", "");  // another node's file does not count
       // Given without a closing backslash: DoorStart adds one and the message then appends
       // "\CONFIG.1", so the expected line has two backslashes in a row.
       h.SetSystem(h.BbsPath() + "/other");
       // Reported before the drop file is looked for, with the directory upper-cased.
       return std::vector<std::string>{
           kMarker + "File Not Found: " + Upper(h.BbsPath() + "/other\\") + "\\CONFIG.1"};
     },
     StartupExit::NoConfig,
     [](KitHarness& h) {
       (void)h;
       // The screen shows the DOS name, the note the host's path for it, where the two backslashes
       // have become one slash and the letters keep their case.
       return std::vector<std::string>{"configuration record",
                                       "host path \"" + h.BbsPath() + "/other/CONFIG.1\"",
                                       "No such file or directory"};
     }},
    {"BoardDirectoryMissing",
     {"joindoor", "1"},
     [](KitHarness& h) {
       h.WriteBbs();
       // Ends with the same exit code as a missing configuration record, so only the message and
       // the note tell the two apart.
       h.SetSystem(h.BbsPath() + "/nowhere");
       // The directory is what is missing, not a record in it.
       return std::vector<std::string>{kMarker +
                                       "Directory Not Found: " + Upper(h.BbsPath() + "/nowhere\\")};
     },
     StartupExit::NoConfig,
     [](KitHarness& h) {
       (void)h;
       return std::vector<std::string>{"SYSTEM names no directory",
                                       "host path \"" + h.BbsPath() + "/nowhere\"",
                                       "No such file or directory"};
     }},
    {"DropFileReadOnly",
     {"joindoor", "1"},
     [](KitHarness& h) {
       h.config.SetNodeDir(h.NodePath());
       WriteAndPoint(h);
       // Has to follow WriteAndPoint, since the file must exist before its mode can change. The
       // record can still be read, so start-up gets as far as CheckWritable.
       std::filesystem::permissions(h.DropFile(), std::filesystem::perms(0444));
       return std::vector<std::string>{kMarker + "Cannot Write: " + Upper(h.NodePath()) +
                                       "\\KVDOOR.1"};
     },
     StartupExit::CannotWrite,
     [](KitHarness& h) {
       (void)h;
       // The note joins the reason and the fix that CheckWrite gives back; the fix is a command
       // the sysop can type, with the host's path in it.
       return std::vector<std::string>{"drop file", h.DropFile(), "read-only",
                                       "user " + DosFiles::UserName(), "chmod u+w " + h.DropFile()};
     }},
    {"CaptureDirectoryMissingWithCaptureOn",
     {"joindoor", "1"},
     [](KitHarness& h) {
       // The directory is named in the configuration but not made, so the capture file could not
       // be created in it.
       h.config.SetCaptureDir(h.CapturePath() + "/gone");
       // Without this flag CheckWritable does not look at the capture file, and the missing
       // directory would not stop start-up.
       h.door.SetCaptureOn(1);
       WriteAndPoint(h);
       return std::vector<std::string>{kMarker + "Cannot Write: " + Upper(h.CapturePath()) +
                                       "/GONE\\KVCAP1.CAP"};
     },
     StartupExit::CannotWrite,
     [](KitHarness& h) {
       (void)h;
       return std::vector<std::string>{"capture file", h.CapturePath() + "/gone",
                                       "mkdir -p " + h.CapturePath() + "/gone"};
     }},
    {"DropFileMissing",
     {"joindoor", "1"},
     [](KitHarness& h) {
       // Points the configuration at a node directory that does not exist, while the configuration
       // record itself is found and read.
       h.config.SetNodeDir(h.NodePath() + "/node1");
       WriteAndPoint(h);
       return std::vector<std::string>{
           kMarker + "File Not Found: " + Upper(h.NodePath() + "/node1") + "\\KVDOOR.1"};
     },
     StartupExit::NoDropFile,
     [](KitHarness& h) {
       (void)h;
       return std::vector<std::string>{"drop file", "NodeDir",
                                       "host path \"" + h.NodePath() + "/node1/KVDOOR.1\""};
     }},
    {"PortOpenFails",
     {"joindoor", "1"},
     [](KitHarness& h) {
       WriteAndPoint(h);
       // Makes the link's StartCall fail with this text. StartLine passes message and note on as
       // they are, so the marker has to be part of the text here.
       h.link().failStart = ShortStr(kMarker + "Failed to open port: 8906");
       h.link().failStartNote = "COM1: no UART answers at base 3F8h, IRQ 4";
       return std::vector<std::string>{kMarker + "Failed to open port: 8906"};
     },
     StartupExit::NoPort,
     [](KitHarness& h) {
       (void)h;
       return std::vector<std::string>{"COM1: no UART answers"};
     },
     false},
};

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

// Runs one row of the table: the screen must hold exactly the expected lines, standard error must
// carry the message and end with the note, and neither the drop file nor the caller's line may
// have been touched.
TEST_P(StartupFailure, ShowsItsMessageSaysWhatToFixAndExitsWithItsCode) {
  const FailureCase& c = GetParam();
  KitHarness h({.args = c.args});
  // What the screen showed before: the fatal-error screen clears it, the port failure does not.
  h.console().WriteText("earlier text\r\n");
  // Returns the expected lines because they contain paths that are known only once the harness has
  // its directory.
  std::vector<std::string> message = c.setup(h);
  // Read after setup, so that what setup itself did to the file counts as the starting state.
  const std::string dropBefore = h.DropFileBytes();

  testing::internal::CaptureStderr();
  // An empty result means that KitInit came back without ending the program, which is a failure
  // for every row here.
  std::optional<int> code = h.RunToHalt([&] { h.kit().session().KitInit(); });
  const std::string err = testing::internal::GetCapturedStderr();

  // Must be an ASSERT: the next line dereferences the optional.
  ASSERT_TRUE(code.has_value()) << "start-up returned";
  EXPECT_EQ(*code, static_cast<int>(c.code));
  std::vector<std::string> expected;
  if (c.banner) {
    expected = {kUartBanner, std::string(kUartBanner.size(), '-')};
  } else {
    expected = {"earlier text"};
  }
  expected.insert(expected.end(), message.begin(), message.end());
  // The whole list is compared, so an extra line fails the test as surely as a missing one.
  EXPECT_EQ(h.ShownLines(), expected);
  // A headless console also tells standard error, for the sysop's log.
  EXPECT_NE(err.find(Cp437ToUtf8(message.front())), std::string::npos) << err;
  // And one line more, after the screen's text, says what to fix.
  ASSERT_FALSE(err.empty());
  // Cuts out the last line. The search starts at size - 2 to pass over the closing line end: in
  // "a\nb\n" it begins at index 2, finds the break at index 1 and yields "b\n". With no earlier
  // break, npos + 1 wraps to 0 and the whole text is taken.
  const std::string last = err.substr(err.find_last_of('\n', err.size() - 2) + 1);
  for (const std::string& piece : c.note(h)) EXPECT_NE(last.find(piece), std::string::npos) << last;
  // A failed start-up does not go through DoorShutdown, so the record is not written back, not
  // even with a new time.
  EXPECT_EQ(h.DropFileBytes(), dropBefore);
  // Nothing was sent to the caller.
  EXPECT_EQ(h.link().Sent(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, StartupFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

// A caller already on the line when start-up fails reads one line of why before it closes; a
// start-up that succeeds sends them nothing of the kind.
TEST(StartupFailure, TellsTheCallerOnTheLineWhyTheCallIsNotTaken) {
  struct Case {
    const char* name;
    // The second parameter lets a case hand back the DosFiles that holds the lock. Were it local
    // to the lambda, it would be gone before KitInit runs and the node would no longer be held.
    std::function<void(KitHarness&, std::unique_ptr<DosFiles>&)> setup;
    // Empty when start-up is expected to return instead of ending the program.
    std::optional<int> code;
    std::string told;
  };
  const Case cases[] = {
      {"busy node",
       [](KitHarness& h, std::unique_ptr<DosFiles>& other) {
         WriteAndPoint(h);
         // Another door's hold on the node.
         other = std::make_unique<DosFiles>(h.machine().process());
         const Status held = other->HoldLock(ShortStr(h.ConfigFile()));
         // An ASSERT inside a lambda leaves the lambda only; the loop below goes on and would then
         // report a wrong exit code as well.
         ASSERT_TRUE(held.ok()) << held.error().message;
       },
       75, "Node 1 is busy, please call again later.\r\n"},
      {"busy node under a launcher that tries the next node",
       [](KitHarness& h, std::unique_ptr<DosFiles>& other) {
         WriteAndPoint(h);
         // RefusalText returns an empty string for a busy node when this is "1", and the exit
         // procedure sends nothing for an empty text. The exit code stays 75, so the launcher can
         // still tell what happened.
         h.machine().process().SetEnv("JOINDOOR_BUSY_QUIET", "1");
         other = std::make_unique<DosFiles>(h.machine().process());
         const Status held = other->HoldLock(ShortStr(h.ConfigFile()));
         ASSERT_TRUE(held.ok()) << held.error().message;
       },
       75, ""},
      {"configuration missing",
       [](KitHarness& h, std::unique_ptr<DosFiles>&) {
         h.WriteBbs();
         // Any failure other than a busy node gives the caller the same general sentence; the
         // detail goes to the sysop only.
         h.SetSystem(h.BbsPath() + "/nowhere");
       },
       66, "This node cannot take calls right now, please call again later.\r\n"},
      {"read-only drop file",
       [](KitHarness& h, std::unique_ptr<DosFiles>&) {
         WriteAndPoint(h);
         std::filesystem::permissions(h.DropFile(), std::filesystem::perms(0444));
       },
       73, "This node cannot take calls right now, please call again later.\r\n"},
      {"port that does not open",
       [](KitHarness& h, std::unique_ptr<DosFiles>&) {
         WriteAndPoint(h);
         // The text still reaches the caller although the link did not start, because KitInit's
         // exit procedure sends it through tellCaller and not through the link.
         h.link().failStart = ShortStr(kMarker + "Failed to open port: 8906");
       },
       69, "This node cannot take calls right now, please call again later.\r\n"},
      {"start-up that succeeds",
       [](KitHarness& h, std::unique_ptr<DosFiles>&) { WriteAndPoint(h); }, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitHarness h;
    auto line = std::make_unique<MemoryLine>();
    // Kept because ownership moves to the machine in the next statement; the pointer is good for
    // as long as the machine keeps the line.
    MemoryLine* caller = line.get();
    h.machine().WirePort(0, std::move(line));
    // Declared after the harness so that it is destroyed first: it was built from the process the
    // harness owns.
    std::unique_ptr<DosFiles> other;
    c.setup(h, other);
    testing::internal::CaptureStderr();
    const std::optional<int> code = h.RunToHalt([&] { h.kit().session().KitInit(); });
    // The text is not needed, but the capture has to be ended: GoogleTest allows one standard
    // error capture at a time, and the next round starts another.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(caller->Sent(), c.told);
  }
}

// Banner() uses the link's build name twice, in lower case within the program name and unchanged
// before "serial back end". The FOSSIL flavour checks that neither is fixed to the UART.
TEST(Banner, NamesTheProgramAndItsBackEndAndTheRuleMatchesItsLength) {
  KitHarness h({.args = {"joindoor"}, .flavour = TestLink::Flavour::Fossil});
  EXPECT_EQ(h.kit().session().Banner(), kFossilBanner);
  // With no argument DoorStart fails at its first check, so the banner can be seen on screen
  // without writing a board.
  ASSERT_EQ(h.RunToHalt([&] { h.kit().session().KitInit(); }),
            static_cast<int>(StartupExit::NoNodeNumber));
  EXPECT_EQ(h.Row(1), kFossilBanner);
  EXPECT_EQ(h.Row(2), std::string(kFossilBanner.size(), '-'));
}

// ---- Start-up that succeeds -------------------------------------------------------------------

struct NodeCase {
  const char* arg;
  int node;
};

class NodeArgument : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeArgument, NamesTheNodesFiles) {
  // The third entry shows that arguments after the node number do not matter: DoorStart reads only
  // Arg(1).
  KitHarness h({.args = {"joindoor", GetParam().arg, "ignored"}});
  // Tells the harness which node to write the files for, so it has to be set before Start.
  h.node = GetParam().node;
  h.door.SetUserName("NODE CALLER");
  ASSERT_EQ(h.Start(), std::nullopt);
  EXPECT_EQ(h.kit().state().Node.Number, GetParam().node);
  EXPECT_EQ(h.kit().state().DoorInfo.UserName(), "NODE CALLER");
  // The extension comes from the parsed number, not from the typed text: "07" gives KVDOOR.7 and
  // "$0A" gives KVDOOR.10.
  EXPECT_EQ(h.kit().session().DropFileName().str(),
            h.NodePath() + "\\KVDOOR." + std::to_string(GetParam().node));
}

// Covers a leading zero, leading blanks, hexadecimal with a dollar sign, and both ends of the
// range, 1 and 255.
INSTANTIATE_TEST_SUITE_P(Table, NodeArgument,
                         ::testing::Values(NodeCase{"07", 7}, NodeCase{"1", 1},
                                           NodeCase{"255", 255}, NodeCase{"  12", 12},
                                           NodeCase{"$0A", 10}));

TEST(Startup, SystemWithOrWithoutBackslashNamesTheSameConfiguration) {
  for (std::string suffix : {"", "\\"}) {
    KitHarness h;
    h.WriteBbs();
    h.SetSystem(h.BbsPath() + suffix);
    ASSERT_EQ(h.RunToHalt([&] { h.kit().session().KitInit(); }), std::nullopt) << suffix;
    // DoorStart adds a backslash only when the last character is not one, so both spellings end
    // with exactly one.
    EXPECT_EQ(h.kit().state().BbsDir.str(), h.BbsPath() + "\\");
    EXPECT_EQ(h.kit().state().BbsConfig.BoardName(), "TEST BBS");
  }
}

TEST(Startup, ReadsBothRecordsAndHandsTheLinkItsSettings) {
  KitHarness h;
  h.config.SetComPort(2);
  // Base and vector are text in the record and go through StrToInt, where a dollar sign means
  // hexadecimal: "$2F8" becomes 0x2F8, while "11" is decimal 11. The IRQ is stored as a number.
  h.config.SetUartBase("$2F8");
  h.config.SetUartIrq(3);
  h.config.SetUartVector("11");
  h.config.SetLineParity('E');
  h.config.SetLineDataBits(7);
  h.config.SetFossilRequired(1);
  h.door.SetOnlineBaud(19200);
  ASSERT_EQ(h.Start(), std::nullopt);
  const LinkStart& s = h.link().LastStart();
  EXPECT_EQ(s.comPort, 2);
  EXPECT_EQ(s.uartBase, 0x2F8);
  EXPECT_EQ(s.uartIrq, 3);
  EXPECT_EQ(s.uartVector, 11);
  EXPECT_EQ(s.lineParity, 'E');
  EXPECT_EQ(s.lineDataBits, 7);
  EXPECT_EQ(s.fossilRequired, 1);
  EXPECT_EQ(s.onlineBaud, 19200);
  EXPECT_FALSE(s.localMode);
  // ComPort 2 less 1. StartLine sets the index only when the call is not in local mode.
  EXPECT_EQ(h.kit().state().PortIndex, 1);  // 0-based
  EXPECT_EQ(h.link().Ops(), (std::vector<std::string>{"start", "open"}));
}

// A record file shorter than its record is a run-time error (100), not a partial record: the
// program ends with that code before the link is opened, and the drop file is left as it was.
struct ShortRecordCase {
  const char* name;
  const char* file;  // relative to the test directory
  std::size_t size;  // bytes left in it
};

class ShortRecord : public ::testing::TestWithParam<ShortRecordCase> {};

TEST_P(ShortRecord, EndsWithReadPastEnd) {
  const ShortRecordCase& c = GetParam();
  KitHarness h;
  h.WriteBbs();
  h.SetSystem(h.BbsPath());
  const std::string whole = h.ReadFile(c.file);
  h.dir().WriteFile(c.file, whole.substr(0, c.size));
  // Taken after the cut, so for the drop file cases the shortened file is the one that must stay
  // unchanged.
  const std::string dropBefore = h.DropFileBytes();
  EXPECT_EQ(h.RunToHalt([&] { h.kit().session().KitInit(); }), 100);
  // DoorStart reads both records before StartLine, so a bad one must leave the link's log empty.
  EXPECT_EQ(h.link().Ops(), std::vector<std::string>{});
  EXPECT_EQ(h.DropFileBytes(), dropBefore);
}

// Each record is tried both empty and cut just short, since a check for an empty file alone would
// let the second through.
INSTANTIATE_TEST_SUITE_P(Table, ShortRecord,
                         ::testing::Values(ShortRecordCase{"ConfigOneShort", "BBS/CONFIG.1", 9999},
                                           ShortRecordCase{"ConfigEmpty", "BBS/CONFIG.1", 0},
                                           ShortRecordCase{"DropOneShort", "NODE/KVDOOR.1", 1452},
                                           ShortRecordCase{"DropEmpty", "NODE/KVDOOR.1", 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// DoorStart widens the sharing mode for one read through a FileModeScope. If the mode were not put
// back, files the door opens later would be opened with the wrong sharing.
TEST(Startup, TheFileModeIsPutBackAfterTheSharedConfigurationRead) {
  KitHarness h;
  const std::uint8_t before = h.machine().dos().FileMode;
  ASSERT_EQ(h.Start(), std::nullopt);
  EXPECT_EQ(h.machine().dos().FileMode, before);
}

// StartLine calls StartCall in local mode too and only passes the flag along; whether anything is
// opened is the back end's choice, and the two flavours differ in it.
TEST(Startup, LocalModeOpensNoLineInTheUartBuildButInitialisesTheFossilDriver) {
  for (auto flavour : {TestLink::Flavour::Uart, TestLink::Flavour::Fossil}) {
    KitHarness h({.flavour = flavour});
    h.door.SetLocalMode(true);
    ASSERT_EQ(h.Start(), std::nullopt);
    EXPECT_TRUE(h.link().LastStart().localMode);
    EXPECT_EQ(h.link().IsOpen(), flavour == TestLink::Flavour::Fossil);
  }
}

TEST(Startup, GraphicsModeIsAnsOnlyForExactCapitals) {
  // "AN" and the empty string check that a part of the word is not enough; whatever is not exactly
  // "ANS" falls back to "ASC".
  const std::pair<const char*, const char*> cases[] = {
      {"ANS", "ANS"}, {"ans", "ASC"}, {"AnS", "ASC"}, {"AN", "ASC"}, {"", "ASC"}, {"ASC", "ASC"}};
  for (auto [graphics, mode] : cases) {
    KitHarness h;
    h.door.SetGraphics(graphics);
    ASSERT_EQ(h.Start(), std::nullopt);
    EXPECT_EQ(h.kit().state().GraphicsMode, mode) << graphics;
  }
}

TEST(Startup, StartsTheClocksAndTheClockCountsStartUp) {
  KitHarness h;
  // Moves the clock off its starting value, so that a tick field left at that value would not pass
  // by chance.
  h.clock().Advance(1000);
  ASSERT_EQ(h.Start(), std::nullopt);
  // StartTick is set before DoorStart and the other two near its end; they agree here because the
  // clock stands still while start-up runs.
  EXPECT_EQ(h.kit().callClock().StartTick, h.clock().Ticks());
  EXPECT_EQ(h.kit().callClock().ActivityTick, h.clock().Ticks());
  EXPECT_EQ(h.kit().callClock().StatusTick, h.clock().Ticks());
  EXPECT_FALSE(h.kit().callClock().TimeWarned);
}

// ---- The local screen after start-up ----------------------------------------------------------

struct CursorCase {
  const char* name;
  bool statusLine;
  int rows;
  int col, row;              // cursor before start-up (screen position)
  int windowTop;             // window after start-up
  int screenCol, screenRow;  // cursor after start-up (screen position)
};

// With the status line the window starts at row 3, so the cursor goes to row - 2 inside it: row 5
// becomes window row 3, screen row 5. Rows 1 and 2 give -1 and 0, outside the window, so the
// cursor stays at column 1, row 3. Without it the cursor goes one row up and a line end follows:
// row 5 goes to 4 and comes back to column 1 of 5, row 1 cannot go up and ends on 2, and row 25
// ends on 25 without scrolling.
const CursorCase kCursorCases[] = {
    {"StatusOnMidScreen", true, 25, 10, 5, 3, 10, 5},
    {"StatusOnRow1", true, 25, 10, 1, 3, 1, 3},
    {"StatusOnRow2", true, 25, 7, 2, 3, 1, 3},
    {"StatusOnRow3", true, 25, 7, 3, 3, 7, 3},
    {"StatusOnLastRow", true, 25, 1, 25, 3, 1, 25},
    {"StatusOffMidScreen", false, 25, 10, 5, 1, 1, 5},
    {"StatusOffRow1", false, 25, 10, 1, 1, 1, 2},
    {"StatusOffLastRow", false, 25, 30, 25, 1, 1, 25},
    {"StatusOnTallScreen", true, 50, 4, 40, 3, 4, 40},
};

class StartupCursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(StartupCursor, KeepsTheScreenPositionUnderTheWindow) {
  const CursorCase& c = GetParam();
  KitHarness h({.rows = c.rows});
  h.door.SetStatusLineOn(c.statusLine);
  // Puts known text on the two rows the status line takes, so the end of the test can tell whether
  // they were drawn over or left alone.
  h.console().WriteText("line one\r\nline two\r\n");
  // Comes after the text, since writing moves the cursor. The window still covers the full screen
  // here, so window and screen positions are the same.
  h.console().GotoXY(c.col, c.row);
  ASSERT_EQ(h.Start(), std::nullopt);
  LocalConsole& con = h.console();
  // SetUpWindow takes the height before it narrows the window; taken afterwards it would be 23 on
  // a 25-row screen with the status line on.
  EXPECT_EQ(h.kit().state().ScreenRows, c.rows);
  EXPECT_EQ(con.WindowTop(), c.windowTop);
  EXPECT_EQ(con.WindowBottom(), c.rows);
  EXPECT_EQ(con.WindowLeft(), 1);
  EXPECT_EQ(con.WindowRight(), 80);
  EXPECT_EQ(con.WhereX(), c.screenCol);
  // WhereY counts from the top of the window: window row 3 with the top at 3 is screen row 3 + 3 -
  // 1 = 5.
  EXPECT_EQ(con.WhereY() + con.WindowTop() - 1, c.screenRow);
  // The kit cursor is where the console cursor ended.
  EXPECT_EQ(h.kit().state().CursorCol, c.screenCol);
  // The kit cursor is kept in screen rows, unlike the console's, so it is compared without a
  // conversion.
  EXPECT_EQ(h.kit().state().CursorRow, c.screenRow);
  if (c.statusLine) {
    // The status line has been drawn over the two rows.
    EXPECT_EQ(h.Row(1).substr(0, 8), "JOHN DOE");
    // A text attribute holds the background in the high four bits and the foreground in the low
    // four: 1 * 16 + 14 = 30.
    EXPECT_EQ(con.CellAt(1, 1).attr, 1 * 16 + 14);
  } else {
    // Start-up does not clear the screen, so without a status line the old first row remains.
    EXPECT_EQ(h.Row(1), "line one");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StartupCursor, ::testing::ValuesIn(kCursorCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Capture file -----------------------------------------------------------------------------

TEST(Capture, CreatedWhenMissingAndKeptToTheProgramsNormalEnd) {
  KitHarness h;
  h.door.SetCaptureOn(true);
  ASSERT_EQ(h.Start(), std::nullopt);
  // OpenCapture creates the file during start-up, before any text is captured.
  EXPECT_TRUE(h.dir().Exists("CAP/KVCAP1.CAP"));
  h.machine().textFiles().Write(h.kit().state().CaptureFile, "captured text");
  // The door's own end, not a kit shut-down: the text must still reach the file.
  EXPECT_EQ(h.RunToHalt([&] { h.machine().halt().Exit(0); }), 0);
  // The text gets here through the exit procedure that KitInit registers, which calls
  // CloseCapture; DoorShutdown is not run on this path.
  EXPECT_EQ(h.ReadFile("CAP/KVCAP1.CAP"), "captured text");
}

TEST(Capture, ReachesTheFileWhenARunTimeErrorEndsTheProgram) {
  KitHarness h;
  h.door.SetCaptureOn(true);
  ASSERT_EQ(h.Start(), std::nullopt);
  h.machine().textFiles().Write(h.kit().state().CaptureFile, "before the error");
  // A run-time error runs the exit procedures as well and keeps its own code as the exit code.
  EXPECT_EQ(h.RunToHalt([&] { h.machine().halt().RunError(5); }), 5);
  EXPECT_EQ(h.ReadFile("CAP/KVCAP1.CAP"), "before the error");
  // A run-time error is no kit shut-down: the drop file is as the BBS wrote it.
  EXPECT_EQ(h.ReadDropFile().TimeLeft(), 3600);
}

TEST(Capture, AppendsAfterTheOldText) {
  KitHarness h;
  h.door.SetCaptureOn(true);
  h.dir().MakeDir("CAP");
  // The file exists before start-up, so OpenCapture takes the Append branch; Rewrite would lose
  // the old call.
  h.dir().WriteFile("CAP/KVCAP1.CAP", "old call\r\n");
  ASSERT_EQ(h.Start(), std::nullopt);
  h.machine().textFiles().Write(h.kit().state().CaptureFile, "new call\r\n");
  // Here the link's shut-down closes the file, and the exit procedure then calls CloseCapture
  // again. CaptureOpen is already false by that time, so the second call does nothing.
  EXPECT_EQ(h.RunToHalt([&] { h.kit().session().EndCall(); }), 0);
  EXPECT_EQ(h.ReadFile("CAP/KVCAP1.CAP"), "old call\r\nnew call\r\n");
}

TEST(Capture, NotOpenedWhenTheCallersRecordDoesNotAsk) {
  KitHarness h;
  ASSERT_EQ(h.Start(), std::nullopt);
  EXPECT_EQ(h.RunToHalt([&] { h.kit().session().EndCall(); }), 0);
  // Checked after the shut-down too: CloseCapture returns at once when no file was opened, and so
  // creates none.
  EXPECT_FALSE(h.dir().Exists("CAP/KVCAP1.CAP"));
}

// ---- Shut-down --------------------------------------------------------------------------------

TEST(Shutdown, WritesTimeLeftAndKeepsEveryOtherByte) {
  KitHarness h;
  // Bytes no field covers, and fields the kit does not change, must come back as they were.
  for (std::size_t i = 0; i < h.door.kSize; ++i)
    h.door.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // These follow the loop because the byte pattern also fills the fields that steer start-up; set
  // earlier, they would be overwritten by it.
  h.door.SetTimeLeft(3600);
  h.door.SetLocalMode(false);
  h.door.SetCaptureOn(false);
  h.door.SetStatusLineOn(false);
  h.door.SetCarrierLost(false);
  h.door.SetGraphics("ANS");
  ASSERT_EQ(h.Start(), std::nullopt);
  const DoorInfoRecord before = h.door;
  h.clock().AdvanceSeconds(600);
  EXPECT_EQ(h.RunToHalt([&] { h.kit().session().EndCall(); }), 0);
  const DoorInfoRecord after = h.ReadDropFile();
  // 3600 seconds at the start less the 600 the clock was advanced.
  EXPECT_EQ(after.TimeLeft(), 3000);
  for (std::size_t i = 0; i < before.kSize; ++i) {
    // The four bytes of the time left, the one field shut-down changes, are left out of the
    // comparison.
    if (i >= 368 && i < 372) continue;
    EXPECT_EQ(after.bytes[i], before.bytes[i]) << "byte " << i;
  }
}

TEST(Shutdown, TimeLeftMayBeNegative) {
  KitHarness h;
  h.door.SetTimeLeft(100);
  ASSERT_EQ(h.Start(), std::nullopt);
  h.clock().AdvanceSeconds(200);
  EXPECT_EQ(h.RunToHalt([&] { h.kit().session().EndCall(); }), 0);
  // 100 - 200: the time is stored with its sign and not held at zero, so the BBS can see by how
  // much the call ran over.
  EXPECT_EQ(h.ReadDropFile().TimeLeft(), -100);
}

struct OrderCase {
  const char* name;
  TestLink::Flavour flavour;
  bool localMode;
  std::vector<std::string> ops;
};

class ShutdownOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ShutdownOrder, FollowsTheBackEnd) {
  const OrderCase& c = GetParam();
  KitHarness h({.flavour = c.flavour});
  // With capture on, closing the file is a real step, so its place in the order can be checked.
  h.door.SetCaptureOn(true);
  h.door.SetLocalMode(c.localMode);
  ASSERT_EQ(h.Start(), std::nullopt);
  // Drops the entries start-up made, such as "start" and "open", so that the log holds the
  // shut-down alone.
  h.link().ClearOps();
  EXPECT_EQ(h.RunToHalt([&] { h.kit().session().EndCall(); }), 0);
  EXPECT_EQ(h.link().Ops(), c.ops);
}

// DoorShutdown only hands its steps to the link, which decides their order. The UART back end
// finishes both files before it drains the line; the FOSSIL one drains first and closes the
// capture last. In local mode "drain" and "close" drop out and the two file steps keep their
// order.
INSTANTIATE_TEST_SUITE_P(
    Table, ShutdownOrder,
    ::testing::Values(
        OrderCase{"Uart",
                  TestLink::Flavour::Uart,
                  false,
                  {"capture-closed", "drop-written", "drain", "close"}},
        OrderCase{"Fossil",
                  TestLink::Flavour::Fossil,
                  false,
                  {"drain", "drop-written", "close", "capture-closed"}},
        OrderCase{"UartLocal", TestLink::Flavour::Uart, true, {"capture-closed", "drop-written"}},
        OrderCase{
            "FossilLocal", TestLink::Flavour::Fossil, true, {"drop-written", "capture-closed"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Shutdown, AltHInTheKeyboardEndsTheCallAndWritesTheDropFile) {
  // SIGTERM, SIGINT and, in local mode, SIGHUP reach the kit as this key.
  for (bool local : {false, true}) {
    KitHarness h;
    h.door.SetLocalMode(local);
    ASSERT_EQ(h.Start(), std::nullopt);
    h.clock().AdvanceSeconds(60);
    // Only places the key in the keyboard; nothing ends until PollKey reads it.
    h.PressScan(Scan::AltH);
    EXPECT_EQ(h.RunToHalt([&] { h.kit().poll().PollKey(); }), 0);
    DoorInfoRecord drop = h.ReadDropFile();
    // 3600 less the 60 seconds that passed.
    EXPECT_EQ(drop.TimeLeft(), 3540) << local;
    // Ending the call from the keyboard must not be recorded as a lost carrier.
    EXPECT_FALSE(drop.CarrierLost());
  }
}

TEST(Shutdown, DropFileIsReplacedWholeAndNoTemporaryIsLeft) {
  KitHarness h;
  ASSERT_EQ(h.Start(), std::nullopt);
  EXPECT_EQ(h.RunToHalt([&] { h.kit().session().EndCall(); }), 0);
  // The record is written back at its full size, with nothing cut off or added.
  EXPECT_EQ(h.DropFileBytes().size(), DoorInfoRecord::kSize);
  // The listing must be this one name, so a helper file left behind by the replacement would show
  // up here.
  EXPECT_EQ(h.dir().List("NODE"), "KVDOOR.1");
}

}  // namespace
