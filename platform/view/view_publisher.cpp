#include "platform/view/view_publisher.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/view/private_file.h"
#include "platform/view/view_dir.h"

namespace {

// A viewer's socket buffer is kept small, so that a viewer that falls behind is behind by
// little, and the next frame it takes is nearly the screen as it is.
constexpr int kViewerSendBuffer = 32 * 1024;
// Reads of one viewer's keys per publish: a viewer that floods the door with keys still leaves
// it time for its own work.
constexpr int kReadsPerPublish = 8;

long long MonotonicMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Error Errno(const std::string& what) {
  return Error{what + ": " + std::strerror(errno)};
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

enum class Probe { Answered, Nobody };

// Whether a process listens on the socket at `path`.
Result<Probe> ProbeSocket(const sockaddr_un& addr) {
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return Errno("socket");
  int r = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  if (r == 0 || err == EAGAIN || err == EINPROGRESS) return Probe::Answered;  // full: alive
  if (err == ECONNREFUSED || err == ENOENT) return Probe::Nobody;
  return Error{std::strerror(err)};
}

}  // namespace

struct ViewPublisher::Viewer {
  UniqueFd fd;
  view::Decoder decoder{view::Role::Viewer, view::kMaxViewerPayload};
  std::string out;  // what is still to be sent, from outOff
  std::size_t outOff = 0;
  std::vector<Cell> shadow;  // the screen as the frames sent so far leave it
  bool framed = false;
  std::uint64_t generation = 0;
  view::Frame last;  // the cursor and bells of the last frame sent (its runs are not kept)
  std::uint64_t info = 0;
  bool failed = false;
  std::int64_t connected = 0;  // MonotonicMillis when it was taken
};

std::string ViewPublisher::SocketPath(const std::string& dir, int node) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d + "/node" + std::to_string(node) + ".sock";
}

ViewPublisher::Listened ViewPublisher::Listen(const std::string& dir, int node, bool* taken) {
  if (taken) *taken = false;
  if (node < 1 || node > 255) return Error{"no node number to publish"};
  if (dir.empty()) return Error{"no directory"};
  const std::string path = SocketPath(dir, node);
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return Error{path + ": the path is too long for a socket"};
  if (Status made = EnsurePrivateDirectory(dir); !made) return made.error();

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return Error{path + " is there and is not a socket"};
    Result<Probe> probe = ProbeSocket(addr);
    if (!probe) return Error{path + ": " + probe.error().message};
    if (*probe == Probe::Answered) {
      if (taken) *taken = true;
      return Error{path + ": a running door publishes node " + std::to_string(node) +
                   " there already"};
    }
    // Nobody answers: left by a door that is gone.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Errno("cannot replace " + path);
  } else if (errno != ENOENT) {
    return Errno("cannot use " + path);
  }

  Listener l;
  l.node_ = node;
  l.fd_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!l.fd_) return Errno("socket");
  // The socket is made with mode 0600 from the start, never open for a moment: the door does
  // this at start-up, before anything else of it makes files, so the process-wide mask may be
  // changed for the moment.
  mode_t old = ::umask(0177);
  int bound = ::bind(l.fd_.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int bindErrno = errno;
  ::umask(old);
  if (bound != 0) {
    errno = bindErrno;
    return Errno("cannot listen on " + path);
  }
  l.path_ = path;
  if (::lstat(path.c_str(), &st) == 0) {
    l.dev_ = st.st_dev;
    l.ino_ = st.st_ino;
  }
  if (::listen(l.fd_.Get(), 8) != 0) return Errno("cannot listen on " + path);
  l.epoll_fd_.Reset(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = l.fd_.Get();
  if (!l.epoll_fd_ || ::epoll_ctl(l.epoll_fd_.Get(), EPOLL_CTL_ADD, l.fd_.Get(), &ev) != 0)
    return Errno("epoll");
  return l;
}

ViewPublisher::Listener::~Listener() {
  Close();
}

ViewPublisher::Listener::Listener(Listener&& other) noexcept {
  *this = std::move(other);
}

ViewPublisher::Listener& ViewPublisher::Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    Close();
    node_ = other.node_;
    fd_ = std::move(other.fd_);
    epoll_fd_ = std::move(other.epoll_fd_);
    path_ = std::exchange(other.path_, std::string());
    dev_ = other.dev_;
    ino_ = other.ino_;
    remove_dir_ = std::exchange(other.remove_dir_, false);
  }
  return *this;
}

