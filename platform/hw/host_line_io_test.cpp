// A small polled and a small interrupt-driven transmitter and receiver, written here against the
// UART's ports, moving bytes both ways over real host lines (a socket pair, a pseudo-terminal):
// every byte arrives, in order, once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/hw/pc_hardware.h"
#include "platform/line/host_line.h"

namespace {

using namespace uart;

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::size_t kBytes = 20000;

// A linear congruential generator with a fixed seed, so each run sends the same bytes. They come
// from bits 16 to 23 because the low bits of such a generator repeat after a few steps: the lowest
// one just alternates.
std::string Pattern(std::size_t n, unsigned seed) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s.push_back(static_cast<char>(seed >> 16));
  }
  return s;
}

struct Wired {
  std::unique_ptr<HostLine> line;
  int peer = -1;
  Wired() = default;
  Wired(const Wired&) = delete;
  Wired& operator=(const Wired&) = delete;
  ~Wired() {
    if (peer >= 0) close(peer);
  }
};

void SocketPair(Wired& w) {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  HostLine::Setup s;
  s.kind = HostLine::Kind::Socket;
  s.inFd = s.outFd = sv[0];
  s.ownFds = true;
  w.line = std::make_unique<HostLine>(s);
  w.peer = sv[1];
  // Both ends run in one thread, so a blocking read or write here would stop the very loop that
  // has to move the bytes.
  fcntl(w.peer, F_SETFL, fcntl(w.peer, F_GETFL) | O_NONBLOCK);
}

void Pty(Wired& w) {
  termios raw{};
  // Raw mode turns off echo, line editing and newline translation; otherwise the terminal would
  // change or swallow control bytes of the pattern.
  cfmakeraw(&raw);
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  HostLine::Setup s;
  s.kind = HostLine::Kind::Pty;
  s.inFd = s.outFd = master;
  s.ownFds = true;
  w.line = std::make_unique<HostLine>(s);
  w.peer = slave;
  fcntl(w.peer, F_SETFL, fcntl(w.peer, F_GETFL) | O_NONBLOCK);
}

// The program's side, in one of two ways.
struct Program {
  PcHardware& hw;
  std::string toPeer, got;
  std::size_t sent = 0;

  std::uint8_t In(std::uint8_t reg) { return hw.bus().In(static_cast<std::uint16_t>(kBase + reg)); }
  void Out(std::uint8_t reg, std::uint8_t v) {
    hw.bus().Out(static_cast<std::uint16_t>(kBase + reg), v);
  }

  // Polled: LSR says what to do.
  void Poll() {
    // The bound hands control back after at most 64 bytes each way, so the peer gets its turn even
    // while the line stays busy.
    for (int i = 0; i < 64; ++i) {
      const std::uint8_t lsr = In(kLsr);
      bool did = false;
      if (lsr & kLsrDataReady) {
        got.push_back(static_cast<char>(In(kRbr)));
        did = true;
      }
      if ((lsr & kLsrThre) && sent < toPeer.size()) {
        Out(kThr, static_cast<std::uint8_t>(toPeer[sent++]));
        did = true;
      }
      if (!did) return;
    }
  }

  // Interrupt-driven: the handler serves IIR until it reads 01h; in FIFO mode it sends up to 16
  // bytes per THRE.
  int fifo = 1;
  void Handler() {
    // Leaving while a source is pending would keep the IRQ wire high, and the edge-triggered
    // controller would see no new rise.
    for (std::uint8_t iir = In(kIir); !(iir & 1); iir = In(kIir)) {
      // Bits 1 to 3 name the source; the mask drops the FIFO bits at the top, so C4h and 04h both
      // become 04h, received data.
      switch (iir & 0x0E) {
        case kIirReceived:
        case kIirTimeout:
          while (In(kLsr) & kLsrDataReady) got.push_back(static_cast<char>(In(kRbr)));
          break;
        case kIirTransmit:
          if (sent == toPeer.size()) {
            Out(kIer, kIerReceived | kIerLineStatus);
            break;
          }
          // Without the FIFO the holding register has room for one byte per THRE; a second would
          // overwrite the first.
          for (int n = 0; n < fifo && sent < toPeer.size(); ++n)
            Out(kThr, static_cast<std::uint8_t>(toPeer[sent++]));
          break;
        case kIirLineStatus:
          ADD_FAILURE() << "line status " << int(In(kLsr));
          break;
        default:
          In(kMsr);
          break;
      }
    }
    hw.bus().Out(PcHardware::kPrimaryPic, Pic::kEoi);
  }
};

enum class Way { Polled, Interrupts, InterruptsWithFifo };

