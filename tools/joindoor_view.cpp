// joindoor-view: the sysop's view of a running door. Shows the node's local screen in the
// sysop's terminal as the door's own terminal front-end would, follows it live and sends the
// sysop's keys to the door as keys of its local keyboard. The bottom row, below the node's
// screen, is the viewer's own status line.
//
//   joindoor-view N        the door on node N, on node<N>.sock in $JOINDOOR_VIEW_DIR
//   joindoor-view PATH     the door publishing on that socket
//   joindoor-view --list   the nodes in $JOINDOOR_VIEW_DIR with a door running, and who is on
//
// Ctrl-] detaches (Ctrl-C too); the door goes on. When the door ends, the viewer shows its last
// picture and why it ended, and stops.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "platform/console/console.h"
#include "platform/console/front_end.h"
#include "platform/console/view_client.h"
#include "platform/console/view_protocol.h"
#include "platform/console/view_publisher.h"
#include "platform/host/signals.h"

namespace {

constexpr std::uint8_t kDetachKey = 0x1D;   // Ctrl-]: no sysop key and nothing a caller types
constexpr std::uint8_t kStatusAttr = 0x70;  // black on grey
constexpr std::uint8_t kEndedAttr = 0x4F;   // bright white on red
// How long the viewer waits for a door that answers but shows nothing before it says so.
constexpr int kPatienceMillis = 1500;

const char kUsage[] =
    "usage: joindoor-view N | joindoor-view PATH | joindoor-view --list\n"
    "  N       watch the door on node N (its socket in JOINDOOR_VIEW_DIR)\n"
    "  PATH    watch the door publishing on that socket\n"
    "  --list  the nodes with a door running, and who is on each\n"
    "While watching, the keys go to the door as the sysop's local keys; Ctrl-] detaches.\n";

int Fail(const std::string& line, int code = 1) {
  std::fprintf(stderr, "joindoor-view: %s\n", line.c_str());
  return code;
}

// A node number: one to three digits, 1 to 255.
int NodeNumber(const std::string& arg) {
  if (arg.empty() || arg.size() > 3) return 0;
  for (char c : arg)
    if (c < '0' || c > '9') return 0;
  int n = std::atoi(arg.c_str());
  return n >= 1 && n <= 255 ? n : 0;
}

std::string ViewDir() {
  const char* dir = std::getenv("JOINDOOR_VIEW_DIR");
  return dir ? dir : "";
}

int List() {
  std::string dir = ViewDir();
  if (dir.empty()) return Fail("JOINDOOR_VIEW_DIR is not set: it names where the doors publish");
  std::string error;
  std::vector<PublishedNode> nodes = ListPublishedNodes(dir, error);
  if (!error.empty()) return Fail(error);
  if (nodes.empty()) std::printf("no door is running in %s\n", dir.c_str());
  for (const PublishedNode& n : nodes) {
    std::string who = n.info.caller.empty() ? "(nobody yet)" : Cp437ToUtf8(n.info.caller);
    std::printf("node %-3d %s\n", n.node, who.c_str());
  }
  return 0;
}

void PutText(LocalConsole& screen, int row, int col, std::string_view text, std::uint8_t attr) {
  for (unsigned char c : text) {
    if (col > LocalConsole::kColumns) break;
    screen.PutCell(row, col++, Cell{c, attr});
  }
}

class Viewer {
 public:
  Viewer(ViewClient& client, Signals& signals, std::string name)
      : client_(client), signals_(signals), name_(std::move(name)) {
    // SIGTERM, SIGINT and SIGHUP detach the viewer; the door goes on.
    actions_.onTerminate = [this] { Quit(); };
    actions_.onHangup = [this] { Quit(); };
  }

  int Run() {
    if (int code = AwaitInfo(); code >= 0) return code;
    screen_ = std::make_unique<LocalConsole>(info_.rows + 1);
    FrontEndResult fe = OpenFrontEnd(ConsoleMode::Tty, *screen_, {});
    if (!fe.frontEnd) return Fail(fe.error);
    front_end_ = std::move(fe.frontEnd);
    Take(pending_);
    pending_.clear();
    while (!done_) {
      DrawStatus();
      front_end_->Refresh();
      ViewClient::WaitReadable({client_.Fd(), front_end_->InputFd(), signals_.Fd()}, -1);
      signals_.Dispatch(actions_);
      if (quit_) Finish("detached from " + name_ + "; the door goes on", 0);
      Receive();
      front_end_->PumpInput();
      ForwardKeys();
    }
    DrawStatus();
    front_end_->Finish();
    std::printf("joindoor-view: %s\n", message_.c_str());
    return code_;
  }

  void Quit() { quit_ = true; }

