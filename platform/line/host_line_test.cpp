// A host line's input buffer on a socket pair: it reads only what the buffer has room for and
// leaves the rest in the kernel, so that nothing the peer sends is lost, whatever the telnet
// filter or the UTF-8 layer make of the bytes at the edge of a read.
#include "platform/line/host_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/line/utf8_line.h"

namespace {

constexpr char kIac = '\xFF';
constexpr char kSb = '\xFA', kSe = '\xF0', kWill = '\xFB';

struct SmallBuffer : ::testing::Test {
  int peer = -1;
  int near = -1;
  std::unique_ptr<Line> line;
  HostLine* host = nullptr;

  void Make(std::size_t limit, bool telnet = false, bool utf8 = false) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    HostLine::Setup s;
    s.kind = HostLine::Kind::Socket;
    s.inFd = s.outFd = near = sv[0];
    s.ownFds = true;
    s.telnet = telnet;
    s.inputLimit = limit;
    auto made = std::make_unique<HostLine>(s);
    host = made.get();
    line = std::move(made);
    if (utf8) line = std::make_unique<Utf8Line>(std::move(line));
    peer = sv[1];
  }
  void TearDown() override {
    line.reset();
    if (peer >= 0) close(peer);
  }
  void Send(std::string_view bytes) {
    ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the kernel still holds for the line.
  int InKernel() const {
    int n = 0;
    ioctl(near, FIONREAD, &n);
    return n;
  }
  std::string ReadAll() {
    std::string got;
    int b;
    while ((b = line->Read()) >= 0) got.push_back(static_cast<char>(b));
    return got;
  }
};

TEST_F(SmallBuffer, AFullBufferLeavesTheRestInTheKernelAndStopsReading) {
  Make(8);
  std::string sent;
  for (int i = 0; i < 100; ++i) sent.push_back(static_cast<char>('A' + i % 26));
  Send(sent);
  EXPECT_EQ(line->Available(), 8u);
  EXPECT_EQ(InKernel(), 92);
  EXPECT_FALSE(line->ReadsInput()) << "a full buffer is not polled for input";
  // Looking again (a carrier check at every key test) reads nothing more.
  EXPECT_TRUE(line->Carrier());
  EXPECT_EQ(InKernel(), 92);
  // Taken one byte at a time, as the driver does: the kernel is read again once the buffer is
  // empty, and every byte comes, in order.
  std::string got;
  for (int b; (b = line->Read()) >= 0;) {
    got.push_back(static_cast<char>(b));
    EXPECT_LE(line->Available(), 8u);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(InKernel(), 0);
  EXPECT_TRUE(line->ReadsInput());
}

TEST_F(SmallBuffer, AHangUpBehindAFullBufferIsStillNoticed) {
  Make(4);
  Send("abcdefgh");
  EXPECT_EQ(line->Available(), 4u);
  EXPECT_TRUE(line->Carrier());
  close(peer);
  peer = -1;
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(ReadAll(), "abcd") << "what was read before the hang-up stays";
}

// The buffer holds four bytes, so the line reads four at a time and the edge of a read falls
// where a case puts it; a case's pieces are sent one by one, the line read empty after each, so
// that a piece's end is the edge of what has come so far.
TEST_F(SmallBuffer, TelnetAndUtf8AtTheEdgeOfARead) {
  struct Case {
    const char* name;
    bool telnet, utf8;
    std::vector<std::string> pieces;
    std::string expected;
  };
  const std::string iac(1, kIac);
  const Case cases[] = {
      {"IAC IAC split by the edge",
       true,
       false,
       {"abc" + iac + iac + "de"},
       "abc\xFF"
       "de"},
      {"IAC IAC just before the edge",
       true,
       false,
       {"ab" + iac + iac + "cd"},
       "ab\xFF"
       "cd"},
      {"IAC IAC split between two pieces",
       true,
       false,
       {"ab" + iac, iac + "cd"},
       "ab\xFF"
       "cd"},
      {"CR NUL split by the edge", true, false, {std::string("abc\r\0de", 7)}, "abc\rde"},
      {"CR NUL split between two pieces", true, false, {"ab\r", std::string("\0c", 2)}, "ab\rc"},
      {"CR LF split by the edge", true, false, {"abc\r\nde"}, "abc\rde"},
      {"an option split by the edge", true, false, {"abc" + iac + kWill + "\x03" + "de"}, "abcde"},
      {"a subnegotiation over several reads",
       true,
       false,
       {"a" + iac + kSb + "\x18" + std::string(1, '\0') + "xterm-256color" + iac + kSe + "b"},
       "ab"},
      {"a UTF-8 sequence split between two pieces",
       false,
       true,
       {"abc\xC3",
        "\xA9"
        "d"},
       "abc\x82"
       "d"},
      {"a three-byte sequence split twice",
       false,
       true,
       {"ab\xE2", "\x94",
        "\x80"
        "c"},
       "ab\xC4"
       "c"},
      {"UTF-8 behind telnet, split by the edge and between pieces",
       true,
       true,
       {"abc\xC3\xA9"
        "d" +
            iac + iac,
        "\xE2\x94", "\x80"},
       "abc\x82"
       "d\xC4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(4, c.telnet, c.utf8);
    std::string got;
    for (const std::string& piece : c.pieces) {
      Send(piece);
      got += ReadAll();
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(InKernel(), 0);
    TearDown();
    peer = -1;
  }
}

TEST_F(SmallBuffer, TheDefaultBufferHoldsItsLimitAndNoMore) {
  Make(HostLine::kInputLimit);
  const std::string sent(HostLine::kInputLimit + 5000, 'z');
  // More than the socket pair may hold at once: sent as the line takes it.
  std::string got;
  std::size_t at = 0;
  for (int rounds = 0; rounds < 1000 && got.size() < sent.size(); ++rounds) {
    if (at < sent.size()) {
      const ssize_t n = send(peer, sent.data() + at, sent.size() - at, MSG_DONTWAIT);
      if (n > 0) at += static_cast<std::size_t>(n);
    }
    ASSERT_LE(line->Available(), HostLine::kInputLimit);
    for (int b; got.size() < sent.size() && (b = line->Read()) >= 0;)
      got.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(got, sent);
}

}  // namespace

namespace {

// A line that owns its descriptors closes both ends (input and output apart, or one for both)
// when it goes; one that was handed them leaves them open for their owner.
TEST(HostLineDescriptors, ClosedAtTheEndOnlyWhenOwned) {
  auto open = [](int fd) { return fcntl(fd, F_GETFD) >= 0; };
  for (bool own : {true, false}) {
    for (bool shared : {true, false}) {
      int in[2], out[2];
      ASSERT_EQ(pipe(in), 0);
      ASSERT_EQ(pipe(out), 0);
      HostLine::Setup s;
      s.kind = HostLine::Kind::Stream;
      s.inFd = in[0];
      s.outFd = shared ? in[0] : out[1];
      s.ownFds = own;
      std::make_unique<HostLine>(s).reset();
      EXPECT_EQ(open(in[0]), !own) << own << shared;
      EXPECT_EQ(open(out[1]), !own || shared) << own << shared;
      for (int fd : {in[0], in[1], out[0], out[1]})
        if (open(fd)) close(fd);
    }
  }
}

}  // namespace
