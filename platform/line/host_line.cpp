#include "platform/line/host_line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

struct HostLine::SavedTerminal {
  termios settings{};
};

namespace {

struct SpeedCode {
  long bps;
  speed_t code;
};
constexpr SpeedCode kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

int MakeNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

}  // namespace

HostLine::HostLine(Setup setup) : setup_(std::move(setup)) {
  if (setup_.ownFds) {
    owned_in_.Reset(setup_.inFd);
    if (setup_.outFd != setup_.inFd) owned_out_.Reset(setup_.outFd);
  }
  in_flags_ = MakeNonBlocking(setup_.inFd);
  if (setup_.outFd != setup_.inFd) out_flags_ = MakeNonBlocking(setup_.outFd);
  if (setup_.rawTerminal || setup_.kind == Kind::Tty) {
    termios t{};
    if (tcgetattr(setup_.inFd, &t) == 0) {
      saved_terminal_ = std::make_unique<SavedTerminal>();
      saved_terminal_->settings = t;
      const tcflag_t flow = t.c_cflag & CRTSCTS;
      cfmakeraw(&t);
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      if (setup_.kind == Kind::Tty) {
        // The carrier is read from DCD by the line itself, so the kernel must not act on it;
        // closing must not drop DTR, or the caller would be hung up when the door hands the
        // line back. Hardware flow control stays as the sysop configured the device.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(HUPCL | CRTSCTS);
        t.c_cflag |= flow;
        speed_t speed = cfgetospeed(&t);
        for (const auto& s : kSpeeds)
          if (s.code == speed) settings_.speed = s.bps;
      }
      tcsetattr(setup_.inFd, TCSANOW, &t);
    }
  }
  notice_.Arm(setup_.inFd);
  if (setup_.telnet) {
    telnet_ = std::make_unique<TelnetFilter>();
    telnet_->Start(out_);
    Flush();
  }
}

HostLine::~HostLine() {
  Release();
}

void HostLine::Release() {
  if (released_) return;
  released_ = true;
  notice_.Disarm();
  if (saved_terminal_) {
    termios t = saved_terminal_->settings;
    if (setup_.kind == Kind::Tty) t.c_cflag &= ~HUPCL;  // hand the line back still connected
    tcsetattr(setup_.inFd, TCSANOW, &t);
  }
  // Descriptors we were handed go back with the flags they came with.
  if (!setup_.ownFds) {
    if (in_flags_ >= 0) fcntl(setup_.inFd, F_SETFL, in_flags_);
    if (out_flags_ >= 0) fcntl(setup_.outFd, F_SETFL, out_flags_);
  }
  if (!setup_.symlink.empty()) unlink(setup_.symlink.c_str());
}

void HostLine::EndGently(int waitMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
  auto left = [until] {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
  };
  Flush();
  while (Pending() > 0 && !hung_up_ && !released_ && left() > 0) {
    pollfd p{setup_.outFd, POLLOUT, 0};
    if (poll(&p, 1, left()) < 0 && errno != EINTR) break;
    Flush();
  }
  if (setup_.kind != Kind::Socket || hung_up_ || released_) return;
  // The caller's side reads our end after the line; what it sent that the door never read would
  // otherwise make the close a reset, which can throw away what it has not read yet.
  shutdown(setup_.outFd, SHUT_WR);
  char buf[4096];
  while (left() > 0) {
    pollfd p{setup_.inFd, POLLIN, 0};
    const int rc = poll(&p, 1, left());
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    const ssize_t n = read(setup_.inFd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) break;
  }
}

void HostLine::HangUp() {
  hung_up_ = true;
  InputNotice::Poke();  // a device that found no news must look again
  out_.clear();
  out_pos_ = 0;
}

