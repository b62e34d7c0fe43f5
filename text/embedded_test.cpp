#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "text/testing/macro_test_fixture.h"

namespace {

// Which file @TYPE: shows for a name without extension: the files that exist, the caller's
// graphics mode, and the kind shown ("" for nothing).
struct TypeCase {
  std::set<std::string> files;
  const char* graphics;
  std::string shown;
};

class EmbeddedTest : public MacroTest {
 protected:
  EmbeddedTest() {
    h.door.SetTextSet(2);
    h.config.SetTextDir(2, h.dir().Path() + "/TEXT");
    // Plain text for the kit, so that display files reach the line unchanged.
    h.door.SetGraphics("ASC");
  }
  // What the caller sees of a file shown by ShowTextFile (line end first) or by DisplayFile
  // (line end after).
  static std::string ByTextFile(const std::string& body) { return "\r\n" + body; }
  static std::string ByDisplayFile(const std::string& body) { return body + "\r\n"; }
};

TEST_F(EmbeddedTest, TypeTriesTheFileKindsInOrder) {
  const std::vector<TypeCase> cases = {
      {{"PCB", "ANS", "ASC", "TXT", "DOC"}, "ANS", "PCB"},
      {{"PCB"}, "ASC", "PCB"},
      {{"ANS", "ASC", "TXT", "DOC"}, "ANS", "ANS"},
      {{"ANS", "ASC", "TXT", "DOC"}, "ASC", "ASC"},
      {{"ANS"}, "ANS", "ANS"},
      {{"ANS"}, "ASC", ""},
      {{"ANS", "TXT", "DOC"}, "ASC", ""},  // an .ANS file stops the search for a plain caller
      {{"ANS", "DOC"}, "ANS", "ANS"},
      {{"ASC", "TXT"}, "ANS", "ASC"},
      {{"ASC"}, "ASC", "ASC"},
      {{"TXT", "DOC"}, "ANS", "TXT"},
      {{"TXT"}, "ASC", "TXT"},
      {{"DOC"}, "ANS", "DOC"},
      {{"DOC"}, "ASC", "DOC"},
      {{}, "ANS", ""},
      {{}, "ASC", ""},
  };
  Start();
  int n = 0;
  for (const TypeCase& c : cases) {
    const std::string name = "NEWS" + std::to_string(++n);
    SCOPED_TRACE(name + " graphics " + c.graphics);
    for (const std::string& ext : c.files) File("TEXT/" + name + "." + ext, "kind " + ext);
    unit.MacroDoorInfo.SetGraphics(c.graphics);
    std::string expected;
    if (c.shown == "PCB") {
      expected = ByTextFile("kind PCB");
    } else if (!c.shown.empty()) {
      expected = ByDisplayFile("kind " + c.shown);
    }
    // The scan goes on right after the closing "@".
    EXPECT_EQ(Show("@TYPE:" + name + "@ end"), expected + " end");
  }
}

TEST_F(EmbeddedTest, TypeTakesTheTextSetDirectoryForAPlainName) {
  Start();
  File("TEXT/NEWS.PCB", "Hello @NAME@");
  EXPECT_EQ(ShowLine("@type:news@"), ByTextFile("Hello JOHN DOE") + "\r\n");
  // Another text set has no such file.
  unit.MacroDoorInfo.SetTextSet(3);
  EXPECT_EQ(ShowLine("@TYPE:NEWS@"), "\r\n");
}

TEST_F(EmbeddedTest, TypeUsesAPathWithADirectoryUnchanged) {
  Start();
  File("GEN/BULL1.TXT", "bulletin one");
  std::string dosDir = h.dir().Path() + "/GEN";
  for (char& c : dosDir)
    if (c == '/') c = '\\';
  EXPECT_EQ(Show("@TYPE:" + dosDir + "\\BULL1@"), ByDisplayFile("bulletin one"));
  EXPECT_EQ(Show("@TYPE:" + h.dir().Path() + "/GEN/BULL1@"), ByDisplayFile("bulletin one"));
}

TEST_F(EmbeddedTest, ADotInTheDirectoryMakesThePathComplete) {
  Start();
  File("GEN.DIR/NEWS", "no extension @NAME@");
  File("GEN.DIR/NEWS.PCB", "not this one");
  // No extension is tried: the path is taken as it stands and shown with its codes expanded.
  EXPECT_EQ(Show("@TYPE:" + h.dir().Path() + "/GEN.DIR/NEWS@"),
            ByTextFile("no extension JOHN DOE"));
  // The same for a text set directory with a dot in its name.
  unit.MacroConfig.SetTextDir(2, h.dir().Path() + "/GEN.DIR");
  EXPECT_EQ(Show("@TYPE:NEWS@"), ByTextFile("no extension JOHN DOE"));
}

TEST_F(EmbeddedTest, ABackslashAnywhereInTheLineKeepsTheTextSetDirectoryOut) {
  Start();
  File("TEXT/NEWS.PCB", "news");
  EXPECT_EQ(Show("@TYPE:NEWS@!"), ByTextFile("news") + "!");
  // The backslash after the command's "@" still counts: the name is looked for as it stands.
  EXPECT_EQ(Show("@TYPE:NEWS@ a\\b"), " a\\b");
}

TEST_F(EmbeddedTest, TypeShowsACompleteNameThroughTheTextFileWithCodesExpanded) {
  Start();
  File("TEXT/NEWS.TXT", "for @NAME@\r\nsecond");
  File("TEXT/NEWS.PCB", "not this one");
  EXPECT_EQ(Show("@TYPE:NEWS.TXT@"), ByTextFile("for JOHN DOE\r\nsecond"));
  EXPECT_EQ(Show("@TYPE:NEWS.DOC@!"), "!");
}

TEST_F(EmbeddedTest, TypedFilesPageAsTheirKindDoes) {
  struct Case {
    const char* file;  // in the text set directory
    const char* typed;
    int pauses;
    int mores;
  };
  // Page length 25 on both copies of the records: the text-file display pauses after 22 lines,
  // a display file asks More after 25.
  const std::vector<Case> cases = {
      {"LONG1.PCB", "LONG1", 1, 0},
      {"LONG2.TXT", "LONG2.TXT", 1, 0},
      {"LONG3.TXT", "LONG3", 0, 1},
      {"LONG4.ASC", "LONG4", 0, 1},
  };
  Start();
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    File(std::string("TEXT/") + c.file, lines);
    Show(std::string("@TYPE:") + c.typed + "@");
    EXPECT_EQ(script->Pauses(), c.pauses);
    EXPECT_EQ(script->Mores(), c.mores);
  }
}

