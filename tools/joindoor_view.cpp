// joindoor-view: the sysop's view of a running door. Shows the node's local screen in the
// sysop's terminal as the door's own terminal front-end would, follows it live and sends the
// sysop's keys to the door as keys of its local keyboard. The bottom row, below the node's
// screen, is the viewer's own status line.
//
//   joindoor-view N        the door on node N (where it publishes: view_dir.h)
//   joindoor-view PATH     the door publishing on that socket
//   joindoor-view --list   every board's nodes with a door running, and who is on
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
#include "platform/host/signals.h"
#include "platform/view/view_client.h"
#include "platform/view/view_dir.h"
#include "platform/view/view_protocol.h"
#include "platform/view/view_publisher.h"
#include "tools/command_line.h"

namespace {

constexpr std::uint8_t kDetachKey = 0x1D;   // Ctrl-]: no sysop key and nothing a caller types
constexpr std::uint8_t kStatusAttr = 0x70;  // black on grey
constexpr std::uint8_t kEndedAttr = 0x4F;   // bright white on red
// How long the viewer waits for a door that answers but shows nothing before it says so.
constexpr int kPatienceMillis = 1500;

const char kUsage[] =
    "usage: joindoor-view N | joindoor-view PATH | joindoor-view --list\n"
    "  N       watch the door on node N: in JOINDOOR_VIEW_DIR when it is set, else of the\n"
    "          board SYSTEM names, or of the only board with a door on node N\n"
    "  PATH    watch the door publishing on that socket\n"
    "  --list  the nodes with a door running, and who is on each\n"
    "  --help, --version\n"
    "While watching, the keys go to the door as the sysop's local keys; Ctrl-] detaches.\n";

const CommandLine kCommandLine("joindoor-view", kUsage);

int Fail(const std::string& line, int code = CommandLine::kFailed) {
  return kCommandLine.Fail(line, code);
}

// A node number: one to three digits, 1 to 255.
int NodeNumber(const std::string& arg) {
  if (arg.empty() || arg.size() > 3) return 0;
  for (char c : arg)
    if (c < '0' || c > '9') return 0;
  int n = std::atoi(arg.c_str());
  return n >= 1 && n <= 255 ? n : 0;
}

// A path as it is safe to print to a terminal: it comes from a link in a views directory, which
// for root may be another user's, so a control character is shown as its glyph (and a C1
// control, in UTF-8, as "?") rather than sent to the sysop's terminal.
std::string Shown(const std::string& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F) {
      out += Cp437ToUtf8(std::string(1, static_cast<char>(c)));
    } else if (c == 0xC2 && i + 1 < path.size() &&
               static_cast<unsigned char>(path[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(path[i + 1]) <= 0x9F) {
      out += '?';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Where a viewer of this user looked and found nothing, and why other users' doors are not in it.
std::string WhereLooked(const ViewHost& host) {
  std::string roots;
  for (const std::string& root : ViewerCandidateRoots(host))
    roots += (roots.empty() ? "" : ", ") + root;
  std::string text = "looked in " + roots;
  if (host.uid == 0)
    text += " and in every user's places";
  else
    text += "; the doors of other users are shown to them and to root only";
  return text;
}

int List() {
  ViewHost host = ViewHost::FromProcess();
  Result<std::vector<ViewPlace>> found = ViewerPlaces(host);
  if (!found) return Fail(found.error().message);
  const std::vector<ViewPlace>& places = *found;
  bool any = false;
  for (const ViewPlace& place : places) {
    Result<std::vector<PublishedNode>> listed = ListPublishedNodes(place.dir);
    if (!listed) {
      // The setting names a directory that is not there: no door has published in it.
      if (place.board.empty() && places.size() == 1) break;
      continue;
    }
    const std::vector<PublishedNode>& nodes = *listed;
    if (nodes.empty()) continue;
    if (host.env("JOINDOOR_VIEW_DIR").empty()) {
      std::string line = "board " + Shown(place.board.empty() ? place.dir : place.board);
      // Root sees every user's doors: each board says whose doors they are.
      if (!place.user.empty()) line += " (user " + place.user + ")";
      std::printf("%s\n", line.c_str());
    }
    for (const PublishedNode& n : nodes) {
      std::string who = n.info.caller.empty() ? "(nobody yet)" : Cp437ToUtf8(n.info.caller);
      if (!n.info.terminal.empty()) who += "  (" + Cp437ToUtf8(n.info.terminal) + ")";
      std::printf("node %-3d %s\n", n.node, who.c_str());
    }
    any = true;
  }
  if (!any) {
    if (!host.env("JOINDOOR_VIEW_DIR").empty())
      std::printf("no door is running in %s\n", host.env("JOINDOOR_VIEW_DIR").c_str());
    else
      std::printf("no door is running (%s)\n", WhereLooked(host).c_str());
  }
  return 0;
}

// The door on node N: in the setting's directory, or on the one board that has a door there.
struct Found {
  std::unique_ptr<ViewClient> client;
  std::string name;
  int code = 0;  // when there is no client
};

Found FindNode(int node) {
  Found found;
  found.name = "node " + std::to_string(node);
  ViewHost host = ViewHost::FromProcess();
  Result<std::vector<ViewPlace>> looked = ViewerPlaces(host);
  if (!looked) {
    found.code = Fail(looked.error().message);
    return found;
  }
  const std::vector<ViewPlace>& places = *looked;
  std::vector<std::string> boards;
  std::string firstError;
  for (const ViewPlace& place : places) {
    ViewClient::Connected c = ViewClient::Connect(ViewPublisher::SocketPath(place.dir, node));
    if (!c) {
      if (firstError.empty()) firstError = c.error().message;
      continue;
    }
    boards.push_back(Shown(place.board.empty() ? place.dir : place.board));
    if (!found.client) found.client = std::move(*c);
  }
  if (boards.size() > 1) {
    std::string list;
    for (const std::string& b : boards) list += (list.empty() ? "" : ", ") + b;
    found.client.reset();
    found.code = Fail(found.name + " has a door on each of the boards " + list +
                      ": set SYSTEM to the board's directory");
  } else if (!found.client) {
    std::string why = firstError.empty() ? std::string("no door is running on it") : firstError;
    if (places.empty()) why = "no door is running on it (" + WhereLooked(host) + ")";
    found.code = Fail(found.name + ": " + why);
  } else if (!host.env("JOINDOOR_VIEW_DIR").empty() || !BoardPath(host).empty()) {
    // The board is the one the sysop named; its name needs no saying.
  } else {
    found.name += " of " + boards.front();
  }
  return found;
}

constexpr int kMessageColumn = 2;

// Whether the status row has room for all of `text` from kMessageColumn on.
bool StatusHolds(const std::string& text) {
  return static_cast<int>(text.size()) <= LocalConsole::kColumns - kMessageColumn + 1;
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
    if (!fe.ok()) return Fail(fe.error().message);
    front_end_ = std::move(*fe);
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
    // The picture's last row says how the watch ended; a line below it says it again only
    // when the row was too short for all of it.
    if (!StatusHolds(message_)) std::printf("joindoor-view: %s\n", message_.c_str());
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
        info_.terminal = info->terminal;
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
      PutText(*screen_, row, kMessageColumn, message_, attr);
      return;
    }
    std::string left = "joindoor-view  " + name_;
    if (!info_.caller.empty()) left += "  " + info_.caller;
    if (!info_.terminal.empty()) left += "  (" + info_.terminal + ")";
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
  if (argc != 2) return kCommandLine.BadUsage();
  std::string arg = argv[1];
  if (kCommandLine.AnswersAsked(arg)) return 0;
  if (arg == "--list") return List();

  if (int node = NodeNumber(arg); node > 0) {
    Found found = FindNode(node);
    if (!found.client) return found.code;
    Signals signals;
    Viewer viewer(*found.client, signals, found.name);
    return viewer.Run();
  }
  if (arg.find('/') == std::string::npos && arg.find(".sock") == std::string::npos)
    return kCommandLine.BadUsage();
  ViewClient::Connected c = ViewClient::Connect(arg);
  if (!c) return Fail(arg + ": " + c.error().message);
  Signals signals;
  Viewer viewer(**c, signals, arg);
  return viewer.Run();
}
