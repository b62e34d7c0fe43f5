/*
 * Checks the bytes of messages on the wire, what the decoder refuses, and how a screen is carried
 * over to a copy. Expected and broken messages are spelled out or built with Raw, apart from the
 * encoder, while round trips go through Encode. DecodeBytewise feeds one byte at a time, so the
 * tests that use it also cover messages arriving in pieces. Mirror joins the parts in order:
 * ChangedRuns and FrameOf on one screen, the wire, then ApplyFrame on the other.
 */
#include "platform/view/view_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using view::Decoder;
using view::Role;

// Written out here and not taken from the code under test, so a wrong byte order there cannot
// hide. Le32(0x01020304) is 04 03 02 01.
std::string Le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Puts a type and the matching length before a payload of any content, so that messages can be
// built that Encode would not make, such as a Key of 17 bytes.
std::string Raw(view::MessageType type, const std::string& payload) {
  return std::string(1, static_cast<char>(type)) +
         Le32(static_cast<std::uint32_t>(payload.size())) + payload;
}

// Feeds `bytes` one at a time and collects what the decoder gives; stops at an error.
struct Decoded {
  std::vector<view::Message> messages;
  bool failed = false;
  std::string error;
};
Decoded DecodeBytewise(Role peer, const std::string& bytes,
                       std::size_t max = view::kMaxDoorPayload) {
  Decoder d(peer, max);
  Decoded out;
  // Next runs after every byte, so each prefix of the stream must give NeedMore or a finished
  // message; one taken too early would show up here.
  for (char c : bytes) {
    d.Feed(std::string_view(&c, 1));
    view::Message m;
    Decoder::Status s;
    while ((s = d.Next(m)) == Decoder::Status::Ready) out.messages.push_back(m);
    if (s == Decoder::Status::Bad) {
      out.failed = true;
      out.error = d.Error();
      return out;
    }
  }
  return out;
}

// Values at the edges: the last row and column, cell bytes above 0x7F, which go wrong if a char's
// sign is kept, and four different bytes in the bell count.
view::Frame SampleFrame() {
  view::Frame f;
  f.cursorRow = 25;
  f.cursorCol = 80;
  f.cursorStart = 0x20;  // hidden
  f.cursorEnd = 7;
  f.bells = 0x01020304;
  f.runs.push_back({1, 1, {{'A', 0x1F}, {0xDB, 0x8E}}});
  f.runs.push_back({25, 80, {{0xFF, 0x00}}});
  return f;
}

TEST(ViewProtocol, EveryMessageComesBackAsItWasSentWhateverTheByteSplits) {
  const std::vector<view::Message> doorSide = {
      view::Info{7, 50, 123456, "J\x94rg", 0, "", "", ""},
      view::Info{2, 25, 99, "JOHN DOE", 1798000000, "joindoor_uart", "General \xAE Chat", ""},
      view::Info{3, 25, 7, "JANE", 1798000000, "joindoor_fossil", "", "UTF-8, 80x24, xterm"},
      SampleFrame(),
      view::Frame{},
      view::Ended{-3, "Runtime error 2 at 0000:1234."},
      view::Ended{0, ""}};
  std::string bytes = view::EncodeHeader(Role::Door);
  for (const auto& m : doorSide) bytes += view::Encode(m);
  Decoded got = DecodeBytewise(Role::Door, bytes);
  EXPECT_FALSE(got.failed) << got.error;
  EXPECT_EQ(got.messages, doorSide);

  const std::vector<view::Message> viewerSide = {view::Key{'a', 0}, view::Key{0, 59},
                                                 view::Key{0x1B, 0}};
  bytes = view::EncodeHeader(Role::Viewer);
  for (const auto& m : viewerSide) bytes += view::Encode(m);
  got = DecodeBytewise(Role::Viewer, bytes, view::kMaxViewerPayload);
  EXPECT_FALSE(got.failed) << got.error;
  EXPECT_EQ(got.messages, viewerSide);
}

