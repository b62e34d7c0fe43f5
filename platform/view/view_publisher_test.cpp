/*
 * Runs the publisher against real Unix sockets, with door and viewers in one process and mostly on
 * one thread. A client's connect succeeds as soon as it is in the listen backlog, so a test can
 * connect first and run Publish afterwards; until Publish runs, the door neither accepts, reads
 * nor sends. The tests therefore alternate Publish with short waits and give up after a fixed
 * number of rounds. Frames are applied to a second console, the mirror, which must end up with the
 * same cells as the door's. The ViewListen tests call Listen directly, to try what may already lie
 * at the socket's path.
 */
#include "platform/view/view_publisher.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_dir.h"
#include "platform/view/view_client.h"

namespace {

// Uses lstat, so a symbolic link would be judged itself and not its target. A missing path gives
// -1, which no masked mode can equal, and the tests use that to see that a socket file is gone.
int ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// A plain socket client that does only what a test tells it.
struct RawClient {
  int fd = -1;
  // The connect blocks if the backlog is full, and on a single thread nobody would then empty it.
  // On failure fd becomes -1, which the destructor skips and the tests check for.
  explicit RawClient(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr was zeroed and one byte is held back, so the path stays terminated even when it has to
    // be cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  void Send(const std::string& bytes) const {
    // MSG_NOSIGNAL turns a write to a door that has hung up into a failed check instead of a
    // SIGPIPE that ends the test program. ASSERT returns from Send alone; the calling test runs
    // on.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads what is there now; closed is set at end of stream.
  std::string ReadNow(bool& closed) const {
    std::string got;
    closed = false;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      // Zero is the one result taken as the end. Nothing to read yet and a real error both leave
      // closed false, so callers that wait for a hang-up call this again in a loop.
      if (n == 0) closed = true;
      return got;
    }
  }
};

// The member order matters. views is built from dir, so it comes after it; publisher comes after
// console and dir, so it is destroyed first, while the console it refers to and the directory of
// its socket still exist.
struct PublisherTest : ::testing::Test {
  TestDir dir;
  LocalConsole console{25};
  std::unique_ptr<ViewPublisher> publisher;
  std::string views = dir.Host("views");

  void SetUp() override {
    ViewPublisher::Listened l = ViewPublisher::Listen(views, 3);
    ASSERT_TRUE(l.ok()) << l.error().message;
    // Moving the listener out empties its path, so the destructor of what is left in l does not
    // unlink the socket the publisher now owns.
    publisher = std::make_unique<ViewPublisher>(console, std::move(*l));
  }

  // Runs no Publish: the client is still waiting in the backlog when this returns, and Viewers()
  // does not count it yet. EXPECT is used because ASSERT cannot stand in a function that returns a
  // value.
  std::unique_ptr<ViewClient> Connect() {
    ViewClient::Connected c = ViewClient::Connect(publisher->Path());
    EXPECT_TRUE(c.ok()) << c.error().message;
    return std::move(*c);
  }