void HostLine::Pump() {
  if (hung_up_ || released_) return;
  if (!HasRoom()) {
    LookForHangUp();
    return;
  }
  // Nothing has arrived since a read found the input empty: asking again would find nothing.
  if (!notice_.MayHaveInput()) return;
  std::uint8_t buf[kReadChunk];
  const std::size_t limit = std::max<std::size_t>(setup_.inputLimit, 1);
  while (HasRoom()) {
    // Only what the buffer has room for; the rest stays in the kernel.
    const std::size_t want = std::min(sizeof buf, limit - std::min(Buffered(), limit));
    const std::uint32_t mark = InputNotice::Mark();
    ssize_t n = read(setup_.inFd, buf, want);
    if (n > 0) {
      notice_.FoundInput();
      const std::size_t size = static_cast<std::size_t>(n);
      // What the program has taken goes before more is added.
      if (in_pos_ == in_.size()) {
        in_.clear();
        in_pos_ = 0;
      } else if (in_pos_ >= kReadChunk) {
        in_.erase(0, in_pos_);
        in_pos_ = 0;
      }
      if (telnet_) {
        telnet_->Receive(buf, size, in_, out_);
      } else {
        in_.append(reinterpret_cast<const char*>(buf), size);
      }
      if (size < want) break;
      continue;
    }
    if (n == 0) {
      HangUp();  // end of input: the peer has gone
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      notice_.FoundEmpty(mark);
    else
      HangUp();  // EIO: a pty or tty hung up
    break;
  }
}

void HostLine::LookForHangUp() {
  // A tty's hang-up is its carrier (DCD), read from the pins.
  if (setup_.kind == Kind::Tty) return;
  const std::uint32_t mark = InputNotice::Mark();
  if (notice_.Armed() && hang_up_looked_ && mark == hang_up_mark_) return;
  hang_up_looked_ = true;
  hang_up_mark_ = mark;
  pollfd p{setup_.inFd, POLLRDHUP, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) HangUp();
}

std::size_t HostLine::Available() {
  if (in_pos_ == in_.size()) Pump();
  return in_.size() - in_pos_;
}

int HostLine::Read() {
  if (in_pos_ == in_.size()) Pump();
  if (in_pos_ == in_.size()) return -1;
  int byte = static_cast<std::uint8_t>(in_[in_pos_++]);
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  return byte;
}

void HostLine::Write(std::uint8_t byte) {
  if (hung_up_ || output_stopped_) return;
  if (telnet_) {
    telnet_->Send(byte, out_);
  } else {
    out_.push_back(static_cast<char>(byte));
  }
  // Counted from the last flush, so that a caller who stops reading costs one write attempt per
  // batch, not one per byte.
  if (++unflushed_ >= kFlushAt) Flush();
}

void HostLine::WriteBlock(const std::uint8_t* bytes, std::size_t count) {
  if (telnet_) {
    // The telnet filter looks at every byte (IAC is doubled, CR gets its NUL).
    for (std::size_t i = 0; i < count; ++i) Write(bytes[i]);
    return;
  }
  // Appended in one piece, sent whenever a batch is full.
  while (count > 0 && !hung_up_) {
    const std::size_t run =
        std::min(count, unflushed_ < kBlockFlushAt ? kBlockFlushAt - unflushed_ : count);
    out_.append(reinterpret_cast<const char*>(bytes), run);
    bytes += run;
    count -= run;
    unflushed_ += run;
    if (unflushed_ >= kBlockFlushAt) Flush();
  }
}

void HostLine::Flush() {
  unflushed_ = 0;
  if (hung_up_ || released_) return;
  if (output_stopped_) {
    // What the telnet filter answered meanwhile goes the way of all output now.
    DiscardOutput();
    return;
  }
  while (out_pos_ < out_.size()) {
    const char* p = out_.data() + out_pos_;
    const std::size_t len = out_.size() - out_pos_;
    ssize_t n = setup_.kind == Kind::Socket ? send(setup_.outFd, p, len, MSG_NOSIGNAL)
                                            : write(setup_.outFd, p, len);
    ++writes_;
    if (n > 0) {
      out_pos_ += static_cast<std::size_t>(n);
      taken_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // kept pending, retried
    HangUp();  // EPIPE, ECONNRESET, EIO: nobody is there to take it
    return;
  }
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  } else if (out_pos_ >= kFlushAt) {
    out_.erase(0, out_pos_);
    out_pos_ = 0;
  }
}

void HostLine::StopOutput() {
  output_stopped_ = true;
  DiscardOutput();
}

void HostLine::DiscardOutput() {
  out_.clear();
  out_pos_ = 0;
  unflushed_ = 0;
}

std::optional<int> HostLine::ModemBits() const {
  if (setup_.kind != Kind::Tty) return std::nullopt;
  int bits = 0;
  if (ioctl(setup_.inFd, TIOCMGET, &bits) != 0) return std::nullopt;
  return bits;
}

bool HostLine::Carrier() {
  if (hung_up_) return false;
  // Reading what is there notices an end of input or a hang-up.
  Pump();
  if (hung_up_) return false;
  if (auto bits = ModemBits()) return (*bits & TIOCM_CAR) != 0;
  return true;
}

bool HostLine::Dsr() {
  if (auto bits = ModemBits()) return (*bits & TIOCM_DSR) != 0;
  return !hung_up_;
}

bool HostLine::Cts() {
  if (auto bits = ModemBits()) return (*bits & TIOCM_CTS) != 0;
  return true;
}

bool HostLine::Ri() {
  if (auto bits = ModemBits()) return (*bits & TIOCM_RNG) != 0;
  return false;
}

void HostLine::SetDtr(bool on) {
  const bool was = dtr_;
  dtr_ = on;
  switch (setup_.kind) {
    case Kind::Tty: {
      int bit = TIOCM_DTR;
      ioctl(setup_.inFd, on ? TIOCMBIS : TIOCMBIC, &bit);
      break;
    }
    case Kind::Socket:
      // A modem hangs up when DTR drops; the connection's equivalent is to shut it down. What
      // was batched goes out first, as far as the kernel takes it.
      if (was && !on && !hung_up_) {
        Flush();
        shutdown(setup_.inFd, SHUT_RDWR);
        HangUp();
      }
      break;
    default:
      break;
  }
}

void HostLine::SetRts(bool on) {
  rts_ = on;
  if (setup_.kind == Kind::Tty) {
    int bit = TIOCM_RTS;
    ioctl(setup_.inFd, on ? TIOCMBIS : TIOCMBIC, &bit);
  }
}

long ApplyLineSettings(const LineSettings& s, termios& t) {
  for (const auto& sc : kSpeeds) {
    if (sc.bps == s.speed) {
      cfsetispeed(&t, sc.code);
      cfsetospeed(&t, sc.code);
    }
  }
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR | CSIZE | CSTOPB);
  switch (s.parity) {
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'M':
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  switch (s.dataBits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  const speed_t now = cfgetospeed(&t);
  for (const auto& sc : kSpeeds)
    if (sc.code == now) return sc.bps;
  return 0;
}

void HostLine::SetSettings(const LineSettings& s) {
  const long kept = settings_.speed;
  settings_ = s;
  settings_.speed = s.speed != 0 ? s.speed : kept;
  if (setup_.kind != Kind::Tty) return;
  termios t{};
  if (tcgetattr(setup_.inFd, &t) != 0) return;
  settings_.speed = ApplyLineSettings(s, t);
  tcsetattr(setup_.inFd, TCSANOW, &t);
}

void HostLine::SetBreak(bool on) {
  if (setup_.kind != Kind::Tty || hung_up_ || released_) return;
  // What was batched goes out before the break starts, as it left the UART before the break.
  if (on) Flush();
  ioctl(setup_.inFd, on ? TIOCSBRK : TIOCCBRK);
}

const TelnetClient* HostLine::AskTelnetClient() {
  if (!telnet_) return nullptr;
  if (telnet_->Client().ttype == TelnetClient::State::NotAsked) {
    telnet_->Ask(out_);
    Flush();
  }
  return &telnet_->Client();
}

void HostLine::DropCarrier() {
  HangUp();
}
