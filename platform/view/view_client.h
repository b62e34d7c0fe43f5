#pragma once
// ViewClient: the viewer's end of a door's view socket (view_protocol.h): connects, takes the
// door's messages as they come and sends the sysop's keys. Also finds the doors that publish in
// a directory, for joindoor-view --list.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/core/unique_fd.h"
#include "platform/view/view_protocol.h"

class ViewClient {
 public:
  using Connected = Result<std::unique_ptr<ViewClient>>;
  // Connects and sends the viewer's header. Fails when no door answers on the socket.
  static Connected Connect(const std::string& path);
  // The same without ever waiting, for a program that watches many doors in one loop: a door
  // whose queue of connections is full (it is hung, or busy) fails at once with `busy` set, to
  // be tried again later. The door's header is then the program's to wait for, with a deadline
  // of its own (HeaderSeen).
  static Connected ConnectNow(const std::string& path, bool& busy);
  ~ViewClient();
  ViewClient(const ViewClient&) = delete;
  ViewClient& operator=(const ViewClient&) = delete;

  int Fd() const { return fd_; }
  // The descriptor is closed by another from now on (an event loop that took it over), not by
  // this client; it is still read and written through this client until then.
  void HandOver();

  enum class Status { Open, Closed, Bad };
  // Reads what has arrived (never waits) and appends the complete messages to `out`. Closed: the
  // door is gone (the messages before its end are in `out`). Bad: it sent something this viewer
  // does not understand (Error() says what).
  Status Receive(std::vector<view::Message>& out);
  // Sends a key; false when the door is gone. A client of ConnectNow never waits: a key the
  // door's socket has no room for goes with the next one, and one past a few such is lost.
  bool Send(const view::Key& key);
  const std::string& Error() const { return decoder_.Error(); }
  // The door's header has come (and was right).
  bool HeaderSeen() const { return decoder_.HeaderSeen(); }

  // Waits until one of `fds` is readable, at most `millis` (-1: no limit). Descriptors below 0
  // are passed over.
  static void WaitReadable(const std::vector<int>& fds, int millis);

 private:
  explicit ViewClient(UniqueFd fd) : fd_(fd.Get()), owner_(std::move(fd)) {}
  int fd_;
  UniqueFd owner_;  // holds fd_ until it is handed over
  bool waits_ = true;
  std::string outbox_;  // the keys a socket that does not wait had no room for
  view::Decoder decoder_{view::Role::Door, view::kMaxDoorPayload};
};

// A door that publishes in a directory, as joindoor-view --list shows it.
struct PublishedNode {
  int node = 0;
  std::string path;
  view::Info info;
};
// The doors that answer on node<N>.sock in `dir`, by node number; a socket nobody answers on is
// one a door left behind and is passed over. Fails when the directory cannot be read.
Result<std::vector<PublishedNode>> ListPublishedNodes(const std::string& dir);