  // Publishes until the client has what the door sent (the door never waits, so the test does).
  std::vector<view::Message> Exchange(ViewClient& client) {
    std::vector<view::Message> got;
    for (int i = 0; i < 50; ++i) {
      publisher->Publish();
      ViewClient::WaitReadable({client.Fd()}, 10);
      ViewClient::Status s = client.Receive(got);
      EXPECT_NE(s, ViewClient::Status::Bad) << client.Error();
      // An answer in round 0 does not end the loop at once: rounds 1 to 3 still run, so that a
      // frame arriving behind its Info is collected too. With no answer it gives up after 50
      // rounds.
      if (s != ViewClient::Status::Open || (!got.empty() && i > 2)) break;
    }
    return got;
  }
};

// Keeps the order of arrival, which matters for frames, as each builds on the one before. The
// messages are copied, so a loop over Only(Exchange(...)) still holds them after the vector from
// Exchange is gone.
template <typename T>
std::vector<T> Only(const std::vector<view::Message>& messages) {
  std::vector<T> out;
  for (const auto& m : messages)
    if (const T* t = std::get_if<T>(&m)) out.push_back(*t);
  return out;
}

// Rows and columns count from 1. Cursor and bells are not compared, and b must have at least as
// many rows as a.
bool SameCells(const LocalConsole& a, const LocalConsole& b) {
  for (int r = 1; r <= a.Rows(); ++r)
    for (int c = 1; c <= LocalConsole::kColumns; ++c)
      if (a.CellAt(r, c) != b.CellAt(r, c)) return false;
  return true;
}

TEST_F(PublisherTest, TheDirectoryAndTheSocketArePrivate) {
  EXPECT_EQ(publisher->Path(), views + "/node3.sock");
  EXPECT_EQ(ModeOf(views), 0700);
  EXPECT_EQ(ModeOf(publisher->Path()), 0600);
  // Parents the door makes are private too; a directory that is there keeps its mode.
  std::string nested = dir.Host("a/b/c");
  ViewPublisher::Listened l = ViewPublisher::Listen(nested, 1);
  ASSERT_TRUE(l.ok()) << l.error().message;
  EXPECT_EQ(ModeOf(dir.Host("a")), 0700);
  EXPECT_EQ(ModeOf(nested), 0700);
  dir.MakeDir("open");
  ::chmod(dir.Host("open").c_str(), 0755);
  ViewPublisher::Listened o = ViewPublisher::Listen(dir.Host("open"), 1);
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(ModeOf(dir.Host("open")), 0755);
  // The socket's mode does not depend on its directory: bind runs under the mask 0177, and 0777
  // without those bits is 0600.
  EXPECT_EQ(ModeOf(o->Path()), 0600);
}

TEST_F(PublisherTest, AViewerSeesTheScreenAndItsKeysReachTheKeyboard) {
  publisher->SetCaller("JOHN DOE");
  publisher->SetProgram("joindoor_uart");
  const auto before = static_cast<std::uint32_t>(std::time(nullptr));
  console.TextAttr = 0x1F;
  console.WriteText("Status line");
  auto client = Connect();
  std::vector<view::Message> got = Exchange(*client);
  auto infos = Only<view::Info>(got);
  // The info version starts at 1 and the two setters raise it to 3, while a new viewer stands at
  // 0. Send compares the two numbers just once per pass, so one Info carries both changes.
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].node, 3);
  EXPECT_EQ(infos[0].rows, 25);
  EXPECT_EQ(infos[0].caller, "JOHN DOE");
  EXPECT_EQ(infos[0].pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(infos[0].program, "joindoor_uart");
  EXPECT_EQ(infos[0].conference, "") << "nothing joined yet";
  // The door's start: when the publisher was made, before this test read the clock.
  EXPECT_GT(infos[0].started, 0u);
  EXPECT_LE(infos[0].started, before);

  // The first frame a viewer gets covers the whole screen, so a blank mirror is enough to start
  // from.
  LocalConsole mirror(25);
  std::uint32_t bells = 0;
  for (const auto& f : Only<view::Frame>(got)) view::ApplyFrame(f, mirror, bells);
  EXPECT_TRUE(SameCells(console, mirror));
  EXPECT_EQ(mirror.CursorCol(), console.CursorCol());

  // Later changes follow; a new caller's name comes as a new Info.
  console.GotoXY(1, 5);
  console.WriteText("more");
  publisher->SetCaller("JANE ROE");
  publisher->SetConference("General Chat");
  got = Exchange(*client);
  // Caller and conference raise the version from 3 to 5, and again a single Info brings both.
  ASSERT_EQ(Only<view::Info>(got).size(), 1u);
  EXPECT_EQ(Only<view::Info>(got)[0].caller, "JANE ROE");
  EXPECT_EQ(Only<view::Info>(got)[0].conference, "General Chat");
  EXPECT_EQ(Only<view::Info>(got)[0].program, "joindoor_uart");
  // These frames hold just what changed since the earlier ones, so they must go onto the same
  // mirror; a fresh one would lack the status line.
  for (const auto& f : Only<view::Frame>(got)) view::ApplyFrame(f, mirror, bells);
  EXPECT_TRUE(SameCells(console, mirror));
  EXPECT_EQ(mirror.CursorRow(), console.CursorRow());

  ASSERT_TRUE(client->Send(view::Key{0, 59}));  // F1
  ASSERT_TRUE(client->Send(view::Key{'y', 0}));
  // Three entries are expected from two keys: a key with ch 0 is pushed as an extended key, which
  // reads back as 0 and then its scan code 59, and 'y' adds one more.
  for (int i = 0; i < 50 && console.Keys().Pending() < 3; ++i) {
    ViewClient::WaitReadable({publisher->Fd()}, 10);
    publisher->Publish();
  }
  ASSERT_EQ(console.Keys().Pending(), 3u);
  EXPECT_EQ(console.Keys().ReadKey(), 0);
  EXPECT_EQ(console.Keys().ReadKey(), 59);
  EXPECT_EQ(console.Keys().ReadKey(), 'y');
}

