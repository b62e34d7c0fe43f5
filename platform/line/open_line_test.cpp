/*
 * Runs HostLine, OpenLine and the FOSSIL driver against real descriptors: socketpairs, TCP on the
 * loopback address and pseudo-terminals, with the test playing the caller at the far end. The
 * first group builds a HostLine straight over a socketpair, the second goes from a line's text
 * through ParseLineSpec to OpenLine, and the last wires the driver to the first group's line and
 * calls it by its registers. Where a wait needs the other side to act, a thread plays that side
 * and is joined before its results are read. Polls and retry loops have limits, so a missing byte
 * shows as a failed comparison.
 */
#include "platform/line/open_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/bios/clock.h"
#include "platform/fossil/fossil.h"
#include "platform/host/idle.h"
#include "platform/line/host_line.h"

namespace {

// ---- Lines on host descriptors ------------------------------------------------------------

std::string ReadAll(int fd, std::size_t want) {
  // `want` is where reading stops, not a cap: one read can bring more than was asked for, and the
  // surplus is returned too. A timeout, the end or an error gives back what came so far, so a
  // `want` larger than the stream reads to its end.
  std::string got;
  char buf[65536];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    // The ten seconds start anew with each read, so a slow but steady sender does not run into
    // them.
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Reads until the other side has closed; true when it did within the bound.
bool SeesEnd(int fd) {
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    // An error such as a reset counts as the end here, just like an orderly close; ReadUntilClosed
    // is the helper that tells them apart.
    if (n <= 0) return true;
  }
}

// Must return void because of the ASSERT inside. A failed write leaves only this function: the
// failure is recorded, but the test that called it goes on.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A socket line over a socketpair; `peer` is the caller's end.
struct SocketLineFixture : ::testing::Test {
  // -1 means there is nothing for TearDown to close. A test that closes the peer itself must set
  // this back, or have Make replace it, so that the number is not closed twice.
  int peer = -1;
  std::unique_ptr<HostLine> line;
  // SetUp has already made a plain line, so a test that wants telnet calls this again. It
  // overwrites `peer` without closing it; the test first resets the line and closes the old peer.
  void Make(bool telnet = false) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    HostLine::Setup s;
    s.kind = HostLine::Kind::Socket;
    s.inFd = s.outFd = sv[0];
    // The line closes its own end of the pair, which is how resetting it lets the peer read to the
    // end.
    s.ownFds = true;
    s.telnet = telnet;
    line = std::make_unique<HostLine>(s);
    peer = sv[1];
  }
  void SetUp() override { Make(); }
  void TearDown() override {
    line.reset();
    if (peer >= 0) close(peer);
  }
  void Send(std::string_view text) {
    // The cast keeps bytes from 0x80 up positive: 0xFF goes out as 255 where char is signed, too.
    for (char c : text) line->Write(static_cast<std::uint8_t>(c));
  }
  // Stops at the first negative Read, which means only that no byte is at hand, not that the
  // caller has gone.
  std::string Drain() {
    std::string got;
    int b;
    while ((b = line->Read()) >= 0) got.push_back(static_cast<char>(b));
    return got;
  }
};

TEST_F(SocketLineFixture, OutputIsBatchedUntilFlush) {
  // The size has to stay below HostLine::kFlushAt, or the line would write on its own before the
  // Flush.
  const std::string screen(3000, '*');
  Send(screen);
  EXPECT_EQ(line->Writes(), 0);
  EXPECT_EQ(line->Pending(), screen.size());
  line->Flush();
  EXPECT_EQ(line->Writes(), 1);
  EXPECT_EQ(line->Pending(), 0u);
  EXPECT_EQ(ReadAll(peer, screen.size()), screen);
}

TEST_F(SocketLineFixture, LargeOutputGoesOutWithoutAWait) {
  std::string big;
  // Exactly kFlushAt bytes: the last one reaches the limit and sets off the single write, with no
  // call to Flush in this test.
  for (std::size_t i = 0; i < HostLine::kFlushAt; ++i)
    big.push_back(static_cast<char>('a' + i % 26));
  Send(big);
  EXPECT_EQ(line->Writes(), 1);
  EXPECT_EQ(ReadAll(peer, big.size()), big);
}