void ViewPublisher::Listener::Close() {
  ViewRootLock lock;
  const std::string dir = path_.substr(0, path_.find_last_of('/'));
  if (remove_dir_ && !path_.empty()) lock = ViewRootLock(ViewRootOf(dir));
  // Only our own socket is removed: another door may have put its own there after taking ours
  // for one left behind.
  struct stat st {};
  if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    ::unlink(path_.c_str());
  if (lock.Held()) RemoveUnusedBoardDir(dir);
  remove_dir_ = false;
  path_.clear();
  fd_.Reset();
  epoll_fd_.Reset();
}

ViewPublisher::ViewPublisher(LocalConsole& console, Listener listener)
    : console_(console),
      socket_(std::move(listener)),
      started_(static_cast<std::uint32_t>(std::time(nullptr))) {}

ViewPublisher::~ViewPublisher() {
  while (!viewers_.empty()) Drop(viewers_.size() - 1);
}

namespace {

// Sets `field` to `value` (cut to what the protocol carries); true when that changed it.
bool Change(std::string& field, std::string_view value) {
  value = value.substr(0, 255);
  if (value == field) return false;
  field = std::string(value);
  return true;
}

}  // namespace

void ViewPublisher::SetCaller(std::string_view name) {
  if (Change(caller_, name)) ++info_version_;
}

void ViewPublisher::SetProgram(std::string_view name) {
  if (Change(program_, name)) ++info_version_;
}

void ViewPublisher::SetConference(std::string_view name) {
  if (Change(conference_, name)) ++info_version_;
}

void ViewPublisher::SetTerminal(std::string_view description) {
  if (Change(terminal_, description)) ++info_version_;
}

view::Info ViewPublisher::CurrentInfo() const {
  return view::Info{socket_.node_, console_.Rows(), static_cast<std::uint32_t>(::getpid()),
                    caller_,       started_,        program_,
                    conference_,   terminal_};
}

void ViewPublisher::Publish() {
  if (ended_) return;
  epoll_event events[ViewPublisher::kMaxViewers + 1];
  int n = ::epoll_wait(socket_.epoll_fd_.Get(), events, static_cast<int>(std::size(events)), 0);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == socket_.fd_.Get()) {
      Accept();
      continue;
    }
    for (auto& v : viewers_)
      if (v->fd.Get() == events[i].data.fd) ReadKeys(*v);
  }
  const std::int64_t now = MonotonicMillis();
  for (auto& v : viewers_) {
    if (!v->decoder.HeaderSeen() && now - v->connected >= kHeaderMillis) v->failed = true;
    if (!v->failed) Send(*v);
  }
  DropFailed();
  published_at_ = now;
}

bool ViewPublisher::AwaitingHeader() const {
  for (const auto& v : viewers_)
    if (!v->failed && !v->decoder.HeaderSeen()) return true;
  return false;
}

bool ViewPublisher::Sending() const {
  for (const auto& v : viewers_)
    if (!v->failed && !v->out.empty()) return true;
  return false;
}

void ViewPublisher::Pump(long waits) {
  if (waits != seen_waits_) {
    seen_waits_ = waits;
    Publish();
    return;
  }
  if (MonotonicMillis() - published_at_ >= kBusyMillis) Publish();
}

void ViewPublisher::Accept() {
  for (;;) {
    UniqueFd fd(::accept4(socket_.fd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR) continue;
      return;  // none waiting (or one that gave up while it waited)
    }
    // The socket's mode keeps other users out; the peer's own credentials are checked too, in
    // case the socket's directory let someone swap it.
    ucred cred{};
    socklen_t len = sizeof cred;
    bool allowed = ::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                   (cred.uid == ::geteuid() || cred.uid == 0);
    if (!allowed || viewers_.size() >= kMaxViewers) continue;
    int size = kViewerSendBuffer;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd.Get();
    if (::epoll_ctl(socket_.epoll_fd_.Get(), EPOLL_CTL_ADD, fd.Get(), &ev) != 0) continue;
    auto v = std::make_unique<Viewer>();
    v->fd = std::move(fd);
    v->connected = MonotonicMillis();
    v->out = view::EncodeHeader(view::Role::Door);
    viewers_.push_back(std::move(v));
  }
}

