/*
 * Drives TelnetFilter with raw byte strings and checks the data passed to the door, the protocol
 * replies and what the client is recorded as saying. Receive, Send, Start and Ask append to the
 * strings they are given, so a test clears its output before checking the next step alone. The
 * filter keeps its parsing state between calls, which lets a sequence be split over several reads.
 */
#include "platform/line/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// These are std::string objects so that + joins them with literals. A literal is split where the
// next character would be read as a hex digit: "\x63" + "b" stays two bytes.
const std::string IAC = "\xFF", SB = "\xFA", SE = "\xF0", WILL = "\xFB", DO = "\xFD", DONT = "\xFE",
                  WONT = "\xFC", NOP = "\xF1";

struct Fed {
  std::string in, out;
};

// Feeds the chunks one after another, as separate reads from the caller.
Fed Feed(const std::vector<std::string>& chunks) {
  // One filter serves every chunk, so an IAC or CR at the end of one read still governs the first
  // byte of the next.
  TelnetFilter filter;
  Fed fed;
  for (const auto& c : chunks)
    filter.Receive(reinterpret_cast<const std::uint8_t*>(c.data()), c.size(), fed.in, fed.out);
  return fed;
}

struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::string door;  // what reaches the door
};

TEST(TelnetFilter, WhatReachesTheDoor) {
  // With 20000 bytes the subnegotiation outgrows libtelnet's buffer, and only the filter's
  // inside_sub_ note keeps the rest of the run from the door.
  const std::string endless = IAC + SB + "\x18" + std::string(20000, 'A');
  const std::vector<Case> cases = {
      {"plain text", {"abc"}, "abc"},
      {"IAC IAC is a data FFh",
       {"a" + IAC + IAC + "b"},
       "a\xFF"
       "b"},
      {"IAC IAC split over two reads",
       {"a" + IAC, IAC + "b"},
       "a\xFF"
       "b"},
      {"CR alone", {"a\rb"}, "a\rb"},
      {"CR LF is one CR", {"a\r\nb"}, "a\rb"},
      {"CR NUL is one CR", {std::string("a\r\0b", 4)}, "a\rb"},
      {"CR and LF in two reads", {"a\r", "\nb"}, "a\rb"},
      {"two Enters in CR LF form", {"\r\n\r\n"}, "\r\r"},
      {"LF alone stays", {"a\nb"}, "a\nb"},
      {"a command", {"a" + IAC + NOP + "b"}, "ab"},
      {"an unknown option offered", {"a" + IAC + WILL + "\x63" + "b"}, "ab"},
      {"an unknown option asked for", {"a" + IAC + DO + "\x63" + "b"}, "ab"},
      {"a lone IAC at the end", {"ab" + IAC}, "ab"},
      {"IAC before a byte that is no command", {"a" + IAC + "xb"}, "ab"},
      {"a subnegotiation", {"a" + IAC + SB + "\x18" + "\x00VT100" + IAC + SE + "b"}, "ab"},
      {"an FFh inside a subnegotiation",
       {"a" + IAC + SB + "\x18" + IAC + IAC + IAC + SE + "b"},
       "ab"},
      {"a subnegotiation over several reads",
       {"a" + IAC + SB + "\x18xy", "zw", IAC + SE + "b"},
       "ab"},
      {"a subnegotiation never ended", {endless, "more keys"}, ""},
      {"an endless subnegotiation, ended at last", {endless, IAC + SE + "ok"}, "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Feed(c.chunks).in, c.door) << c.name;
  }
}

TEST(TelnetFilter, RefusesUnknownOptions) {
  // The caller offers an option the door does not know and asks the door for one: both are
  // refused.
  Fed fed = Feed({IAC + WILL + "\x63" + IAC + DO + "\x64"});
  // A WILL is refused with DONT and a DO with WONT; libtelnet writes both replies, as neither
  // option is in the filter's table.
  EXPECT_NE(fed.out.find(IAC + DONT + "\x63"), std::string::npos);
  EXPECT_NE(fed.out.find(IAC + WONT + "\x64"), std::string::npos);
}

TEST(TelnetFilter, OffersEchoSgaAndBinary) {
  TelnetFilter filter;
  std::string out;
  filter.Start(out);
  // BINARY is option 0, and a NUL in a plain literal would end it there, so the byte is added as a
  // counted string.
  EXPECT_EQ(out, IAC + WILL + "\x01" + IAC + WILL + "\x03" + IAC + WILL + std::string(1, '\0'));
  // The client agreeing sends nothing back for the door and needs no further reply.
  std::string in, reply;
  const std::string agree = IAC + DO + "\x01" + IAC + DO + "\x03" + IAC + DO + std::string(1, '\0');
  filter.Receive(reinterpret_cast<const std::uint8_t*>(agree.data()), agree.size(), in, reply);
  EXPECT_EQ(in, "");
  // The offers are already pending, so DO only confirms them; answering a confirmation could keep
  // two ends replying to each other.
  EXPECT_EQ(reply, "");
}

// Feeds what a client sends, as one read.
void Give(TelnetFilter& filter, const std::string& bytes, std::string& in, std::string& out) {
  filter.Receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), in, out);
}

