// The viewer's end that never waits: a hung door (one that takes no connection from its queue)
// costs the connecting program nothing, and a door that answers is spoken to as with Connect.
#include "platform/view/view_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/testing/test_dir.h"
#include "platform/view/view_publisher.h"

namespace {

TEST(ViewClientNow, AHungDoorIsBusyAtOnceAndAnAnsweringOneIsSpokenTo) {
  TestDir dir;
  const std::string path = dir.Path() + "/node1.sock";
  // A door that listens and never takes a connection: its queue fills.
  const int hung = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(hung, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(hung, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(hung, 0), 0);
  std::vector<std::unique_ptr<ViewClient>> held;
  bool busy = false;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8 && !busy; ++i) {
    ViewClient::Connected c = ViewClient::ConnectNow(path, busy);
    if (c.ok()) {
      EXPECT_FALSE((*c)->HeaderSeen());
      held.push_back(std::move(*c));
    } else {
      EXPECT_NE(c.error().message.find("takes no connection now"), std::string::npos)
          << c.error().message;
    }
  }
  EXPECT_TRUE(busy) << "the queue filled";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "never waits";
  ::close(hung);

  bool gone = true;
  ViewClient::Connected none = ViewClient::ConnectNow(dir.Path() + "/node2.sock", gone);
  EXPECT_FALSE(none.ok());
  EXPECT_FALSE(gone) << "no door is not a busy door";

  // A door that answers: its header and Info come, and a key goes to it.
  LocalConsole screen(25);
  ViewPublisher::Listened l = ViewPublisher::Listen(dir.Path(), 3);
  ASSERT_TRUE(l.ok()) << l.error().message;
  ViewPublisher door(screen, std::move(*l));
  ViewClient::Connected c = ViewClient::ConnectNow(door.Path(), busy);
  ASSERT_TRUE(c.ok()) << c.error().message;
  std::vector<view::Message> got;
  for (int i = 0; i < 200 && got.empty(); ++i) {
    door.Publish();
    ViewClient::WaitReadable({(*c)->Fd()}, 10);
    ASSERT_EQ((*c)->Receive(got), ViewClient::Status::Open);
  }
  EXPECT_TRUE((*c)->HeaderSeen());
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(std::holds_alternative<view::Info>(got.front()));
  EXPECT_TRUE((*c)->Send(view::Key{'x', 0}));
  for (int i = 0; i < 200 && screen.Keys().Pending() == 0; ++i) {
    door.Publish();
    ::usleep(5000);
  }
  EXPECT_EQ(screen.Keys().ReadKey(), 'x');

  // A door that reads no keys: they are kept up to a few, then lost, and the sender never
  // waits for it.
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE((*c)->Send(view::Key{'y', 0}));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5)) << "never waits";
  int taken = 0;
  for (int i = 0; i < 400; ++i) {
    door.Publish();
    while (screen.Keys().Pending() > 0) taken += screen.Keys().ReadKey() == 'y';
    ::usleep(1000);
  }
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, 100000) << "those past what the socket and the few kept hold are lost";
}

// A client closes its descriptor when it goes, unless it was handed over to a loop that closes
// it: then it is left open.
TEST(ViewClient, ClosesItsDescriptorUnlessHandedOver) {
  TestDir dir;
  LocalConsole screen(25);
  ViewPublisher::Listened l = ViewPublisher::Listen(dir.Path(), 1);
  ASSERT_TRUE(l.ok()) << l.error().message;
  ViewPublisher door(screen, std::move(*l));
  for (bool handed : {false, true}) {
    SCOPED_TRACE(handed ? "handed over" : "kept");
    ViewClient::Connected c = ViewClient::Connect(door.Path());
    ASSERT_TRUE(c.ok()) << c.error().message;
    const int fd = (*c)->Fd();
    if (handed) (*c)->HandOver();
    (*c).reset();
    EXPECT_EQ(::fcntl(fd, F_GETFD) >= 0, handed);
    if (handed) ::close(fd);
  }
}

}  // namespace