void ViewPublisher::ReadKeys(Viewer& v) {
  char buf[512];
  for (int i = 0; i < kReadsPerPublish && !v.failed; ++i) {
    ssize_t n = ::recv(v.fd.Get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      v.failed = true;  // gone
      return;
    }
    v.decoder.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    view::Message m;
    for (;;) {
      view::Decoder::Status s = v.decoder.Next(m);
      if (s == view::Decoder::Status::NeedMore) break;
      if (s == view::Decoder::Status::Bad) {
        v.failed = true;
        return;
      }
      if (const auto* key = std::get_if<view::Key>(&m)) {
        if (key->ch != 0)
          console_.Keys().PushChar(key->ch);
        else
          console_.Keys().PushExtended(key->scan);
      }
    }
  }
}

void ViewPublisher::Send(Viewer& v) {
  auto flush = [&v] {
    while (v.outOff < v.out.size()) {
      ssize_t n = ::send(v.fd.Get(), v.out.data() + v.outOff, v.out.size() - v.outOff,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        v.failed = true;
        return;
      }
      v.outOff += static_cast<std::size_t>(n);
    }
    v.out.clear();
    v.outOff = 0;
  };
  flush();
  // A frame still on its way: nothing new is made until the viewer has taken it.
  if (v.failed || !v.out.empty()) return;
  if (v.info != info_version_) {
    v.out += view::Encode(CurrentInfo());
    v.info = info_version_;
  }
  if (!v.framed || console_.Generation() != v.generation) {
    view::Frame f = view::FrameOf(console_, view::ChangedRuns(console_, v.shadow, !v.framed));
    bool moved = f.cursorRow != v.last.cursorRow || f.cursorCol != v.last.cursorCol ||
                 f.cursorStart != v.last.cursorStart || f.cursorEnd != v.last.cursorEnd ||
                 f.bells != v.last.bells;
    if (!v.framed || !f.runs.empty() || moved) {
      v.out += view::Encode(f);
      f.runs.clear();
      v.last = std::move(f);
    }
    v.framed = true;
    v.generation = console_.Generation();
  }
  flush();
}

void ViewPublisher::End(int code, std::string_view reason) {
  if (ended_) return;
  Publish();
  ended_ = true;
  for (auto& v : viewers_) {
    if (v->failed) continue;
    // The last changes follow whatever is still on its way (the shadow already counts it), and
    // the end after them. What the socket cannot take now is lost: the door does not wait.
    // What changed of the door's facts goes too (a conference joined just before the end).
    if (v->info != info_version_) v->out += view::Encode(CurrentInfo());
    std::vector<view::Run> runs = view::ChangedRuns(console_, v->shadow, !v->framed);
    if (!runs.empty() || !v->framed) v->out += view::Encode(view::FrameOf(console_, runs));
    v->out += view::Encode(view::Ended{code, std::string(reason.substr(0, 255))});
    while (v->outOff < v->out.size()) {
      ssize_t n = ::send(v->fd.Get(), v->out.data() + v->outOff, v->out.size() - v->outOff,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      v->outOff += static_cast<std::size_t>(n);
    }
  }
  while (!viewers_.empty()) Drop(viewers_.size() - 1);
  socket_.Close();
}

void ViewPublisher::Drop(std::size_t index) {
  // Out of the wait set first, then closed as its viewer goes.
  ::epoll_ctl(socket_.epoll_fd_.Get(), EPOLL_CTL_DEL, viewers_[index]->fd.Get(), nullptr);
  viewers_.erase(viewers_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ViewPublisher::DropFailed() {
  for (std::size_t i = viewers_.size(); i-- > 0;)
    if (viewers_[i]->failed) Drop(i);
}
