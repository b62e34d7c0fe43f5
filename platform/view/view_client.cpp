/*
 * The viewer's side of a door's Unix socket, and a search for the doors in a directory. Both ways
 * to connect go through Dial and then send the viewer's header, before any key. Receive takes what
 * has arrived and hands over whole messages, while Send either blocks until a key is out or, after
 * ConnectNow, queues what the socket will not take. ListPublishedNodes uses the blocking
 * connection together with WaitReadable and Receive to ask each door in turn.
 */
#include "platform/view/view_client.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// How long --list waits for a door to say who is on it.
constexpr int kListWaitMillis = 2000;
// The bytes of keys a client that never waits keeps for a door that does not read them.
constexpr std::size_t kMaxOutbox = 256;

}  // namespace

namespace {

// `busy` is true only when a door is there but its queue is full, so a caller can tell that from
// no door at all. `make` comes from a lambda inside a ViewClient member, which gives it that
// class's access to the constructor.
ViewClient::Connected Dial(const std::string& path, bool wait, bool& busy,
                           std::unique_ptr<ViewClient> (*make)(UniqueFd)) {
  busy = false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path as long as the array is refused too, as the last byte must stay zero to end the string.
  if (path.size() >= sizeof addr.sun_path) return Error{path + ": the path is too long"};
  std::memcpy(addr.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0));
  if (!fd) return Error{std::string("socket: ") + std::strerror(errno)};
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    // Either there is no socket file, or one is left with nobody listening on it.
    if (err == ENOENT || err == ECONNREFUSED) return Error{"no door is running on " + path};
    // A Unix socket's connect does not go on in the background: a full queue is refused.
    busy = err == EAGAIN || err == EINPROGRESS;
    if (busy) return Error{"the door on " + path + " takes no connection now"};
    return Error{path + ": " + std::strerror(err)};
  }
  return make(std::move(fd));
}

}  // namespace

ViewClient::Connected ViewClient::ConnectNow(const std::string& path, bool& busy) {
  Connected c = Dial(path, false, busy, [](UniqueFd fd) {
    return std::unique_ptr<ViewClient>(new ViewClient(std::move(fd)));
  });
  if (!c) return c;
  (*c)->waits_ = false;
  // Eight bytes into a socket just made: its buffer takes them.
  std::string header = view::EncodeHeader(view::Role::Viewer);
  if (::send((*c)->fd_, header.data(), header.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(header.size()))
    return ::Error{"no door is running on " + path};
  return c;
}

ViewClient::Connected ViewClient::Connect(const std::string& path) {
  bool busy = false;
  Connected c = Dial(path, true, busy, [](UniqueFd fd) {
    return std::unique_ptr<ViewClient>(new ViewClient(std::move(fd)));
  });
  if (!c) return c;
  const int fd = (*c)->fd_;
  std::string header = view::EncodeHeader(view::Role::Viewer);
  if (::send(fd, header.data(), header.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(header.size()))
    return ::Error{"no door is running on " + path};
  return c;
}

ViewClient::~ViewClient() = default;

// Gives up ownership without closing, so the connection outlives this object. fd_ is left as it
// is, and closing the descriptor is now up to whoever took it over.
void ViewClient::HandOver() {
  static_cast<void>(owner_.Release());
}

// Appends to `out` without clearing it. The socket is read dry before decoding, so messages that
// came just before a close are still delivered along with Closed. Bad takes precedence over
// Closed, and messages decoded before the bad one stay in `out`.
ViewClient::Status ViewClient::Receive(std::vector<view::Message>& out) {
  char buf[16384];
  Status status = Status::Open;
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      status = Status::Closed;
      break;
    }
    decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  view::Message m;
  for (;;) {
    view::Decoder::Status s = decoder_.Next(m);
    if (s == view::Decoder::Status::Bad) return Status::Bad;
    if (s == view::Decoder::Status::NeedMore) break;
    out.push_back(std::move(m));
  }
  return status;
}

// True means the connection still stands, not that the key got through: a client that never waits
// may have queued or dropped it. Keys are dropped whole, so the stream stays in step: with 250
// bytes queued, 6 more fit and 8 do not.
bool ViewClient::Send(const view::Key& key) {
  std::string bytes = view::Encode(key);
  if (!waits_) {
    // Never waits: what the door's socket cannot take now waits here for the next key, and a
    // door that reads no keys at all loses those past a few, never holding the program up.
    if (outbox_.size() + bytes.size() <= kMaxOutbox) outbox_ += bytes;
    while (!outbox_.empty()) {
      ssize_t n = ::send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      // A partial send may end inside a key; its remaining bytes stay in front and go out first
      // next time.
      outbox_.erase(0, static_cast<std::size_t>(n));
    }
    return true;
  }
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Negative descriptors are left out. It does not say which one is ready, so callers try Receive
// afterwards; a signal starts the full wait again.
void ViewClient::WaitReadable(const std::vector<int>& fds, int millis) {
  std::vector<pollfd> p;
  for (int fd : fds)
    if (fd >= 0) p.push_back(pollfd{fd, POLLIN, 0});
  int r;
  do {
    r = ::poll(p.data(), p.size(), millis);
  } while (r < 0 && errno == EINTR);
}

Result<std::vector<PublishedNode>> ListPublishedNodes(const std::string& dir) {
  std::vector<PublishedNode> nodes;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Error{dir + ": " + std::strerror(errno)};
  std::vector<std::pair<int, std::string>> found;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    constexpr std::string_view kPrefix = "node", kSuffix = ".sock";
    // "node.sock" has no digits and is passed over; "node12.sock" leaves "12". The limit of three
    // digits keeps stoi from overflowing, and the range check then drops 0 and 256.
    if (name.size() <= kPrefix.size() + kSuffix.size() || name.compare(0, 4, kPrefix) != 0 ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      continue;
    std::string digits = name.substr(4, name.size() - 4 - kSuffix.size());
    if (digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    int node = std::stoi(digits);
    if (node >= 1 && node <= 255) found.emplace_back(node, dir + "/" + name);
  }
  ::closedir(d);
  // Sorted as numbers, so node 2 comes before node 10.
  std::sort(found.begin(), found.end());

  for (const auto& [node, path] : found) {
    ViewClient::Connected c = ViewClient::Connect(path);
    if (!c) continue;
    std::vector<view::Message> messages;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListWaitMillis);
    bool have = false;
    PublishedNode entry{node, path, {}};
    entry.info.node = node;
    // The 2000 ms count for each door separately, so several silent ones add up. Info replaces the
    // whole of entry.info, including the node number filled in from the file name.
    while (!have && std::chrono::steady_clock::now() < until) {
      ViewClient::WaitReadable({(*c)->Fd()}, 50);
      ViewClient::Status s = (*c)->Receive(messages);
      for (const auto& m : messages)
        if (const auto* info = std::get_if<view::Info>(&m)) {
          entry.info = *info;
          have = true;
        }
      if (s != ViewClient::Status::Open) break;
    }
    // A door that answers but says nothing in time is still a door on that node.
    nodes.push_back(std::move(entry));
  }
  return nodes;
}