TEST_F(PublisherTest, SeveralViewersEachGetThePictureAndAllTheirKeysCount) {
  console.WriteText("for both");
  auto a = Connect();
  auto b = Connect();
  // Publishing for the first client serves the second as well; its picture waits in its own socket
  // until its turn in this loop.
  for (ViewClient* c : {a.get(), b.get()}) {
    LocalConsole mirror(25);
    std::uint32_t bells = 0;
    for (const auto& f : Only<view::Frame>(Exchange(*c))) view::ApplyFrame(f, mirror, bells);
    EXPECT_TRUE(SameCells(console, mirror));
  }
  EXPECT_EQ(publisher->Viewers(), 2u);
  ASSERT_TRUE(a->Send(view::Key{'a', 0}));
  ASSERT_TRUE(b->Send(view::Key{'b', 0}));
  for (int i = 0; i < 50 && console.Keys().Pending() < 2; ++i) {
    ViewClient::WaitReadable({publisher->Fd()}, 10);
    publisher->Publish();
  }
  // Just the number is checked, since the order of keys from different viewers depends on which
  // socket the door reads first.
  EXPECT_EQ(console.Keys().Pending(), 2u);
}

// Connections that never send a header take every place a viewer may have; they are dropped
// once their time for it is up, and a real viewer then gets in. A viewer that sent its header is
// kept however long it stays.
TEST_F(PublisherTest, ConnectionsThatSendNoHeaderAreDroppedSoARealViewerGetsIn) {
  auto early = Connect();
  std::vector<std::unique_ptr<RawClient>> silent;
  // Each taken in before the next comes, as the listening socket's backlog is short.
  for (std::size_t i = 1; i < ViewPublisher::kMaxViewers; ++i) {
    publisher->Publish();
    silent.push_back(std::make_unique<RawClient>(publisher->Path()));
  }
  publisher->Publish();
  ASSERT_EQ(publisher->Viewers(), ViewPublisher::kMaxViewers);
  EXPECT_TRUE(publisher->AwaitingHeader());
  {
    // This connect succeeds even though the door is full: the kernel queues it, and Accept then
    // takes it and closes it at once. The refusal shows as an end of stream, not as a failed
    // connect.
    RawClient refused(publisher->Path());
    publisher->Publish();
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i) {
      ViewClient::WaitReadable({refused.fd}, 10);
      (void)refused.ReadNow(closed);
    }
    EXPECT_TRUE(closed) << "no place left";
  }
  // 3100 ms against a limit of 3000, counted from when each client was accepted, so even the last
  // one taken in is over its time.
  std::this_thread::sleep_for(std::chrono::milliseconds(ViewPublisher::kHeaderMillis + 100));
  publisher->Publish();
  EXPECT_EQ(publisher->Viewers(), 1u) << "the viewer with a header stays";
  EXPECT_FALSE(publisher->AwaitingHeader());
  // What the door sent before dropping them is still there to read. ReadNow goes through it to the
  // end of stream, so one call is enough.
  for (auto& c : silent) {
    bool closed = false;
    (void)c->ReadNow(closed);
    EXPECT_TRUE(closed);
  }
  auto late = Connect();
  console.WriteText("seen");
  EXPECT_FALSE(Only<view::Frame>(Exchange(*late)).empty());
  EXPECT_EQ(publisher->Viewers(), 2u);
}

