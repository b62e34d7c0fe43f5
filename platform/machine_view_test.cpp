// The machine with a published screen: what the program shows reaches a viewer through the idle
// waiter alone, the viewer's keys come out of the keyboard test, and the program's end tells the
// viewer the exit code.
#include <gtest/gtest.h>
#include <poll.h>

#include "platform/machine.h"
#include "platform/testing/test_dir.h"
#include "platform/view/view_client.h"

namespace {

struct MachineView : ::testing::Test {
  TestDir dir;
  std::unique_ptr<Machine> machine;
  std::unique_ptr<ViewClient> client;
  std::vector<view::Message> got;

  void SetUp() override {
    MachineSetup setup;
    setup.clock = std::make_unique<TestClock>();
    setup.terminator = Halt::Unwinding();
    ViewPublisher::Listened l = ViewPublisher::Listen(dir.Path(), 1);
    ASSERT_TRUE(l.ok()) << l.error().message;
    setup.view = std::move(*l);
    machine = std::make_unique<Machine>(std::move(setup));
    ASSERT_NE(machine->viewPublisher(), nullptr);
    ViewClient::Connected c = ViewClient::Connect(ViewPublisher::SocketPath(dir.Path(), 1));
    ASSERT_TRUE(c.ok()) << c.error().message;
    client = std::move(*c);
  }

  // The program's key poll, as a door waits in it, until `done`.
  template <typename F>
  bool PollUntil(F done) {
    for (int i = 0; i < 500; ++i) {
      if (machine->keyboard().KeyPressed()) return true;
      client->Receive(got);
      if (done()) return true;
      ::poll(nullptr, 0, 2);
    }
    return false;
  }
};

TEST_F(MachineView, TheScreenGoesOutAndTheKeysComeInThroughTheKeyPoll) {
  machine->console().WriteText("menu");
  auto sawMenu = [&] {
    for (const auto& m : got)
      if (auto* f = std::get_if<view::Frame>(&m))
        for (const auto& r : f->runs)
          if (r.row == 1 && r.cells.size() >= 4 && r.cells[0].ch == 'm' && r.cells[3].ch == 'u')
            return true;
    return false;
  };
  EXPECT_TRUE(PollUntil(sawMenu));
  EXPECT_TRUE(sawMenu()) << "not a key, the menu";

  ASSERT_TRUE(client->Send(view::Key{0, 73}));  // PgUp
  ASSERT_TRUE(PollUntil([] { return false; })) << "the key ends the wait";
  EXPECT_EQ(machine->keyboard().ReadKey(), 0);
  EXPECT_EQ(machine->keyboard().ReadKey(), 73);
}

// The door's end as the viewer gets it: the exit code, and why, in the words of the layer that
// knows how the call ended, with the run-time error or the start-up check's line.
TEST_F(MachineView, TheEndTellsTheViewerTheExitCodeAndWhy) {
  struct Case {
    const char* what;
    std::string how;  // what the door says of the call's end ("" before the call started)
    int code;
    std::string note;  // a start-up check's line
    std::string reason;
  };
  const Case cases[] = {
      {"the call's own end", "carrier lost", 0, "", "carrier lost"},
      {"a failure", "ended by a failure", 5, "", "ended by a failure"},
      {"a start-up check", "", 66, "CONFIG.1 is not there", "CONFIG.1 is not there"},
      {"both", "ended by a failure", 3, "DOS name \"X\"", "ended by a failure (DOS name \"X\")"},
      {"nothing known", "", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client.reset();
    machine.reset();
    SetUp();
    got.clear();
    Machine::TraceEnding ending;
    ending.how = [how = c.how] { return how; };
    machine->SetTraceEnding(std::move(ending));
    PollUntil([&] { return !got.empty(); });
    try {
      if (c.note.empty())
        machine->halt().Exit(c.code);
      else
        machine->halt().ExitNoted(c.code, c.note);
    } catch (const HaltUnwind&) {
    }
    ViewClient::Status s = ViewClient::Status::Open;
    for (int i = 0; i < 100 && s == ViewClient::Status::Open; ++i) {
      ViewClient::WaitReadable({client->Fd()}, 10);
      s = client->Receive(got);
    }
    EXPECT_EQ(s, ViewClient::Status::Closed);
    ASSERT_FALSE(got.empty());
    auto* ended = std::get_if<view::Ended>(&got.back());
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->code, c.code);
    EXPECT_EQ(ended->reason, c.reason);
  }
}

}  // namespace
