#pragma once
// ViewPublisher: the door's local screen, published on a Unix socket for joindoor-view (the
// protocol is in view_protocol.h). Made when JOINDOOR_VIEW_DIR is set, on node<N>.sock in that
// directory. Private to the door's user: the directory is made 0700 when the door makes it, the
// socket is 0600, and a peer of another user (root aside) is not served.
//
// The door never waits for a viewer. Each viewer has at most one frame on its way: while it has
// not taken that one, it gets no other, and the next frame it gets shows the screen as it is
// then (the latest picture wins). Viewers that go away, or send anything but the protocol, are
// dropped without a word. The sysop's keys from any viewer go into the local keyboard.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/console/console.h"
#include "platform/core/unique_fd.h"
#include "platform/view/view_protocol.h"

class ViewPublisher {
 public:
  // The socket a door listens on, made before the door has a screen to show (so that a
  // setting that cannot be honoured is found before a caller is waited for).
  class Listener {
   public:
    Listener() = default;
    ~Listener();
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool Ok() const { return fd_.Valid(); }
    const std::string& Path() const { return path_; }
    // The directory is a board's in a views root (view_dir.h): when the socket goes, the
    // directory goes too if no other door answers in it, under the root's lock.
    void RemoveDirectoryWhenLast() { remove_dir_ = true; }

   private:
    friend class ViewPublisher;
    void Close();
    int node_ = 0;
    UniqueFd fd_;
    UniqueFd epoll_fd_;
    std::string path_;
    std::uint64_t dev_ = 0, ino_ = 0;
    bool remove_dir_ = false;
  };
  // Listens on SocketPath(dir, node). A socket left there by a door that is gone (nobody answers
  // on it) is replaced; one that answers, or anything that is not a socket, is left alone and
  // the listen fails. `taken`, when given, says whether it failed because a running door
  // answers on the socket.
  using Listened = Result<Listener>;
  static Listened Listen(const std::string& dir, int node, bool* taken = nullptr);
  static std::string SocketPath(const std::string& dir, int node);

  ViewPublisher(LocalConsole& console, Listener listener);
  ~ViewPublisher();
  ViewPublisher(const ViewPublisher&) = delete;
  ViewPublisher& operator=(const ViewPublisher&) = delete;

  // One descriptor that becomes readable when a viewer connects or sends (an idle source).
  int Fd() const { return socket_.epoll_fd_.Get(); }
  const std::string& Path() const { return socket_.path_; }

  // Who is on the node, shown by joindoor-view --list (code page 437).
  void SetCaller(std::string_view name);
  // The program that publishes (its name as started) and the conference the caller has joined
  // (code page 437), for a board of every node. The door's start is when the publisher was made.
  void SetProgram(std::string_view name);
  void SetConference(std::string_view name);
  // The caller's terminal as the line found it ("UTF-8, 80x24, xterm").
  void SetTerminal(std::string_view description);

  // Takes new viewers and their keys, and sends each viewer what changed. Never blocks; cheap
  // when nothing happened. Run before the program waits.
  void Publish();
  // From the idle waiter's pump, which runs after every wait and, while the program is busy, at
  // every key test: after a wait (`waits`, the waiter's count, moved) it publishes at once, as
  // what woke the program may be a viewer's key; while busy at most every kBusyMillis.
  void Pump(long waits);
  static constexpr int kBusyMillis = 20;

  // The door ends: the last picture and the exit code and reason go to every viewer that can take
  // them now, the viewers are let go and the socket is removed.
  void End(int code, std::string_view reason);

  std::size_t Viewers() const { return viewers_.size(); }
  // A frame is still on its way to a viewer who has not taken all of it yet: Publish sends the
  // rest when the viewer can take it, so a waiting program looks again at the next tick.
  bool Sending() const;
  static constexpr std::size_t kMaxViewers = 16;
  // A viewer whose header has not come this long after it connected is dropped, so that silent
  // connections cannot hold every place a viewer may take.
  static constexpr std::int64_t kHeaderMillis = 3000;
  // A viewer has connected and not yet sent its header: its time runs out without any input
  // to wake a wait.
  bool AwaitingHeader() const;

 private:
  struct Viewer;
  void Accept();
  void ReadKeys(Viewer& v);
  void Send(Viewer& v);
  void Drop(std::size_t index);
  void DropFailed();
  view::Info CurrentInfo() const;

  LocalConsole& console_;
  Listener socket_;
  std::string caller_;
  std::string program_;
  std::string conference_;
  std::string terminal_;
  std::uint32_t started_ = 0;
  std::uint64_t info_version_ = 1;
  std::vector<std::unique_ptr<Viewer>> viewers_;
  long seen_waits_ = -1;
  long long published_at_ = 0;
  bool ended_ = false;
};