TEST_F(PublisherTest, AGarbagePeerIsDroppedAndTheOthersGoOn) {
  auto good = Connect();
  Exchange(*good);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The strings given with a length need it: a literal containing zero bytes would otherwise be
  // cut at the first one. The last two cases pass the header check and must fail on the message
  // after it.
  const Case cases[] = {
      {"a web request", "GET / HTTP/1.0\r\n\r\n"},
      {"a viewer of another version", std::string("JDVW\x09V\0\0", 8)},
      {"a door's header", view::EncodeHeader(view::Role::Door)},
      {"a good header, then a long message",
       view::EncodeHeader(view::Role::Viewer) + std::string("\x10\xFF\xFF\xFF\x7F", 5)},
      {"a good header, then a frame",
       view::EncodeHeader(view::Role::Viewer) + view::Encode(view::Frame{})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient bad(publisher->Path());
    ASSERT_GE(bad.fd, 0);
    bad.Send(c.bytes);
    bool closed = false;
    // One Publish is not enough: a viewer accepted in a pass is not in that pass's list of events,
    // so its bytes are read in the next pass at the earliest.
    for (int i = 0; i < 100 && !closed; ++i) {
      publisher->Publish();
      ::poll(nullptr, 0, 5);
      bad.ReadNow(closed);
    }
    EXPECT_TRUE(closed) << "the door hung up on it";
    EXPECT_EQ(publisher->Viewers(), 1u);
    EXPECT_EQ(console.Keys().Pending(), 0u) << "nothing it sent became a key";
  }
  // The good viewer still follows.
  console.WriteText("still here");
  std::vector<view::Message> got = Exchange(*good);
  ASSERT_FALSE(Only<view::Frame>(got).empty());
}

TEST_F(PublisherTest, AViewerThatGoesAwayIsDroppedQuietly) {
  {
    auto gone = Connect();
    Exchange(*gone);
    EXPECT_EQ(publisher->Viewers(), 1u);
  }
  // Writing to it now must neither fail the door nor raise SIGPIPE.
  for (int i = 0; i < 20 && publisher->Viewers() > 0; ++i) {
    // Fresh text gives the door something to send in each round. The drop may come from the read
    // side, which sees the end of stream, or from a send that fails.
    console.WriteText("x");
    publisher->Publish();
  }
  EXPECT_EQ(publisher->Viewers(), 0u);
}

// A viewer that never reads: the door goes on publishing without waiting, the viewer is kept,
// and when it reads at last it gets the screen as it is then, not every picture it missed.
TEST_F(PublisherTest, AViewerThatNeverReadsNeverHoldsTheDoorAndGetsTheLatestPicture) {
  RawClient sleeper(publisher->Path());
  ASSERT_GE(sleeper.fd, 0);
  // With its header sent, the sleeper is not dropped when kHeaderMillis runs out, however long the
  // loop below takes.
  sleeper.Send(view::EncodeHeader(view::Role::Viewer));
  constexpr int kPictures = 3000;
  for (int i = 0; i < kPictures; ++i) {
    // Every picture changes every cell, so no two frames could be merged.
    console.TextAttr = static_cast<std::uint8_t>(i & 0x7F);
    console.ClrScr();
    console.WriteText("picture " + std::to_string(i));
    publisher->Publish();  // returns at once: a blocking send would hang the test here
  }
  EXPECT_EQ(publisher->Viewers(), 1u);

  // The role names the side whose bytes are decoded: the door reads with Role::Viewer, so this
  // client reads with Role::Door.
  view::Decoder decoder(view::Role::Door, view::kMaxDoorPayload);
  LocalConsole mirror(25);
  std::uint32_t bells = 0;
  int frames = 0;
  // Reading makes room, so Publish can finish the frame that was stuck and then make one from the
  // screen as it is now. The older frames must be applied as well, because the newest holds just
  // the difference from them.
  for (int round = 0; round < 200 && !SameCells(console, mirror); ++round) {
    publisher->Publish();
    ::poll(nullptr, 0, 2);
    bool closed = false;
    decoder.Feed(sleeper.ReadNow(closed));
    ASSERT_FALSE(closed);
    view::Message m;
    view::Decoder::Status s;
    // Stops at NeedMore when a message has come in part; the decoder keeps that part until the
    // next round feeds it the rest.
    while ((s = decoder.Next(m)) == view::Decoder::Status::Ready)
      if (auto* f = std::get_if<view::Frame>(&m)) {
        view::ApplyFrame(*f, mirror, bells);
        ++frames;
      }
    ASSERT_NE(s, view::Decoder::Status::Bad) << decoder.Error();
  }
  EXPECT_TRUE(SameCells(console, mirror)) << "the last picture arrived";
  // The limit is 300 of 3000. What does get through is what the socket could hold, the frame that
  // was stuck and the final one.
  EXPECT_LT(frames, kPictures / 10) << "the pictures it could not take were skipped";
}

TEST_F(PublisherTest, AtTheEndViewersLearnTheCodeAndReasonAndTheSocketGoes) {
  auto client = Connect();
  Exchange(*client);
  console.WriteText("Runtime error 2 at 0000:1234.");
  // No Publish stands between the text and this call: End has to send the last picture itself
  // before the code and reason.
  publisher->End(2, "Runtime error 2 at 0000:1234.");
  std::vector<view::Message> got;
  ViewClient::Status s = ViewClient::Status::Open;
  for (int i = 0; i < 100 && s == ViewClient::Status::Open; ++i) {
    ViewClient::WaitReadable({client->Fd()}, 10);
    s = client->Receive(got);
  }
  EXPECT_EQ(s, ViewClient::Status::Closed);
  ASSERT_FALSE(got.empty());
  ASSERT_FALSE(Only<view::Frame>(got).empty()) << "the last picture comes before the end";
  auto ended = Only<view::Ended>(got);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].code, 2);
  EXPECT_EQ(ended[0].reason, "Runtime error 2 at 0000:1234.");
  EXPECT_TRUE(std::holds_alternative<view::Ended>(got.back()));
  // The publisher still exists here, so it is End that removes the socket file, not the
  // destructor.
  EXPECT_EQ(ModeOf(views + "/node3.sock"), -1) << "the socket is removed";
}