TEST(TelnetFilter, AsksTheClientWhatItIsAndKeepsTheAnswers) {
  const std::string TTYPE = "\x18", NAWS = "\x1F", CHARSET = "\x2A";
  TelnetFilter filter;
  std::string out, in;
  filter.Ask(out);
  EXPECT_EQ(out, IAC + DO + TTYPE + IAC + DO + NAWS + IAC + WILL + CHARSET);
  out.clear();
  filter.Ask(out);
  EXPECT_EQ(out, "") << "asked once";
  EXPECT_FALSE(filter.Client().Settled());

  // Agreeing to TTYPE and CHARSET brings the questions that follow; NAWS needs none.
  Give(filter, IAC + WILL + TTYPE + IAC + WILL + NAWS + IAC + DO + CHARSET, in, out);
  EXPECT_EQ(out, IAC + SB + TTYPE + "\x01" + IAC + SE + IAC + SB + CHARSET + "\x01;UTF-8;IBM437" +
                     IAC + SE);
  out.clear();
  // A width of 255 comes with its FFh doubled.
  Give(filter,
       IAC + SB + NAWS + std::string("\0", 1) + IAC + IAC + std::string("\0\x30", 2) + IAC + SE +
           IAC + SB + TTYPE + std::string("\0", 1) + "xterm-256color" + IAC + SE + "k",
       in, out);
  // TTYPE and NAWS are answered by now, but CHARSET is only agreed to, and Settled() waits for its
  // accepted or rejected reply.
  EXPECT_FALSE(filter.Client().Settled());
  Give(filter, IAC + SB + CHARSET + "\x02UTF-8" + IAC + SE, in, out);
  const TelnetClient& c = filter.Client();
  EXPECT_TRUE(c.Settled());
  EXPECT_EQ(c.name, "xterm-256color");
  EXPECT_EQ(c.cols, 255);
  // The height bytes 00 30 give 0 << 8 | 48.
  EXPECT_EQ(c.rows, 48);
  EXPECT_EQ(c.accepted, "UTF-8");
  EXPECT_EQ(in, "k") << "answers are no keys";
  EXPECT_EQ(out, "");
}

TEST(TelnetFilter, RefusalsSettleTheQuestions) {
  TelnetFilter filter;
  std::string out, in;
  filter.Ask(out);
  // Neither option was ever on, so these refusals are noted by Track() from the raw bytes and not
  // through a libtelnet event.
  Give(filter, IAC + WONT + "\x18" + IAC + WONT + "\x1F", in, out);
  EXPECT_FALSE(filter.Client().Settled());
  // CHARSET was offered with WILL, so its refusal is DONT, while the two DO questions are refused
  // with WONT.
  Give(filter, IAC + DONT + "\x2A", in, out);
  EXPECT_TRUE(filter.Client().Settled());
  EXPECT_EQ(filter.Client().name, "");
  EXPECT_EQ(filter.Client().cols, 0);

  // A filter that asked nothing takes no answer.
  TelnetFilter quiet;
  std::string qin, qout;
  Give(quiet, IAC + SB + "\x18" + std::string("\0", 1) + "vt100" + IAC + SE, qin, qout);
  EXPECT_EQ(quiet.Client().name, "");
}

TEST(TelnetFilter, SendDoublesIac) {
  TelnetFilter filter;
  std::string out;
  for (char c : std::string("a\xFF"
                            "b\r\n"))
    filter.Send(static_cast<std::uint8_t>(c), out);
  EXPECT_EQ(out,
            "a\xFF\xFF"
            "b\r\n");
}

}  // namespace