 private:
  // Until the door says who it is; a result >= 0 ends the viewer before it has drawn anything.
  int AwaitInfo() {
    int waited = 0;
    bool said = false;
    for (;;) {
      ViewClient::Status s = client_.Receive(pending_);
      for (std::size_t i = 0; i < pending_.size(); ++i)
        if (auto* info = std::get_if<view::Info>(&pending_[i])) {
          info_ = *info;
          pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i + 1));
          return -1;
        }
      if (s == ViewClient::Status::Bad) return Fail(name_ + ": " + client_.Error());
      if (s == ViewClient::Status::Closed)
        return Fail(name_ + ": the door went away before it showed its screen");
      if (quit_) return 0;
      if (waited >= kPatienceMillis && !said) {
        std::fprintf(stderr,
                     "joindoor-view: %s: waiting for the door to show its screen (Ctrl-C gives "
                     "up)\n",
                     name_.c_str());
        said = true;
      }
      ViewClient::WaitReadable({client_.Fd(), signals_.Fd()}, 100);
      signals_.Dispatch(actions_);
      waited += 100;
    }
  }

  void Receive() {
    std::vector<view::Message> messages;
    ViewClient::Status s = client_.Receive(messages);
    Take(messages);
    if (done_) return;
    if (s == ViewClient::Status::Bad)
      Finish(name_ + " sent what this viewer does not understand: " + client_.Error(), 1);
    else if (s == ViewClient::Status::Closed)
      Finish("the door on " + name_ + " ended without saying why (it may have crashed)", 1);
  }

  void Take(const std::vector<view::Message>& messages) {
    for (const view::Message& m : messages) {
      if (done_) return;
      if (const auto* info = std::get_if<view::Info>(&m)) {
        info_.caller = info->caller;
      } else if (const auto* frame = std::get_if<view::Frame>(&m)) {
        // Bells rung before the viewer came are not rung again.
        if (!framed_) bells_ = frame->bells;
        framed_ = true;
        view::ApplyFrame(*frame, *screen_, bells_);
      } else if (const auto* ended = std::get_if<view::Ended>(&m)) {
        std::string why =
            "the door on " + name_ + " ended with exit code " + std::to_string(ended->code);
        if (!ended->reason.empty()) why += ": " + ended->reason;
        Finish(why, 0);
      }
    }
  }

  void ForwardKeys() {
    Keyboard& keys = screen_->Keys();
    while (keys.Pending() > 0 && !done_) {
      view::Key key;
      key.ch = keys.ReadKey();
      if (key.ch == 0) {
        key.scan = keys.ReadKey();
        if (key.scan == 0) continue;
      } else if (key.ch == kDetachKey) {
        Finish("detached from " + name_ + "; the door goes on", 0);
        return;
      }
      if (!client_.Send(key)) Receive();
    }
  }

  void Finish(std::string message, int code) {
    if (done_) return;
    done_ = true;
    message_ = std::move(message);
    code_ = code;
  }

  void DrawStatus() {
    const int row = info_.rows + 1;
    std::uint8_t attr = done_ ? kEndedAttr : kStatusAttr;
    for (int col = 1; col <= LocalConsole::kColumns; ++col)
      screen_->PutCell(row, col, Cell{' ', attr});
    if (done_) {
      // The picture stays behind in the terminal; the last row says how the watch ended.
      PutText(*screen_, row, 2, message_, attr);
      return;
    }
    std::string left = "joindoor-view  " + name_;
    if (!info_.caller.empty()) left += "  " + info_.caller;
    PutText(*screen_, row, 2, left, attr);
    const std::string right = "Ctrl-] detaches";
    PutText(*screen_, row, LocalConsole::kColumns - static_cast<int>(right.size()), right, attr);
  }

  ViewClient& client_;
  Signals& signals_;
  SignalActions actions_;
  std::string name_;
  view::Info info_;
  std::vector<view::Message> pending_;
  std::unique_ptr<LocalConsole> screen_;
  std::unique_ptr<FrontEnd> front_end_;
  std::uint32_t bells_ = 0;
  bool framed_ = false;
  bool quit_ = false;
  bool done_ = false;
  std::string message_;
  int code_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string arg = argv[1];
  if (arg == "-h" || arg == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (arg == "--list") return List();

  std::string path, name;
  if (int node = NodeNumber(arg); node > 0) {
    std::string dir = ViewDir();
    if (dir.empty())
      return Fail(
          "JOINDOOR_VIEW_DIR is not set: it names where the doors publish (or give the "
          "socket's path)");
    path = ViewPublisher::SocketPath(dir, node);
    name = "node " + std::to_string(node);
  } else if (arg.find('/') != std::string::npos || arg.find(".sock") != std::string::npos) {
    path = arg;
    name = arg;
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }

  ViewClient::Connected c = ViewClient::Connect(path);
  if (!c.client) return Fail(name + ": " + c.error);
  Signals signals;
  Viewer viewer(*c.client, signals, name);
  return viewer.Run();
}
