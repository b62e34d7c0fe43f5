/*
 * Runs the mail scan over header files built for each test and checks the counters it leaves, the
 * rows on the local screen and the bytes sent to the caller. A test first makes its settings in
 * the harness, then starts the door, sets the conference path in the door's own record and runs
 * the scan; the scanner reads that record by reference, so the path set last is the one scanned. A
 * message's place in the vector, counted from 1, is its message number. A second fixture compares
 * the whole output for a caller without ANSI colour.
 */
#include "door/mail_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/testing/door_test_fixture.h"

namespace {

// ---- Mail scan -------------------------------------------------------------------------------

class MailScan : public DoorTest {
 protected:
  void StartIn(const std::vector<Message>& messages) {
    WriteMessages("MSG", messages);
    Start();
    // Set after Start because it goes into the live door's record, from which ScanMail builds the
    // header file's name.
    door->DoorInfo.SetConfPath(ShortStr(h.dir().Host("MSG")));
  }
  void Scan() {
    // An empty result means the scan came back by itself; a number would be the exit code of a
    // program that ended inside it.
    EXPECT_EQ(h.RunToHalt([&] { door->mail().ScanMail(); }), std::nullopt);
  }
  std::string Shown() const {
    std::string all;
    for (const auto& r : h.ShownLines()) all += r + "\n";
    return all;
  }
};

// Messages 3 and 5 are both for the caller, 3 by upper-casing and 5 by EALL. Status '*' puts 3 in
// the list, while 'R' only makes 5 the last other message. First and last cover every unflagged
// record, whoever it is addressed to.
TEST_F(MailScan, SummarisesTheBaseAndListsOnlyUnreadMailToTheCallerInAnyCase) {
  StartIn({{"SOMEONE", "A", "one"},
           {"OTHER", "B", "two"},
           {"john doe", "Mary Smith", "Hello John", '*'},
           {"NOBODY", "C", "four"},
           {"EALL", "Sysop", "News", 'R'}});
  Scan();
  EXPECT_EQ(door->mail().RecordTotal, 5);
  EXPECT_EQ(door->mail().FirstMsg, 1);
  EXPECT_EQ(door->mail().LastMsg, 5);
  EXPECT_EQ(door->mail().LastOtherMsg, 5);
  EXPECT_EQ(door->mail().MailCount, 1);
  EXPECT_EQ(door->mail().MailRecords[1], 3);
  const std::string shown = Shown();
  EXPECT_NE(shown.find("Messages in this base: from 1 up to 5 inclusive"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Last message to you, read : 5"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Mail for you: see the list below."), std::string::npos) << shown;
  // The 22 blanks are 21 that fill the ten-letter name to 31 and one before the colon.
  EXPECT_NE(shown.find(" 3      : Mary Smith" + std::string(22, ' ') + ": PRIV8  : Hello John"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("News"), std::string::npos);
}

TEST_F(MailScan, RowFormat) {
  // 122 fillers give the message under test the number 123, so the row shows a three-digit number.
  std::vector<Message> messages(122, Message{"X", "Y", "Z"});
  // The sender field holds at most 30 characters; a subject beyond its 24 columns is shown
  // whole.
  const std::string longSender(30, 'S');
  messages.push_back({"EALL", longSender, "abcdefghijklmnopqrstuvwxyz"});
  StartIn(messages);
  Scan();
  std::string row;
  for (const auto& r : h.ShownLines())
    if (r.rfind(" 123", 0) == 0) row = r;
  // 123 gets three fill blanks and one before the colon. The 30-letter sender gets one and one,
  // and the 26-letter subject none, since Filled never cuts.
  EXPECT_EQ(row, " 123    : " + longSender + "  : EALL   : abcdefghijklmnopqrstuvwxyz");
  // Colours on the row: cyan fields, brown colons.
  int r = 1;
  while (h.Row(r) != row) ++r;
  // Column 1 is the row's leading blank, the number fills 2 to 7, and the colon follows a blank in
  // 8.
  EXPECT_EQ(h.console().CellAt(r, 2).attr, 0x03);
  EXPECT_EQ(h.console().CellAt(r, 9).attr, 0x06);
}

// Records 2 and 5 carry a flag other than a blank and are passed over before anything is counted,
// so the last message is 4, not 5. Record 1 is for someone else but still counts as the first.
// Both unread statuses, ' ' and '*', are collected.
TEST_F(MailScan, AllIsNotForTheCallerAndFlaggedRecordsAreSkipped) {
  StartIn({{"ALL", "A", "to all"},
           {"JOHN DOE", "B", "deleted", ' ', '*'},
           {"John Doe", "C", "kept", ' '},
           {"eall", "D", "echo", '*'},
           {"JOHN DOE", "E", "flagged", ' ', 'X'}});
  Scan();
  EXPECT_EQ(door->mail().FirstMsg, 1);
  EXPECT_EQ(door->mail().LastMsg, 4);
  EXPECT_EQ(door->mail().MailCount, 2);
  EXPECT_EQ(door->mail().MailRecords[1], 3);
  EXPECT_EQ(door->mail().MailRecords[2], 4);
  const std::string shown = Shown();
  EXPECT_NE(shown.find(": EALL   : echo"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("to all"), std::string::npos);
}

// Mail to ALL passes IsForCaller only when that is the caller's own name, so this is the one way a
// row gets the ALL kind.
TEST_F(MailScan, CallerNamedAllGetsTheAllKind) {
  h.door.SetUserName("ALL");
  StartIn({{"All", "A", "for all"}});
  Scan();
  EXPECT_NE(Shown().find(": ALL    : for all"), std::string::npos) << Shown();
}

// The file exists but holds no record: the loop never runs, the numbers keep their initial 0, and
// the scan returns before the listing.
TEST_F(MailScan, EmptyHeaderFile) {
  StartIn({});
  Scan();
  const std::string shown = Shown();
  EXPECT_NE(shown.find("from 0 up to 0 inclusive"), std::string::npos) << shown;
  EXPECT_NE(shown.find("read : 0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Mail for you: none waiting."), std::string::npos) << shown;
  EXPECT_EQ(shown.find("End of the list"), std::string::npos);
}

TEST_F(MailScan, MissingMessageBase) {
  Start();
  door->DoorInfo.SetConfPath(ShortStr(h.dir().Host("NOWHERE")));
  Scan();
  const std::vector<std::string> lines = h.ShownLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("NOWHERE ...."), std::string::npos);
  EXPECT_EQ(lines[1], "   This conference has no message base.");
}

TEST_F(MailScan, SenderAndSubjectRunNoEmbeddedCommands) {
  // The command needs a real file to find; without one, LEAKED would be absent even if the command
  // ran.
  h.config.SetTextDir(0, ShortStr(h.dir().Host("TXT")));
  h.dir().WriteFile("TXT/SECRET.PCB", "LEAKED\r\n");
  StartIn(
      {{"JOHN DOE", "@TYPE:SECRET@", "@TYPE:SECRET@"}, {"JOHN DOE", "@X0Ccoloured", "for @NAME@"}});
  Scan();
  const std::string shown = Shown();
  EXPECT_EQ(shown.find("LEAKED"), std::string::npos) << shown;
  // The command's 13 characters are filled to 31 like any other sender, hence 18 blanks.
  EXPECT_NE(shown.find(": @TYPE:SECRET@" + std::string(18, ' ') + " : PRIV8  : @TYPE:SECRET@"),
            std::string::npos)
      << shown;
  // Colour and value codes still work: the sender shows in light red, @NAME@ as the name.
  EXPECT_NE(shown.find(": coloured"), std::string::npos) << shown;
  EXPECT_NE(shown.find(": for JOHN DOE"), std::string::npos) << shown;
  EXPECT_NE(h.link().Sent().find("\x1B[1;31;40mcoloured"), std::string::npos);
}

TEST_F(MailScan, ControlCharactersInSenderAndSubjectAreShownNotObeyed) {
  // Another caller's sender and subject with a screen clear, a cursor move, a key
  // reprogramming sequence, a line end and a pause byte; the colour code still works.
  StartIn({{"JOHN DOE", "Eve\x1B[2J", "\x1B[1;1H\x1B[0;68;\"x\";13p\r\n\x01@X0Cend"}});
  // A key waiting: a pause prompt would take it.
  h.link().Type("z");
  Scan();
  const std::string sent = h.link().Sent();
  // The only escape sequences the caller gets are the colour codes' own.
  for (std::size_t at = sent.find('\x1B'); at != std::string::npos;
       at = sent.find('\x1B', at + 1)) {
    // Skips ESC and [, then the digits and semicolons: ESC[1;31;40m stops at m and passes, ESC[2J
    // would stop at J and fail.
    const std::size_t end = sent.find_first_not_of("0123456789;", at + 2);
    EXPECT_TRUE(sent.compare(at, 2, "\x1B[") == 0 && end != std::string::npos && sent[end] == 'm')
        << sent.substr(at, 12);
  }
  EXPECT_NE(sent.find("Eve.[2J"), std::string::npos) << sent;
  // Each control byte reaches the caller as one dot, so the three before the colour sequence are
  // CR, LF and the pause byte.
  EXPECT_NE(sent.find(" .[1;1H.[0;68;\"x\";13p...\x1B[1;31;40mend"), std::string::npos) << sent;
  EXPECT_EQ(h.link().line.Available(), 1u);  // no pause prompt ran
  // The sysop sees the glyphs, on one row.
  std::string row;
  for (const auto& r : h.ShownLines())
    if (r.find("Eve") != std::string::npos) row = r;
  EXPECT_NE(row.find("Eve\x1B[2J"), std::string::npos) << row;
  // The literal is split because \x takes every hex digit that follows: \x01 joined to "end" would
  // swallow the e.
  EXPECT_NE(row.find(": \x1B[1;1H\x1B[0;68;\"x\";13p\r\n\x01"
                     "end"),
            std::string::npos)
      << row;
}

TEST_F(MailScan, TheSameCommandInTheHeaderFileRuns) {
  // The control for the test above: the macro unit does run @TYPE: in the sysop's own texts.
  h.config.SetTextDir(0, ShortStr(h.dir().Host("TXT")));
  h.dir().WriteFile("TXT/SECRET.PCB", "LEAKED\r\n");
  h.dir().WriteFile("BBS/CONFHDR.PCB", "@TYPE:SECRET@\r\n");
  Start();
  Choose("\r");
  EXPECT_NE(Shown().find("LEAKED"), std::string::npos);
}

// The scan's writes, byte for byte, for a caller without ANSI colour.
class MailScanWrites : public MailScan {
 protected:
  // The constructor runs before the test body, so the setting is in place before Start.
  MailScanWrites() { h.door.SetGraphics("ASC"); }
  // Call only after Start and once the path is set, as it reads the door's record.
  std::string Opening() {
    return Caller(door_text::OpenBefore) + door->DoorInfo.ConfPath().str() +
           Caller(door_text::OpenAfter) + "\r\n";
  }
  std::string Summary(const char* first, const char* last, const char* other) {
    using namespace door_text;
    return Caller(SummaryFirst) + first + Caller(SummaryMiddle) + last + Caller(SummaryEnd) +
           "\r\n" + Caller(SummaryOther) + other + "\r\n" + "\r\n";
  }
};

// Message 2 is for the caller but already read, so it shows as the last other message and the
// result is still none.
TEST_F(MailScanWrites, NoMail) {
  StartIn({{"SOMEONE", "A", "one"}, {"JOHN DOE", "B", "read", 'R'}});
  Scan();
  EXPECT_EQ(h.link().Sent(), Opening() + Summary("1", "2", "2") + Caller(door_text::ResultStart) +
                                 Caller(door_text::ResultNone) + "\r\n" + "\r\n");
}

TEST_F(MailScanWrites, NoMessageBase) {
  Start();
  door->DoorInfo.SetConfPath(ShortStr(h.dir().Host("NOWHERE")));
  Scan();
  EXPECT_EQ(h.link().Sent(), Opening() + Caller(door_text::NoMessageBase) + "\r\n" + "\r\n");
}

TEST_F(MailScanWrites, Listing) {
  using namespace door_text;
  StartIn({{"OTHER", "A", "not yours"},
           {"john doe", "Mary Smith", "Hello John", '*'},
           {"EALL", "Sysop", "A subject of more than 24 columns"}});
  Scan();
  // Mary Smith gets 21 fill blanks, Sysop 26, Hello John 14. EALL gets two and the blank before
  // the colon; the 33-character subject gets none.
  const std::string rows =
      // Number filled to 6, sender to 31, kind to 6, subject to 24.
      " 2      : Mary Smith" + std::string(21, ' ') + " : PRIV8  : Hello John" +
      std::string(14, ' ') + "\r\n" + " 3      : Sysop" + std::string(26, ' ') + " : " +
      Caller(KindEall) + "   : A subject of more than 24 columns\r\n";
  EXPECT_EQ(h.link().Sent(), Opening() + Summary("1", "3", "0") + Caller(ResultStart) +
                                 Caller(ResultFound) + "\r\n" + Caller(Headings) + "\r\n" + rows +
                                 "\r\n" + Caller(ListClosing) + "\r\n" + "\r\n");
}

TEST_F(MailScan, ListingRowColours) {
  StartIn({{"JOHN DOE", "Mary Smith", "Hello John", '*'}});
  Scan();
  // The rows' colour 3 is cyan, ANSI 36, and colour 6 is brown, ANSI 33. Grey comes before the
  // line end, so the row's colours do not carry on into the next text.
  const std::string cyan = "\x1B[0;36;40m", brown = "\x1B[0;33;40m", grey = "\x1B[0;37;40m";
  // The number's colon has its blank in brown before it; the other colons have it in cyan.
  const std::string row = cyan + " 1     " + brown + " :" + cyan + " Mary Smith" +
                          std::string(21, ' ') + " " + brown + ":" + cyan + " PRIV8 " + " " +
                          brown + ":" + cyan + " Hello John" + std::string(14, ' ') + grey + "\r\n";
  EXPECT_NE(h.link().Sent().find(row), std::string::npos) << h.link().Sent();
}

// MailCount goes on past kMaxMail, but numbers are stored only up to index 1000, the array's last;
// index 0 stays unused.
TEST_F(MailScan, MoreThanAThousandMessagesListsTheFirstThousand) {
  std::vector<Message> messages;
  for (int i = 0; i < 1005; ++i) messages.push_back({"JOHN DOE", "F", "S" + std::to_string(i + 1)});
  StartIn(messages);
  Scan();
  EXPECT_EQ(door->mail().MailCount, 1005);
  EXPECT_EQ(door->mail().MailRecords[1000], 1000);
  const std::string sent = h.link().Sent();
  std::size_t rows = 0;
  for (std::size_t at = sent.find("PRIV8"); at != std::string::npos;
       at = sent.find("PRIV8", at + 1))
    ++rows;
  EXPECT_EQ(rows, 1000u);
  // The blank after the subject is the start of its fill to 24 columns.
  EXPECT_NE(sent.find("S1000 "), std::string::npos);
  EXPECT_EQ(sent.find("S1001 "), std::string::npos);
}

// 40000 does not fit a signed 16-bit number, so this holds the counters and the shown number to
// their 32 bits. Index 39999 is message 40000.
TEST_F(MailScan, HeaderFileOfMoreThan32767Records) {
  std::vector<Message> messages(40000, Message{"X", "Y", "Z"});
  messages[39999] = {"JOHN DOE", "Last", "at the end"};
  StartIn(messages);
  Scan();
  EXPECT_EQ(door->mail().RecordTotal, 40000);
  EXPECT_EQ(door->mail().LastMsg, 40000);
  EXPECT_EQ(door->mail().MailCount, 1);
  EXPECT_NE(Shown().find(" 40000  : Last"), std::string::npos) << Shown();
}

}  // namespace