TEST_F(EmbeddedTest, TypedFilesMayTypeFilesInTurn) {
  Start();
  File("TEXT/OUTER.PCB", "outer\r\n@TYPE:INNER@ after inner\r\nlast");
  File("TEXT/INNER.PCB", "inner @NAME@");
  EXPECT_EQ(Show("@TYPE:OUTER@"),
            "\r\nouter\r\n" + ByTextFile("inner JOHN DOE") + " after inner\r\nlast");
}

TEST_F(EmbeddedTest, AFileThatTypesItselfStopsAtTheNestingLimit) {
  Start();
  File("TEXT/LOOP.PCB", "loop\r\n@TYPE:LOOP@ back");
  const std::string sent = Show("@TYPE:LOOP@ done");
  EXPECT_EQ(PromptScript::Count(sent, "loop"), 16);
  EXPECT_EQ(PromptScript::Count(sent, " back"), 16);
  EXPECT_TRUE(sent.ends_with(" back done"));
  // The limit is on the nesting, not on the count: the next text types the file again.
  EXPECT_EQ(PromptScript::Count(Show("@TYPE:LOOP@"), "loop"), 16);
}

TEST_F(EmbeddedTest, CommandsOutOfPlaceStayInsideTheText) {
  Start();
  File("TEXT/NEWS.PCB", "news");
  // Not at the start of the line: the argument still comes from the seventh character on,
  // which names no file here; the scan goes on after the command's own closing "@".
  EXPECT_EQ(ShowLine("Hi @TYPE:NEWS@!"), "Hi !\r\n");
  EXPECT_EQ(ShowLine("abcdefg@X@TYPE:NEWS@ x"), "abcdefg@X x\r\n");
  // Without a closing "@" the rest of the line is the argument, and the scan is cut short.
  EXPECT_EQ(ShowLine("@TYPE:NEWS"), ByTextFile("news"));
}