// ---- The socket's place ----------------------------------------------------------------------

TEST(ViewListen, ASocketLeftByADoorThatIsGoneIsReplaced) {
  TestDir dir;
  std::string path = ViewPublisher::SocketPath(dir.Path(), 2);
  // A door that crashed: its socket file stays, nobody listens on it.
  {
    // Bound but never listened on: closing the descriptor leaves the file behind, and a connect to
    // it is refused, which Listen takes as nobody being there.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // Makes sure a file really is in the way; without one, the Listen below would succeed without
  // replacing anything.
  ASSERT_NE(ModeOf(path), -1);
  ViewPublisher::Listened l = ViewPublisher::Listen(dir.Path(), 2);
  ASSERT_TRUE(l.ok()) << l.error().message;
  LocalConsole console(25);
  ViewPublisher publisher(console, std::move(*l));
  auto c = ViewClient::Connect(path);
  EXPECT_TRUE(c.ok()) << "the new door answers there: " << c.error().message;
}

TEST(ViewListen, ASocketADoorAnswersOnOrAnythingElseIsLeftAlone) {
  TestDir dir;
  ViewPublisher::Listened first = ViewPublisher::Listen(dir.Path(), 4);
  ASSERT_TRUE(first.ok()) << first.error().message;
  bool taken = false;
  // The first listener has no publisher yet and accepts nothing, but its listening socket is
  // enough for the probe's connect to succeed, so it counts as a running door.
  ViewPublisher::Listened second = ViewPublisher::Listen(dir.Path(), 4, &taken);
  EXPECT_FALSE(second.ok());
  EXPECT_TRUE(taken);
  EXPECT_NE(second.error().message.find("a running door publishes node 4"), std::string::npos)
      << second.error().message;
  // The first is untouched and still answers.
  LocalConsole console(25);
  ViewPublisher publisher(console, std::move(*first));
  EXPECT_TRUE(ViewClient::Connect(publisher.Path()).ok());

  dir.WriteFile("node5.sock", "a file of the sysop's");
  ViewPublisher::Listened onFile = ViewPublisher::Listen(dir.Path(), 5, &taken);
  EXPECT_FALSE(onFile.ok());
  EXPECT_NE(onFile.error().message.find("not a socket"), std::string::npos)
      << onFile.error().message;
  // taken was still true from the earlier call; Listen sets it to false before it tries anything.
  EXPECT_FALSE(taken);
  EXPECT_EQ(dir.ReadFile("node5.sock"), "a file of the sysop's");

  dir.WriteFile("plain", "x");
  ViewPublisher::Listened notDir = ViewPublisher::Listen(dir.Host("plain"), 1);
  EXPECT_FALSE(notDir.ok());
  EXPECT_NE(notDir.error().message.find("not a directory"), std::string::npos)
      << notDir.error().message;
}

TEST(ViewListen, ListingFindsTheDoorsThatAnswer) {
  TestDir dir;
  LocalConsole one(25), two(25);
  ViewPublisher::Listened a = ViewPublisher::Listen(dir.Path(), 1);
  ViewPublisher::Listened b = ViewPublisher::Listen(dir.Path(), 12);
  ASSERT_TRUE(a.ok() && b.ok());
  ViewPublisher p1(one, std::move(*a)), p12(two, std::move(*b));
  p12.SetCaller("ALICE");
  // A socket nobody answers on, and names that are no node's.
  {
    std::string stale = ViewPublisher::SocketPath(dir.Path(), 7);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  dir.WriteFile("node9.txt", "");
  dir.WriteFile("nodeX.sock", "");

  // The doors answer from their own loops; here a thread stands in for them.
  std::atomic<bool> stop{false};
  // The listing waits for each door's Info, so Publish has to run at the same time. The caller's
  // name is set before the thread starts, and nothing else touches the publishers or consoles
  // until it is joined.
  std::thread doors([&] {
    while (!stop) {
      p1.Publish();
      p12.Publish();
      ::poll(nullptr, 0, 5);
    }
  });
  Result<std::vector<PublishedNode>> listed = ListPublishedNodes(dir.Path());
  stop = true;
  // Joined before the first ASSERT that follows: an early return with the thread still joinable
  // would end the whole program.
  doors.join();
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  const std::vector<PublishedNode>& nodes = *listed;
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].node, 1);
  EXPECT_EQ(nodes[0].info.caller, "");
  EXPECT_EQ(nodes[1].node, 12);
  EXPECT_EQ(nodes[1].info.caller, "ALICE");

  // A directory that does not exist is an error with a message, not an empty list.
  Result<std::vector<PublishedNode>> missing = ListPublishedNodes(dir.Host("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message, "");
}

}  // namespace