TEST(ViewProtocol, TheWireFormatIsTheDocumentedOne) {
  // The literals hold zero bytes, so their length is given. They are split after \x02 because a D
  // right behind it would be read as one more hex digit.
  EXPECT_EQ(view::EncodeHeader(Role::Door), std::string("JDVW\x02"
                                                        "D\0\0",
                                                        8));
  EXPECT_EQ(view::EncodeHeader(Role::Viewer), std::string("JDVW\x02"
                                                          "V\0\0",
                                                          8));
  EXPECT_EQ(view::Encode(view::Key{0, 73}), std::string("\x10\x02\0\0\0\0\x49", 7));
  // The length 0x12 is 18 bytes: node 1, rows 1, process id 4, caller 1 + 2, start 4, program 1 +
  // 1, conference 1 + 2.
  EXPECT_EQ(view::Encode(view::Info{1, 25, 0x0A0B0C0D, "AB", 0x01020304, "P", "CD", ""}),
            std::string("\x01\x12\0\0\0\x01\x19\x0D\x0C\x0B\x0A\x02"
                        "AB\x04\x03\x02\x01\x01P\x02"
                        "CD",
                        23));
  // The caller's terminal, when known, follows as one more text.
  EXPECT_EQ(view::Encode(view::Info{1, 25, 0x0A0B0C0D, "AB", 0x01020304, "P", "CD", "T"}),
            std::string("\x01\x14\0\0\0\x01\x19\x0D\x0C\x0B\x0A\x02"
                        "AB\x04\x03\x02\x01\x01P\x02"
                        "CD\x01T",
                        25));
  // The cursor shape keeps its defaults, 6 and 7. The length 0x11 is 17: ten bytes up to and
  // including the run count, three for the run's header and four for its two cells.
  view::Frame f;
  f.cursorRow = 3;
  f.cursorCol = 4;
  f.runs.push_back({2, 79, {{'x', 0x07}, {'y', 0x70}}});
  EXPECT_EQ(view::Encode(f), std::string("\x02\x11\0\0\0"
                                         "\x03\x04\x06\x07\0\0\0\0\x01\0"
                                         "\x02\x4F\x02x\x07y\x70",
                                         22));
}

