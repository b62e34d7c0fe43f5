#pragma once
// The board: every node with a door running, as joindoor-web knows it from the doors' view
// sockets, and what each browser has been shown of it. Each door is known by an id of its own
// (two boards on one machine each have a node 1, and a node's next door is another door).
//
// A node's screen is a mirror of the door's local screen, kept up to date from its frames. A
// browser's watch holds, for each node, the cells that browser has (its shadow): what goes to it
// is only the cells that changed since, and at most one update of a node per interval, so a
// browser that reads slowly gets fewer, fuller updates and never a queue of old ones. Only the
// screens a browser has in sight are sent to it (the rows it shows, and the node open full size),
// so that a board of a thousand nodes costs what the few in sight cost. Nodes whose
// door ended stay on the board for a while with the exit code and the reason; the last calls
// that ended on each board are kept, with their reasons, for as long as the server runs.
//
// What goes to a browser is JSON text (every text from a door is escaped there):
//   {"t":"nodes","steer":B,"now":S,"nodes":[{"id":I,"node":N,"board":T,"caller":T,"program":T,
//     "started":S,"conference":T,"rows":R,"ended":B,"code":C,"reason":T,"user":T}...]}
//     "calls":[{"board":T,"node":N,"caller":T,"program":T,"conference":T,"started":S,"ended":S,
//     "code":C,"reason":T,"user":T}...]}
// ("user": whose doors these are, when the server runs as root and sees every user's; else "";
// "calls": the calls that ended, by board, the latest first).
//   {"t":"cells","id":I,"rows":R,"full":B,"cursor":[ROW,COL,START,END],
//     "runs":[[ROW,COL,[CODEPOINT,ATTR,...]]...]}
// Codepoints are the Unicode characters of the code page 437 glyphs; ATTR is the PC attribute.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/view/view_protocol.h"

namespace web {

// How long a node whose door ended stays on the board.
inline constexpr long long kEndedShownMillis = 60'000;
// How many of the calls that ended on a board are kept.
inline constexpr std::size_t kEndedCallsKept = 50;

struct NodeState {
  std::string board;  // the board's path, when known
  std::string user;   // whose door it is, when the server sees every user's doors
  int node = 0;
  view::Info info;
  std::unique_ptr<LocalConsole> screen;  // made with the first Info
  std::uint64_t frames = 0;              // frames applied so far
  bool ended = false;
  view::Ended end;
  long long endedAt = 0;  // milliseconds, the board's clock
};

// A call that ended, as the board remembers it.
struct EndedCall {
  std::string board, user;
  int node = 0;
  view::Info info;
  view::Ended end;
  long long endedAt = 0;  // seconds since 1970 UTC
};

class Board {
 public:
  // Where the time a call ended comes from (seconds since 1970 UTC): the system's clock unless
  // set.
  void SetWallClock(std::function<long long()> clock) { wall_clock_ = std::move(clock); }
  // A door of `user` has connected on `node` of `board`: its id (a new door on a node replaces
  // what was there).
  int Started(const std::string& board, int node, const std::string& user = "");
  // What door `id` sent.
  void Take(int id, const view::Message& message, long long now);
  // Door `id` went away; without an Ended before it, `why` is the reason shown.
  void Gone(int id, const std::string& why, long long now);
  // Takes nodes off that ended more than kEndedShownMillis ago.
  void Expire(long long now);

  const std::map<int, NodeState>& Nodes() const { return nodes_; }
  const NodeState* Find(int id) const;
  // The calls that ended on each board, by board (and user), the latest first.
  const std::map<std::pair<std::string, std::string>, std::deque<EndedCall>>& EndedCalls() const {
    return ended_calls_;
  }
  // Goes up whenever the list (or what it says of a node) changes.
  std::uint64_t Version() const { return version_; }

  std::string NodesJson(bool steer, long long unixNow) const;

 private:
  void Ended(NodeState& n, view::Ended end, long long now);
  std::map<int, NodeState> nodes_;
  std::map<std::pair<std::string, std::string>, std::deque<EndedCall>> ended_calls_;
  std::function<long long()> wall_clock_;
  std::uint64_t version_ = 1;
  int last_id_ = 0;
};

// What one browser has been shown.
class Watch {
 public:
  explicit Watch(long long intervalMillis) : interval_(intervalMillis) {}
  // The nodes whose screens this browser shows on the board, and the one it shows full size (0:
  // none): only theirs are sent. Until it says, the first kFirstInSight nodes are (the page says
  // as soon as it has the list).
  void SetInSight(std::vector<int> ids);
  void SetOpen(int id) { open_ = id; }
  static constexpr std::size_t kFirstInSight = 1;
  // The nodes list, when it changed since it was last given.
  std::optional<std::string> NodesUpdate(const Board& board, bool steer, long long unixNow);
  // The next update of some node this browser has not seen as it is now and may be sent now
  // (`now` in milliseconds): a "cells" message, or nothing.
  std::optional<std::string> NextCells(const Board& board, long long now);
  // Whether some node has changed since this browser's last update of it (so the browser is
  // worth waking at the next interval).
  bool Behind(const Board& board) const;
  // When this browser may next be sent an update it is behind on (`now`'s clock: a time at or
  // before now means at once); nothing when it is not behind. A browser held back by the
  // interval needs no look before then.
  std::optional<long long> NextDue(const Board& board, long long now) const;

 private:
  struct Seen {
    std::uint64_t frames = 0;
    std::vector<Cell> shadow;
    int cursor[4] = {0, 0, 0, 0};
    long long sentAt = 0;
    bool any = false;
  };
  // Whether node `id` (the `rank`th on the board) is in this browser's sight.
  bool InSight(int id, std::size_t rank) const;
  long long interval_;
  bool told_ = false;
  std::vector<int> in_sight_;  // sorted
  int open_ = 0;
  std::uint64_t nodes_version_ = 0;
  std::map<int, Seen> seen_;
};

// A cells message: `runs` of door `id`'s screen and its cursor.
std::string CellsJson(int id, const LocalConsole& screen, const std::vector<view::Run>& runs,
                      bool full);
// `text` (UTF-8) as a JSON string, quotes included: quotes, backslashes, controls and the
// characters of HTML's markup (< > &) are written as escapes.
std::string JsonString(const std::string& text);

}  // namespace web