TEST_F(SocketLineFixture, ABlockIsItsBytesInOrderAndGoesOutInLargeBatches) {
  std::string data;
  // Three batches and a rest of 123 bytes that is too short to go out by itself. As 13 is odd, i *
  // 13 % 256 runs through all 256 byte values before it repeats, so a byte treated specially would
  // show.
  for (std::size_t i = 0; i < 3 * HostLine::kBlockFlushAt + 123; ++i)
    data.push_back(static_cast<char>(i * 13 % 256));
  std::string got;
  // Has to be reading before WriteBlock starts, since the data may be more than the socket holds.
  // The 2 extra bytes are the marks sent before and after the block, which show that single bytes
  // and blocks keep their order.
  std::thread reader([&] { got = ReadAll(peer, data.size() + 2); });
  Send("<");
  line->WriteBlock(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  // Three full batches went out on their own, each in few writes.
  EXPECT_GE(line->Writes(), 3);
  EXPECT_LE(line->Writes(), 3 * 8);
  Send(">");
  line->Flush();
  // One Flush may leave bytes behind when the socket is full, so it is repeated about every
  // millisecond, at most 10000 times.
  for (int i = 0; i < 10000 && line->Pending() > 0; ++i) {
    poll(nullptr, 0, 1);
    line->Flush();
  }
  reader.join();
  EXPECT_EQ(got, "<" + data + ">");
}

TEST_F(SocketLineFixture, ABlockOnATelnetLineIsFilteredByteForByte) {
  // IAC is doubled and line ends are sent the telnet way, in a block as a byte at a time.
  line.reset();
  close(peer);
  Make(/*telnet=*/true);
  // Taken off first, so that what is read later consists of nothing but the two copies of the test
  // bytes.
  ReadAll(peer, 9);  // the door's offers
  // The literal is split because "\xffb" would be read as one hex escape. The text ends in a plain
  // letter, so the second copy does not start in the middle of a line end.
  const std::string bytes =
      "a\xff"
      "b\r\nc\rd";
  line->WriteBlock(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  Send(bytes);
  line->Flush();
  line.reset();  // closes the line: the caller reads to the end
  // Asks for far more than will come, so the read ends at the close. The block came first and the
  // single bytes second; if both were filtered alike, the two halves are equal.
  const std::string got = ReadAll(peer, 1 << 20);
  ASSERT_EQ(got.size() % 2, 0u) << got;
  EXPECT_EQ(got.substr(0, got.size() / 2), got.substr(got.size() / 2));
  EXPECT_NE(got.find("a\xff\xff"
                     "b"),
            std::string::npos);
}

TEST_F(SocketLineFixture, ACallerWhoStopsReadingCostsOneWritePerBatch) {
  int small = 4096;
  setsockopt(line->Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // Eight batches that nobody reads. After the kernel has refused, the line has to gather another
  // whole batch before it tries again; a try for each byte would push the count far beyond the
  // limit of 32.
  const std::size_t total = 8 * HostLine::kFlushAt;
  for (std::size_t i = 0; i < total; ++i) line->Write('z');
  ASSERT_GT(line->Pending(), 0u) << "the kernel took everything; the test needs a full buffer";
  // One flush per batch, each a few writes at most until the kernel refuses.
  EXPECT_LE(line->Writes(), 8 * 4);
  EXPECT_GE(line->Writes(), 8);
}

TEST_F(SocketLineFixture, AWriteThatWouldBlockStaysPendingAndIsRetried) {
  int small = 4096;
  setsockopt(line->Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string data;
  // The pattern repeats every 251 bytes, which does not fit the usual buffer sizes: 4096 % 251 is
  // 80, so a lost or doubled 4096-byte piece would shift the data and fail the comparison.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(i * 7 % 251));
  Send(data);
  line->Flush();
  ASSERT_GT(line->Pending(), 0u) << "the kernel took everything; the test needs a full buffer";
  // A full buffer is not a hang-up: the refused write must leave the carrier up.
  EXPECT_TRUE(line->Carrier());
  std::string got;
  std::thread reader([&] { got = ReadAll(peer, data.size()); });
  for (int rounds = 0; line->Pending() > 0 && rounds < 100000; ++rounds) {
    line->Flush();
    if (line->Pending() > 0) poll(nullptr, 0, 1);
  }
  reader.join();
  EXPECT_EQ(line->Pending(), 0u);
  EXPECT_EQ(got, data);
}

TEST_F(SocketLineFixture, CarrierDropsWhenThePeerClosesAndItsLastBytesStay) {
  WriteAll(peer, "hi");
  EXPECT_TRUE(line->Carrier());
  close(peer);
  peer = -1;
  // The carrier is already down while "hi" is still unread, so a program must go on reading after
  // it sees the loss.
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(Drain(), "hi");
  EXPECT_FALSE(line->Carrier());
  line->Write('x');  // nobody to send to: dropped, nothing pending
  line->Flush();
  EXPECT_EQ(line->Pending(), 0u);
}

TEST_F(SocketLineFixture, DtrGoingLowHangsUp) {
  line->SetDtr(true);
  EXPECT_TRUE(line->Carrier());
  Send("bye");
  // No Flush was called, so lowering DTR must itself send the waiting "bye" before it closes the
  // line.
  line->SetDtr(false);
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(ReadAll(peer, 3), "bye");
  EXPECT_TRUE(SeesEnd(peer));
}

TEST_F(SocketLineFixture, HangupSignalDropsTheCarrierForGood) {
  line->DropCarrier();
  EXPECT_FALSE(line->Carrier());
  // The peer is still connected and can still send, yet new input must not bring the carrier back.
  WriteAll(peer, "late");
  EXPECT_FALSE(line->Carrier());
}

TEST_F(SocketLineFixture, SettingsAreKeptOnASocket) {
  line->SetSettings({2400, 'E', 7, 2});
  EXPECT_EQ(line->Settings().speed, 2400);
  EXPECT_EQ(line->Settings().parity, 'E');
  line->SetSettings({0, 'N', 8, 1});
  EXPECT_EQ(line->Settings().speed, 2400) << "speed 0 keeps the speed";
}

TEST_F(SocketLineFixture, TelnetOnTheLine) {
  line.reset();
  close(peer);
  Make(/*telnet=*/true);
  // The door's offers arrive first, without a wait.
  const std::string offers = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB";
  // The last offer ends in a zero byte. A string built from a plain literal stops there, so that
  // byte is added by hand and counted by the + 1.
  EXPECT_EQ(ReadAll(peer, offers.size() + 1), offers + std::string(1, '\0'));
  Send(
      "a\xFF"
      "b");
  line->Flush();
  EXPECT_EQ(ReadAll(peer, 4),
            "a\xFF\xFF"
            "b");
  // The explicit length 9 keeps the final zero byte. Of the nine bytes, the three-byte command
  // disappears, and CR LF and CR NUL each become one CR, which leaves the four bytes "x\ry\r".
  WriteAll(peer, std::string("\xFF\xFD\x01x\r\ny\r\0", 9));
  poll(nullptr, 0, 10);
  EXPECT_EQ(Drain(), "x\ry\r");
}

// ---- Opening lines ------------------------------------------------------------------------

std::uint16_t FreePort() {
  // The port field stays 0, so the kernel picks a port and getsockname tells which. The socket
  // never listens and is closed again, so connecting to that port is refused and a listen: can
  // bind it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A text that does not parse comes back as the same kind of failure as a line that does not open,
// so the tests need to look at one result only.
OpenedLine Open(const std::string& text) {
  Result<LineSpec> wiring = ParseLineSpec(text);
  if (!wiring) return wiring.error();
  return OpenLine(*wiring);
}

TEST(OpenLine, FailuresSayWhat) {
  struct Case {
    std::string text, mentions;
  };
  const std::string port = std::to_string(FreePort());
  const Case cases[] = {
      {"connect:127.0.0.1:" + port, "Connection refused"},
      {"tty:/nonexistent/ttyS9", "cannot open"},
      {"fd:987", "not open"},
  };
  for (const auto& c : cases) {
    OpenedLine opened = Open(c.text);
    EXPECT_FALSE(opened.ok()) << c.text;
    EXPECT_NE(opened.error().message.find(c.mentions), std::string::npos)
        << c.text << " -> " << opened.error().message;
    EXPECT_EQ(opened.error().message.find('\n'), std::string::npos);
  }
}

// Returns a connected descriptor that the test must close, or -1. The kernel completes a
// connection as soon as the port listens, so this succeeds before the line has been answered.
int Dial(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

TEST(OpenLine, ListenTakesTheFirstCallerOnlyWhenAnsweredAndConnectReachesAServer) {
  const std::uint16_t port = FreePort();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  // The open binds and returns at once: the caller is not waited for yet.
  OpenedLine served = Open("listen:" + where);
  ASSERT_TRUE(served.ok()) << served.error().message;
  EXPECT_EQ((*served)->AwaitedAt(), where);
  EXPECT_FALSE((*served)->Carrier());
  EXPECT_EQ((*served)->Fd(), -1);
  EXPECT_EQ((*served)->Read(), -1);
  // A caller who dials now waits in the queue until the line is answered.
  const int caller = Dial(port);
  ASSERT_GE(caller, 0);
  ASSERT_TRUE((*served)->Answer(-1).ok());
  EXPECT_EQ((*served)->AwaitedAt(), "");
  EXPECT_TRUE((*served)->Carrier());
  EXPECT_GE((*served)->Fd(), 0);
  WriteAll(caller, "k");
  // Loopback bytes need a moment to arrive, so the line is asked again every 5 ms, for about five
  // seconds at most.
  for (int i = 0; i < 1000 && (*served)->Available() == 0; ++i) poll(nullptr, 0, 5);
  EXPECT_EQ((*served)->Read(), 'k');
  (*served)->Write('m');
  (*served)->Flush();
  EXPECT_EQ(ReadAll(caller, 1), "m");
  // More than the line's buffer holds stays in the kernel, and the line says it reads no more,
  // so that its waits do not poll a descriptor it leaves unread.
  WriteAll(caller, std::string(128 * 1024, 'z'));
  for (int i = 0; i < 1000 && (*served)->ReadsInput(); ++i) {
    (*served)->Available();
    poll(nullptr, 0, 5);
  }
  EXPECT_FALSE((*served)->ReadsInput());
  // Answering again keeps the caller.
  EXPECT_TRUE((*served)->Answer(-1).ok());

  // The listening socket is gone once the caller is taken: the port answers nobody else, and
  // connect: to it is refused.
  OpenedLine second = Open("connect:" + where);
  EXPECT_FALSE(second.ok());
  close(caller);
  EXPECT_FALSE((*served)->Carrier());
}

TEST(OpenLine, ListenOnPortZeroNamesTheBoundPortAndAStopEndsTheWait) {
  OpenedLine served = Open("listen:127.0.0.1:0");
  ASSERT_TRUE(served.ok()) << served.error().message;
  const std::string where = (*served)->AwaitedAt();
  ASSERT_EQ(where.rfind("127.0.0.1:", 0), 0u) << where;
  const int port = std::stoi(where.substr(where.find(':') + 1));
  EXPECT_GT(port, 0);
  // A listen: on the port already taken is refused at the open itself.
  OpenedLine clash = Open("listen:" + where);
  EXPECT_FALSE(clash.ok());
  EXPECT_NE(clash.error().message.find("cannot listen"), std::string::npos)
      << clash.error().message;

  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  // Written before Answer is called, so the stop is readable from the start and the wait ends
  // without a second thread.
  ASSERT_EQ(write(stop[1], "x", 1), 1);
  const Status answered = (*served)->Answer(stop[0]);
  ASSERT_FALSE(answered.ok());
  const std::string& error = answered.error().message;
  EXPECT_NE(error.find("a signal ended the wait for a caller"), std::string::npos) << error;
  // What made the stop readable is left for its reader.
  pollfd p{stop[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1);
  EXPECT_FALSE((*served)->Carrier());
  // The port is closed once the wait ended without a caller.
  EXPECT_LT(Dial(static_cast<std::uint16_t>(port)), 0);
  close(stop[0]);
  close(stop[1]);
}

// What a caller reads until the door's side closes: everything, and whether the end was a clean
// one (not a reset, which can throw away what the caller had not read yet).
struct ReadToEnd {
  std::string got;
  // Set only when read returns 0. A timeout or a read error leaves it false, while `got` keeps
  // what had arrived until then.
  bool clean = false;
};
ReadToEnd ReadUntilClosed(int fd) {
  ReadToEnd r;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return r;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) {
      r.clean = true;
      return r;
    }
    if (n < 0) return r;
    r.got.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(OpenLine, ARefusedCallerReadsTheLineBeforeACleanCloseOnEveryKindOfSocketLine) {
  struct Case {
    const char* name;
    const char* options;
    bool answered;  // the caller was taken before the door gave up; else waits in the queue
  };
  const Case cases[] = {{"answered", "", true},
                        {"answered, telnet", ",telnet", true},
                        {"still in the queue", "", false},
                        {"still in the queue, telnet", ",telnet", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedLine served = Open(std::string("listen:127.0.0.1:0") + c.options);
    ASSERT_TRUE(served.ok()) << served.error().message;
    const std::string where = (*served)->AwaitedAt();
    const auto port = static_cast<std::uint16_t>(std::stoi(where.substr(where.find(':') + 1)));
    const int caller = Dial(port);
    ASSERT_GE(caller, 0);
    if (c.answered) {
      ASSERT_TRUE((*served)->Answer(-1).ok());
    }
    // The caller has sent what the door never reads (a telnet client's answers, keys).
    WriteAll(caller, "typed ahead");
    // Gives the typed bytes time to reach the door's side. Closing a TCP socket with unread input
    // sends a reset instead of an orderly end, and that is the case this test has to set up.
    poll(nullptr, 0, 20);
    // Runs beside the reader, because TellAndEnd may stay until the caller is done. For the same
    // reason the caller's descriptor is closed before the join.
    std::thread door([&] { (*served)->TellAndEnd("Node 1 is busy.\r\n", 5000); });
    const ReadToEnd seen = ReadUntilClosed(caller);
    close(caller);
    door.join();
    EXPECT_TRUE(seen.clean) << seen.got;
    const std::string_view got = seen.got;
    // The text is 17 bytes long. Only the tail is compared, since a telnet line sends its offers
    // first, and the size is checked before the subtraction so that it cannot wrap around.
    EXPECT_TRUE(got.size() >= 17 && got.substr(got.size() - 17) == "Node 1 is busy.\r\n")
        << seen.got;
    // Nobody else gets in.
    EXPECT_LT(Dial(port), 0);
  }
}

TEST(OpenLine, PtyMakesItsSymlinkWaitsForTheOtherEndAndCleansUp) {
  char dir[] = "/tmp/jd-pty-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/com1";
  std::atomic<int> other{-1};
  // Open does not return until the other end is opened, so a thread plays the terminal program: it
  // looks for the symlink every 5 ms and opens it once it is there.
  std::thread terminal([&] {
    struct stat st {};
    for (int i = 0; i < 2000 && lstat(link.c_str(), &st) != 0; ++i) poll(nullptr, 0, 5);
    other = open(link.c_str(), O_RDWR | O_NOCTTY);
  });
  OpenedLine opened = Open("pty:" + link);
  // Joined before the next ASSERT: leaving the test with the thread still joinable would end the
  // whole process.
  terminal.join();
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  ASSERT_GE(other.load(), 0);
  Line& line = **opened;
  EXPECT_TRUE(line.Carrier());
  for (char c : std::string("menu\r\n")) line.Write(static_cast<std::uint8_t>(c));
  line.Flush();
  EXPECT_EQ(ReadAll(other, 6), "menu\r\n") << "the other end is raw: nothing translated";
  WriteAll(other, "\r");
  for (int i = 0; i < 1000 && line.Available() == 0; ++i) poll(nullptr, 0, 5);
  EXPECT_EQ(line.Read(), '\r');
  close(other);
  EXPECT_FALSE(line.Carrier());
  line.Release();
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "symlink removed at the end";
  rmdir(dir);
}

TEST(OpenLine, PtyDoesNotRemoveWhatIsNotItsSymlink) {
  char dir[] = "/tmp/jd-pty-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/precious";
  // An ordinary file stands where the symlink would go; the open must refuse and leave the file in
  // place.
  int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
  close(fd);
  OpenedLine opened = Open("pty:" + file);
  EXPECT_FALSE(opened.ok());
  EXPECT_NE(opened.error().message.find("not a symlink"), std::string::npos)
      << opened.error().message;
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
  unlink(file.c_str());
  rmdir(dir);
}

TEST(ApplyLineSettings, TermiosOfEachField) {
  struct Case {
    LineSettings s;
    speed_t speed;
    tcflag_t size, parity;
    bool twoStops;
    // The speed in force after the call, which ApplyLineSettings returns; it differs from the
    // requested one when that is 0 or unknown.
    long reported;
  };
  // Mark and space parity both need CMSPAR and differ in PARODD: 'M' has it, 'S' does not. In the
  // 31250 row the speed stays at the 9600 set beforehand, 9 data bits become CS8 and 3 stop bits
  // become one.
  const Case cases[] = {
      {{19200, 'N', 8, 1}, B19200, CS8, 0, false, 19200},
      {{38400, 'E', 7, 2}, B38400, CS7, PARENB, true, 38400},
      {{2400, 'O', 8, 1}, B2400, CS8, PARENB | PARODD, false, 2400},
      {{115200, 'M', 6, 1}, B115200, CS6, PARENB | PARODD | CMSPAR, false, 115200},
      {{300, 'S', 5, 1}, B300, CS5, PARENB | CMSPAR, false, 300},
      {{31250, 'N', 9, 3}, B9600, CS8, 0, false, 9600},  // unknown speed kept; 9 bits is 8
      {{0, 'n', 8, 1}, B9600, CS8, 0, false, 9600},      // speed 0 keeps; lower case is none
  };
  for (const auto& c : cases) {
    termios t{};
    cfsetospeed(&t, B9600);
    cfsetispeed(&t, B9600);
    // Starting with the parity and stop bits set shows that the call also clears what a row does
    // not ask for.
    t.c_cflag |= CS5 | PARENB | PARODD | CMSPAR | CSTOPB;  // all to be replaced
    long reported = ApplyLineSettings(c.s, t);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.s.speed;
    EXPECT_EQ(cfgetispeed(&t), c.speed) << c.s.speed;
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.s.speed;
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity) << c.s.speed;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops) << c.s.speed;
    EXPECT_EQ(reported, c.reported) << c.s.speed;
  }
}

TEST(OpenLine, TtyAppliesLineSettingsAndGivesBackWhatItFound) {
  // A pseudo-terminal's far end stands in for a serial device: it has termios but no modem
  // lines, so the carrier is there until it hangs up.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char name[256] = {};
  ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO) << "a fresh terminal echoes";

  OpenedLine opened = Open(std::string("tty:") + name);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  Line& line = **opened;
  termios raw{};
  // Settings belong to the terminal, not to a descriptor, so `slave` shows what the line did
  // through its own descriptor. Keeping it open also lets the test look again after Release.
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON)) << "raw while the door has it";
  EXPECT_TRUE(raw.c_cflag & CLOCAL);
  EXPECT_FALSE(raw.c_cflag & HUPCL) << "closing must not hang the caller up";

  // A pty keeps 8 data bits and no parity whatever it is told; speed and stop bits it takes.
  line.SetSettings({2400, 'E', 7, 2});
  termios set{};
  ASSERT_EQ(tcgetattr(slave, &set), 0);
  EXPECT_EQ(cfgetospeed(&set), static_cast<speed_t>(B2400));
  EXPECT_TRUE(set.c_cflag & CSTOPB);
  EXPECT_EQ(line.Settings().speed, 2400);
  // The fields are applied separately: the unknown speed leaves 2400 in force, while the stop bits
  // from the call before are still cleared.
  line.SetSettings({31250, 'N', 8, 1});
  ASSERT_EQ(tcgetattr(slave, &set), 0);
  EXPECT_EQ(cfgetospeed(&set), static_cast<speed_t>(B2400)) << "no such speed: kept";
  EXPECT_FALSE(set.c_cflag & CSTOPB);
  EXPECT_EQ(line.Settings().speed, 2400);

  EXPECT_TRUE(line.Carrier());
  WriteAll(master, "dial");
  for (int i = 0; i < 1000 && line.Available() < 4; ++i) poll(nullptr, 0, 5);
  EXPECT_EQ(line.Read(), 'd');

  line.Release();
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO) << "the device's own settings are back";
  (*opened).reset();
  close(slave);
  close(master);
}

// ---- The FOSSIL driver's waits on a real line --------------------------------------------

struct FossilOnSocket : SocketLineFixture {
  // The order matters: `idle` takes a reference to `clock` and `fossil` one to `idle`, and members
  // are built in the order they are declared.
  HostClock clock;
  Idle idle{clock};
  FossilDriver fossil{idle};
  void SetUp() override {
    // The base comes first because it makes the line whose pointer and descriptor are handed over
    // below. The fixture goes on owning the line.
    SocketLineFixture::SetUp();
    fossil.Wire(0, line.get());
    // Names the line's descriptor as something for the idle wait to watch.
    idle.AddSource(line->Fd());
  }
  // Makes one INT 14h call as a program would: function in AH, byte in AL, and DX 0 for the port
  // wired in SetUp. Returns the registers as the driver left them.
  Regs Call(std::uint8_t function, std::uint8_t al = 0) {
    Regs r;
    r.set_ah(function);
    r.set_al(al);
    r.dx = 0;
    fossil.Int14(r);
    return r;
  }
};

TEST_F(FossilOnSocket, ReceiveWaitsForAByteAndEndsOnHangUp) {
  std::thread caller([&] {
    poll(nullptr, 0, 50);
    WriteAll(peer, "q");
    poll(nullptr, 0, 50);
    // Ends only the caller's sending direction; that alone must count as a hang-up and release the
    // second receive.
    shutdown(peer, SHUT_WR);
  });
  // Compares the whole of AX, so AH must be 0 as well: 'q' gives 0x0071. On the hang-up, bit 7 of
  // AH is set instead.
  EXPECT_EQ(Call(0x02).ax, 'q');
  Regs r = Call(0x02);
  caller.join();
  EXPECT_EQ(r.ah() & 0x80, 0x80);
  EXPECT_EQ(Call(0x03).al() & 0x80, 0) << "carrier gone";
}

TEST_F(FossilOnSocket, PurgeOutputDropsWhatWasNotSent) {
  for (char c : std::string("never seen")) Call(0x01, static_cast<std::uint8_t>(c));
  Call(0x09);
  EXPECT_EQ(line->Pending(), 0u);
  Call(0x01, '!');
  Call(0x08);
  // ReadAll returns whatever one read brings, so purged bytes that had gone out after all would
  // stand before the "!" and fail this.
  EXPECT_EQ(ReadAll(peer, 1), "!");
}

TEST_F(FossilOnSocket, FlushOutputReturnsWhenEverythingIsSent) {
  int small = 4096;
  setsockopt(line->Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string data;
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>('A' + i % 23));
  std::string got;
  // Must be running before function 0x08 is called: that call returns only when all is sent, and
  // 200000 bytes do not fit into the shrunken buffer.
  std::thread reader([&] { got = ReadAll(peer, data.size()); });
  for (char c : data) Call(0x01, static_cast<std::uint8_t>(c));
  Call(0x08);
  EXPECT_EQ(line->Pending(), 0u);
  EXPECT_EQ(Call(0x03).ah() & 0x40, 0x40) << "output empty";
  reader.join();
  EXPECT_EQ(got, data);
}

}  // namespace