void Exchange(Wired& wired, Way way) {
  HostHwTime time;
  PcHardware hw(time);
  ASSERT_TRUE(hw.AttachUart(0, PcHardware::DefaultPlacement(0), wired.line.get()));
  Program program{hw, Pattern(kBytes, 7), {}};
  const std::string toProgram = Pattern(kBytes, 11);
  if (way != Way::Polled) {
    // IRQ 4 is input 4 of the primary controller, whose vectors start at 08h: 08h + 4 = 0Ch.
    hw.cpu().SetVector(0x0C, InterruptVector::Of<&Program::Handler>(program));
    if (way == Way::InterruptsWithFifo) {
      // Turns the FIFOs on, empties both and sets the receive trigger to 14 bytes; a shorter
      // remainder is announced by the time-out.
      program.Out(kFcr, 0xC7);
      program.fifo = kFifoSize;
    }
    // On a PC, OUT2 connects the UART's interrupt output to the IRQ wire; without it the handler
    // would not run.
    program.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    // E8h is 11101000b: bit 4 is clear, which lets IRQ 4 through.
    hw.bus().Out(PcHardware::kPrimaryPic + 1, 0xE8);
    // Comes last because enabling the transmit interrupt while THR is empty raises it at once, and
    // that first interrupt starts the sending.
    program.Out(kIer, kIerReceived | kIerTransmit | kIerLineStatus);
  }

  std::size_t peerSent = 0;
  std::string peerGot;
  // Until both sides have everything, or nothing has moved for a thousand rounds.
  std::size_t before = 0;
  for (long quiet = 0; quiet < 1000 && (program.got.size() < kBytes || peerGot.size() < kBytes);) {
    const std::size_t now = program.got.size() + peerGot.size() + peerSent;
    // Any movement since the last round sets the count back to 0, so a slow transfer goes on. A
    // stalled one ends after about a second at most, as each round waits up to 1 ms in poll.
    quiet = now == before ? quiet + 1 : 0;
    before = now;
    if (peerSent < kBytes) {
      // A short write advances by what was taken and a failed one by nothing; the rest goes out in
      // later rounds. With full writes, 28 rounds of 700 leave 400 for the last.
      const ssize_t n = write(wired.peer, toProgram.data() + peerSent,
                              std::min<std::size_t>(700, kBytes - peerSent));
      if (n > 0) peerSent += static_cast<std::size_t>(n);
    }
    char buf[4096];
    const ssize_t n = read(wired.peer, buf, sizeof buf);
    if (n > 0) peerGot.append(buf, static_cast<std::size_t>(n));
    if (way == Way::Polled) program.Poll();
    hw.Deliver();
    wired.line->Flush();  // what the machine's idle wait does before it blocks
    pollfd fds[2] = {{wired.peer, POLLIN, 0}, {wired.line->Fd(), POLLIN, 0}};
    poll(fds, 2, 1);
  }
  EXPECT_EQ(program.got.size(), kBytes);
  EXPECT_TRUE(program.got == toProgram) << "the program got every byte once, in order";
  EXPECT_EQ(peerGot.size(), kBytes);
  EXPECT_TRUE(peerGot == program.toPeer) << "the peer got every byte once, in order";
}

TEST(HostLineIo, SocketPair) {
  for (Way way : {Way::Polled, Way::Interrupts, Way::InterruptsWithFifo}) {
    Wired w;
    SocketPair(w);
    Exchange(w, way);
  }
}

TEST(HostLineIo, PseudoTerminal) {
  for (Way way : {Way::Polled, Way::Interrupts, Way::InterruptsWithFifo}) {
    Wired w;
    Pty(w);
    Exchange(w, way);
  }
}

// The caller hangs up: DCD falls in MSR with its delta bit, and a driver that enabled the
// modem-status interrupt is told at once.
TEST(HostLineIo, APeerThatClosesDropsDcdWithAModemStatusInterrupt) {
  for (bool pty : {false, true}) {
    Wired w;
    pty ? Pty(w) : SocketPair(w);
    HostHwTime time;
    PcHardware hw(time);
    ASSERT_TRUE(hw.AttachUart(0, PcHardware::DefaultPlacement(0), w.line.get()));
    struct Watcher {
      PcHardware* hw;
      std::vector<std::uint8_t> iirs, msrs;
      void Handler() {
        for (std::uint8_t iir = hw->bus().In(kBase + kIir); !(iir & 1);
             iir = hw->bus().In(kBase + kIir)) {
          iirs.push_back(iir);
          // This read also clears the modem-status source, which lets the loop end. The value is
          // kept because the read resets the delta bits.
          msrs.push_back(hw->bus().In(kBase + kMsr));
        }
        hw->bus().Out(PcHardware::kPrimaryPic, Pic::kEoi);
      }
    } watcher{&hw, {}, {}};
    hw.cpu().SetVector(0x0C, InterruptVector::Of<&Watcher::Handler>(watcher));
    hw.bus().Out(kBase + kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    hw.bus().Out(PcHardware::kPrimaryPic + 1, 0xE8);
    hw.bus().Out(kBase + kIer, kIerModemStatus);
    hw.Deliver();
    ASSERT_TRUE(hw.bus().In(kBase + kMsr) & kMsrDcd) << pty << ": a connected caller";
    EXPECT_TRUE(watcher.iirs.empty()) << pty;

    close(w.peer);
    // Keeps ~Wired from closing the number again, when it could already belong to another
    // descriptor.
    w.peer = -1;
    for (int i = 0; i < 200 && watcher.iirs.empty(); ++i) {
      hw.Deliver();
      poll(nullptr, 0, 5);
    }
    ASSERT_EQ(watcher.iirs.size(), 1u) << pty << ": one modem-status interrupt";
    EXPECT_EQ(watcher.iirs[0] & 0x0F, kIirModemStatus) << pty;
    // Of the two bits only the delta may be set: 08h, not 88h, says that the carrier changed and
    // is now down.
    EXPECT_EQ(watcher.msrs[0] & (kMsrDcd | kMsrDeltaDcd), kMsrDeltaDcd) << pty;
    EXPECT_FALSE(hw.bus().In(kBase + kMsr) & kMsrDcd) << pty << ": DCD stays down";
  }
}

}  // namespace