TEST_F(EmbeddedTest, WildcardsNameNoFile) {
  Start();
  File("TEXT/NEWS.PCB", "news");
  File("TEXT/NEWS1.TXT", "news one");
  // The existence test would match these, and the open that follows would end the program.
  EXPECT_EQ(Show("@TYPE:NEWS*@."), ".");
  EXPECT_EQ(Show("@TYPE:NEWS?.TXT@."), ".");
  EXPECT_EQ(Show("@TYPE:*.*@."), ".");
}

TEST_F(EmbeddedTest, ShowModeLeavesCommandsAsText) {
  Start();
  File("TEXT/NEWS.PCB", "news");
  EXPECT_EQ(Show("@TYPE:NEWS@ @NAME@", EmbeddedCommands::Show), "@TYPE:NEWS@ JOHN DOE");
  EXPECT_EQ(Show("@door:UPD@@X0E", EmbeddedCommands::Show), "@door:UPD@");
}

// @DOOR: with a real batch file: a shell script that sets the caller's security level in the
// drop file to 200 and notes the argument it was given.
class DoorCommandTest : public EmbeddedTest {
 protected:
  // Writes <dir>/BATCH/<name>.bat; returns the DOS name to put after @DOOR:.
  std::string Batch(const std::string& name) {
    const std::string body = "printf '\\310' | dd of='" + h.DropFile() +
                             "' bs=1 seek=214 conv=notrunc 2>/dev/null\n"
                             "printf 'B' | dd of='" +
                             h.ConfigFile() +
                             "' bs=1 seek=1 conv=notrunc 2>/dev/null\n"
                             "printf '%s' \"$1\" > '" +
                             h.dir().Path() + "/BATCH/ARG.OUT'\n";
    File("BATCH/" + name + ".bat", body);
    return h.dir().Path() + "/BATCH/" + name;
  }
};

TEST_F(DoorCommandTest, RunsTheBatchFileAndReadsTheRecordsAgain) {
  Start();
  const std::string batch = Batch("UPDATE");
  EXPECT_EQ(Show("@SECURITY@"), "255");
  EXPECT_EQ(Show("@DOOR:" + batch + "@@SECURITY@ ok"), "200 ok");
  // The configuration record is read again as well.
  EXPECT_EQ(Show("@BOARDNAME@"), "BEST BBS");
  EXPECT_EQ(h.ReadFile("BATCH/ARG.OUT"), "1") << "the node argument as typed";
  // The kit's own copy is not read again.
  EXPECT_EQ(h.kit().state().DoorInfo.Security(), 255);
}

TEST_F(DoorCommandTest, NoBatchFileRunsNothingAndKeepsTheRecords) {
  Start();
  h.door.SetSecurity(9);
  h.WriteBbs();
  EXPECT_EQ(Show("@DOOR:UPDATE@@SECURITY@"), "255");
  EXPECT_EQ(Show("@DOOR:" + h.dir().Path() + "/BATCH/NONE@@SECURITY@"), "255");
}

TEST_F(DoorCommandTest, AnInterpreterThatCannotStartIsNotReported) {
  Start();
  const std::string batch = Batch("UPDATE");
  h.machine().process().SetEnv("COMSPEC", h.dir().Path() + "/NO/SUCH/SHELL");
  h.door.SetSecurity(9);
  h.WriteBbs();
  // The door goes on, with the records read again after the attempt.
  EXPECT_EQ(Show("@DOOR:" + batch + "@@SECURITY@ on"), "9 on");
  EXPECT_FALSE(h.dir().Exists("BATCH/ARG.OUT"));
}

TEST_F(DoorCommandTest, ANameWithABlankRunsNothing) {
  Start();
  const std::string batch = Batch("UP DATE");
  EXPECT_EQ(Show("@DOOR:" + batch + "@@SECURITY@"), "255");
  EXPECT_FALSE(h.dir().Exists("BATCH/ARG.OUT"));
}

}  // namespace