TEST(ViewProtocol, APeerThatIsNotTheRightOneIsRefused) {
  std::string header = view::EncodeHeader(Role::Door);
  std::string otherVersion = header;
  otherVersion[4] = 1;
  struct Case {
    const char* name;
    Role expect;
    std::string bytes;
    std::string says;
  };
  const Case cases[] = {
      {"another version", Role::Door, otherVersion, "version 1"},
      {"a viewer where a door was expected", Role::Door, view::EncodeHeader(Role::Viewer),
       "not a door"},
      {"a door where a viewer was expected", Role::Viewer, header, "not a viewer"},
      {"reserved bytes set", Role::Door,
       std::string("JDVW\x02"
                   "D\x01\0",
                   8),
       "not a door"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded got = DecodeBytewise(c.expect, c.bytes);
    EXPECT_TRUE(got.failed);
    EXPECT_NE(got.error.find(c.says), std::string::npos) << got.error;
  }
}

TEST(ViewProtocol, AForeignPeerIsFoundOutOnItsFirstByte) {
  Decoder d(Role::Viewer, view::kMaxViewerPayload);
  // G differs from J, so Next must not wait for the other seven header bytes.
  d.Feed("G");
  view::Message m;
  EXPECT_EQ(d.Next(m), Decoder::Status::Bad);
  EXPECT_NE(d.Error().find("does not speak"), std::string::npos) << d.Error();
}

TEST(ViewProtocol, BadMessagesAreErrorsThatStay) {
  using T = view::MessageType;
  // The first eight bytes of a frame: cursor at row 1, column 1, shape 6 to 7, no bells. The cases
  // that use it add the run count and what follows, where their error lies.
  const std::string frameHead = std::string("\x01\x01\x06\x07", 4) + Le32(0);
  struct Case {
    const char* name;
    Role from;
    std::string message;
  };
  // The run past column 80 starts at 0x50 = 80 and has two cells. The frame with too many runs
  // claims two and holds one. The length beyond any screen comes without a payload, as it must be
  // refused from the message header alone.
  const Case cases[] = {
      {"unknown type", Role::Door, Raw(static_cast<T>(9), "")},
      {"a key from the door", Role::Door, Raw(T::Key, "a\0")},
      {"a frame from a viewer", Role::Viewer, Raw(T::Frame, "")},
      {"a viewer's message too long", Role::Viewer, Raw(T::Key, std::string(17, 'a'))},
      {"a length beyond any screen", Role::Door,
       std::string(1, static_cast<char>(T::Frame)) + Le32(0x7FFFFFFF)},
      {"a key that is neither a character nor a scan code", Role::Viewer,
       Raw(T::Key, std::string("\0\0", 2))},
      {"a key that is both", Role::Viewer, Raw(T::Key, "a;")},
      {"a key of three bytes", Role::Viewer, Raw(T::Key, "abc")},
      {"a run past column 80", Role::Door,
       Raw(T::Frame, frameHead + std::string("\x01\0", 2) + "\x01\x50\x02xxyy")},
      {"a run of no cells", Role::Door,
       Raw(T::Frame, frameHead + std::string("\x01\0", 2) + std::string("\x01\x01\0", 3))},
      {"more runs than the payload holds", Role::Door,
       Raw(T::Frame, frameHead + std::string("\x02\0", 2) + "\x01\x01\x01xx")},
      {"a frame with bytes left over", Role::Door,
       Raw(T::Frame, frameHead + std::string("\0\0", 2) + "z")},
      {"a cursor in column 81", Role::Door,
       Raw(T::Frame, std::string("\x01\x51\x06\x07", 4) + Le32(0) + std::string("\0\0", 2))},
      {"info for node 0", Role::Door,
       Raw(T::Info, std::string("\0\x19", 2) + Le32(1) + std::string("\0", 1) + Le32(0) +
                        std::string("\0\0", 2))},
      {"info without the start, program and conference", Role::Door,
       Raw(T::Info, std::string("\x01\x19", 2) + Le32(1) + std::string("\0", 1))},
      {"a caller's name longer than its payload", Role::Door,
       Raw(T::Info, std::string("\x01\x19", 2) + Le32(1) +
                        "\x05"
                        "ab")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A correct message follows the bad one and must not be delivered: after an error the decoder
    // may not find its way back into the stream.
    std::string good =
        c.from == Role::Door ? view::Encode(view::Ended{0, "x"}) : view::Encode(view::Key{'k', 0});
    Decoded got = DecodeBytewise(c.from, view::EncodeHeader(c.from) + c.message + good);
    EXPECT_TRUE(got.failed);
    EXPECT_TRUE(got.messages.empty()) << "nothing after a bad message is taken";
  }
}

TEST(ViewProtocol, AnIncompleteMessageWaitsForTheRest) {
  std::string bytes = view::EncodeHeader(Role::Door) + view::Encode(SampleFrame());
  Decoder d(Role::Door, view::kMaxDoorPayload);
  // All but the last byte. The first Next uses up the header, while the frame stays in the buffer
  // until its last byte comes.
  d.Feed(std::string_view(bytes).substr(0, bytes.size() - 1));
  view::Message m;
  EXPECT_EQ(d.Next(m), Decoder::Status::NeedMore);
  d.Feed(std::string_view(bytes).substr(bytes.size() - 1));
  ASSERT_EQ(d.Next(m), Decoder::Status::Ready);
  EXPECT_EQ(std::get<view::Frame>(m), SampleFrame());
  EXPECT_EQ(d.Next(m), Decoder::Status::NeedMore);
}

// ---- Frames of a screen ----------------------------------------------------------------------

struct Mirror {
  // `screen` stands at the door's end, `copy` at the viewer's; what one shows reaches the other
  // only through the frames of Step.
  LocalConsole screen{25};
  LocalConsole copy{25};
  std::vector<Cell> shadow;
  std::uint32_t bells = 0;
  bool first = true;

  // Carries one update from `screen` to `copy` and returns the frame as sent. DecodeBytewise makes
  // a new decoder each time, which is why a header goes before every frame.
  view::Frame Step() {
    view::Frame f = view::FrameOf(screen, view::ChangedRuns(screen, shadow, first));
    first = false;
    // Through the wire, as a viewer gets it.
    Decoded got = DecodeBytewise(Role::Door, view::EncodeHeader(Role::Door) + view::Encode(f));
    EXPECT_EQ(got.messages.size(), 1u);
    view::ApplyFrame(std::get<view::Frame>(got.messages.at(0)), copy, bells);
    return f;
  }
  bool Same() const {
    for (int r = 1; r <= screen.Rows(); ++r)
      for (int c = 1; c <= LocalConsole::kColumns; ++c)
        if (screen.CellAt(r, c) != copy.CellAt(r, c)) return false;
    return screen.CursorRow() == copy.CursorRow() && screen.CursorCol() == copy.CursorCol() &&
           screen.CursorStart() == copy.CursorStart() && screen.CursorEnd() == copy.CursorEnd();
  }
};

TEST(ViewFrames, ACopyFollowsTheScreenThroughFramesOfWhatChanged) {
  Mirror m;
  m.screen.TextAttr = 0x1E;
  m.screen.WriteText("Hello, sysop");
  m.screen.PutCell(25, 80, Cell{0xB2, 0xCF});
  view::Frame first = m.Step();
  // All cells are sent, and a full row is one run of 80, hence 25 runs.
  EXPECT_EQ(first.runs.size(), 25u) << "the first frame has every row whole";
  EXPECT_TRUE(m.Same());

  EXPECT_TRUE(m.Step().runs.empty()) << "nothing changed, no cells";

  m.screen.PutCell(10, 40, Cell{'x', 0x07});
  view::Frame one = m.Step();
  ASSERT_EQ(one.runs.size(), 1u);
  EXPECT_EQ(one.runs[0].row, 10);
  EXPECT_EQ(one.runs[0].col, 40);
  EXPECT_EQ(one.runs[0].cells, (std::vector<Cell>{{'x', 0x07}}));
  EXPECT_TRUE(m.Same());

  // Two changes with two unchanged cells between them are one run; with three, two runs.
  m.screen.PutCell(5, 1, Cell{'a', 0x07});
  m.screen.PutCell(5, 4, Cell{'b', 0x07});
  m.screen.PutCell(5, 8, Cell{'c', 0x07});
  // The first run's four cells include the unchanged columns 2 and 3; columns 5 to 7 are not sent.
  view::Frame joined = m.Step();
  ASSERT_EQ(joined.runs.size(), 2u);
  EXPECT_EQ(joined.runs[0].col, 1);
  EXPECT_EQ(joined.runs[0].cells.size(), 4u);
  EXPECT_EQ(joined.runs[1].col, 8);
  EXPECT_EQ(joined.runs[1].cells.size(), 1u);
  EXPECT_TRUE(m.Same());

  m.screen.SetHardwareCursor(12, 33);
  m.screen.SetCursorShape(0x20, 0);
  view::Frame moved = m.Step();
  EXPECT_TRUE(moved.runs.empty());
  EXPECT_EQ(moved.cursorRow, 12);
  EXPECT_EQ(moved.cursorCol, 33);
  EXPECT_TRUE(m.Same());
  EXPECT_FALSE(m.copy.CursorVisible());

  m.screen.ClrScr();
  m.Step();
  EXPECT_TRUE(m.Same());
}

TEST(ViewFrames, ABellRungOnTheScreenRingsOnTheCopyOnce) {
  Mirror m;
  m.Step();
  // Taken after the first frame, so that anything it rang is not counted.
  int before = m.copy.Bells();
  m.screen.WriteChar(0x07);
  m.screen.WriteChar(0x07);
  m.Step();
  EXPECT_EQ(m.copy.Bells(), before + 1);
  // This frame repeats the same running count, which equals `bells` by now, so ApplyFrame stays
  // silent.
  m.Step();
  EXPECT_EQ(m.copy.Bells(), before + 1) << "no new bell, none rung";
}

}  // namespace
