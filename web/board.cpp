/*
 * Keeps the state of running and lately ended doors and turns it into the JSON a browser shows.
 * Started, Take and Gone bring in what doors do; a change to the list raises version_, while a
 * screen frame raises only that node's `frames`. A Watch compares both counters with what it last
 * gave out: NodesUpdate returns the list, NextCells one screen's changes, and NextDue the time to
 * ask again. Expire drops ended nodes from the list, while their calls stay in ended_calls_.
 */
#include "web/board.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>
#include <variant>

#include "base/cp437.h"

namespace web {

int Board::Started(const std::string& board, int node, const std::string& user) {
  // An entry with the same board, node and user goes first, ended or not, so a door started again
  // is not listed twice.
  for (auto it = nodes_.begin(); it != nodes_.end();)
    it = it->second.board == board && it->second.node == node && it->second.user == user
             ? nodes_.erase(it)
             : std::next(it);
  // Ids are not reused: a late message with the replaced entry's id finds no node and is ignored
  // by Take and Gone.
  const int id = ++last_id_;
  NodeState& n = nodes_[id];
  n.board = board;
  n.user = user;
  n.node = node;
  n.info.node = node;
  ++version_;
  return id;
}

void Board::Take(int id, const view::Message& message, long long now) {
  auto it = nodes_.find(id);
  // Once a node has ended nothing changes it, so a late Info or Frame cannot bring it back.
  if (it == nodes_.end() || it->second.ended) return;
  NodeState& n = it->second;
  if (const auto* info = std::get_if<view::Info>(&message)) {
    // An Info that repeats the same number of rows keeps the screen and its picture; only another
    // size starts a blank one.
    if (!n.screen || n.screen->Rows() != info->rows) {
      n.screen = std::make_unique<LocalConsole>(info->rows);
      // At 0, Watch passes over the node until a frame has been drawn on the new screen.
      n.frames = 0;
    }
    n.info = *info;
    // The line above replaced the whole Info; the number given to Started is put back over the one
    // in the message.
    n.info.node = n.node;
    ++version_;
  } else if (const auto* frame = std::get_if<view::Frame>(&message)) {
    if (!n.screen) return;               // a door sends its Info first
    std::uint32_t bells = frame->bells;  // a bell is nothing to show on a board
    view::ApplyFrame(*frame, *n.screen, bells);
    // version_ stays as it is, so drawing on a screen does not make the list of nodes go out
    // again.
    ++n.frames;
  } else if (const auto* ended = std::get_if<view::Ended>(&message)) {
    Ended(n, *ended, now);
  }
}

// For a door that went away without an Ended message: the code is -1 and `why` the reason. If its
// own Ended came first, that one stands.
void Board::Gone(int id, const std::string& why, long long now) {
  auto it = nodes_.find(id);
  if (it == nodes_.end() || it->second.ended) return;
  Ended(it->second, view::Ended{-1, why}, now);
}

// Both callers have checked that the node was still running, so an id leaves one call in the
// history.
void Board::Ended(NodeState& n, view::Ended end, long long now) {
  n.ended = true;
  n.end = std::move(end);
  // Two clocks are in use: this is the caller's `now`, which Expire measures against, while the
  // call's `endedAt` is wall-clock time, from wall_clock_ if it is set and otherwise in seconds
  // from the system clock.
  n.endedAt = now;
  EndedCall call;
  call.board = n.board;
  call.user = n.user;
  call.node = n.node;
  call.info = n.info;
  call.end = n.end;
  call.endedAt = wall_clock_ ? wall_clock_()
                             : std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  // One list for each pair of board and user, newest first, so the call dropped past
  // kEndedCallsKept is the oldest.
  std::deque<EndedCall>& calls = ended_calls_[{n.board, n.user}];
  calls.push_front(std::move(call));
  if (calls.size() > kEndedCallsKept) calls.pop_back();
  ++version_;
}

void Board::Expire(long long now) {
  // erase gives the next position, so the iterator is stepped only when the node stays. Each
  // removal raises version_, which makes the shorter list go out.
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->second.ended && now - it->second.endedAt >= kEndedShownMillis) {
      it = nodes_.erase(it);
      ++version_;
    } else {
      ++it;
    }
  }
}

// Null for an id that is not on the board. The pointer must not be kept past Started or Expire,
// which may erase the node.
const NodeState* Board::Find(int id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // As unsigned, the bytes of a UTF-8 character are above 0x7F and pass unchanged; as a signed
  // char they would be negative and taken for controls. The text must be UTF-8 already.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      // JSON does not ask for '<', '>' and '&' to be escaped, but a parser gives back the same
      // characters, and the raw text can then hold no HTML tag.
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

// Code page 437 text from a door as a JSON string of its glyphs.
std::string Cp437Json(const std::string& text) {
  return JsonString(Cp437ToUtf8(text));
}

// A host path as a JSON string: a browser takes only UTF-8, so a byte that is not part of a
// character is shown as U+FFFD.
std::string PathJson(const std::string& path) {
  std::string out;
  // The index is stepped here only past a bad byte; after a good character the loop relies on
  // DecodeUtf8 to have moved it.
  for (std::size_t i = 0; i < path.size();) {
    if (std::optional<char32_t> cp = DecodeUtf8(path, i)) {
      AppendUtf8(*cp, out);
    } else {
      AppendUtf8(0xFFFD, out);
      ++i;
    }
  }
  return JsonString(out);
}

}  // namespace

std::string Board::NodesJson(bool steer, long long unixNow) const {
  std::string out = "{\"t\":\"nodes\",\"steer\":";
  out += steer ? "true" : "false";
  out += ",\"now\":" + std::to_string(unixNow) + ",\"nodes\":[";
  // By board and node, as a sysop counts them.
  std::vector<std::pair<int, const NodeState*>> order;
  for (const auto& [id, n] : nodes_) order.emplace_back(id, &n);
  // The node is compared as a number, so 2 comes before 10; the user settles a tie between equal
  // boards and nodes.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second->board, a.second->node, a.second->user) <
           std::tie(b.second->board, b.second->node, b.second->user);
  });
  bool first = true;
  for (const auto& [id, state] : order) {
    const NodeState& n = *state;
    if (!first) out += ',';
    first = false;
    out += "{\"id\":" + std::to_string(id) + ",\"node\":" + std::to_string(n.node);
    out += ",\"board\":" + PathJson(n.board);
    out += ",\"caller\":" + Cp437Json(n.info.caller);
    // The program's name is the door's own, but any byte may be in a file name.
    out += ",\"program\":" + Cp437Json(n.info.program);
    out += ",\"started\":" + std::to_string(n.info.started);
    out += ",\"conference\":" + Cp437Json(n.info.conference);
    out += ",\"terminal\":" + Cp437Json(n.info.terminal);
    // 0 until the door's first Info has made a screen.
    out += ",\"rows\":" + std::to_string(n.screen ? n.screen->Rows() : 0);
    out += ",\"ended\":";
    out += n.ended ? "true" : "false";
    out += ",\"code\":" + std::to_string(n.end.code);
    out += ",\"reason\":" + Cp437Json(n.end.reason);
    out += ",\"user\":" + PathJson(n.user) + "}";
  }
  out += "],\"calls\":[";
  first = true;
  for (const auto& [key, calls] : ended_calls_) {
    for (const EndedCall& c : calls) {
      if (!first) out += ',';
      first = false;
      out += "{\"board\":" + PathJson(c.board) + ",\"node\":" + std::to_string(c.node);
      out += ",\"caller\":" + Cp437Json(c.info.caller);
      out += ",\"program\":" + Cp437Json(c.info.program);
      out += ",\"conference\":" + Cp437Json(c.info.conference);
      out += ",\"started\":" + std::to_string(c.info.started);
      // A time here, unlike the true or false of the same name in "nodes".
      out += ",\"ended\":" + std::to_string(c.endedAt);
      out += ",\"code\":" + std::to_string(c.end.code);
      out += ",\"reason\":" + Cp437Json(c.end.reason);
      out += ",\"user\":" + PathJson(c.user) + "}";
    }
  }
  return out + "]}";
}

// A run is written as [row,col,[character,attribute,...]] with the character as a Unicode number:
// an 'A' with attribute 7 at row 2, column 5 is [2,5,[65,7]].
std::string CellsJson(int id, const LocalConsole& screen, const std::vector<view::Run>& runs,
                      bool full) {
  std::string out = "{\"t\":\"cells\",\"id\":" + std::to_string(id);
  out += ",\"rows\":" + std::to_string(screen.Rows());
  out += ",\"full\":";
  out += full ? "true" : "false";
  out += ",\"cursor\":[" + std::to_string(screen.CursorRow()) + "," +
         std::to_string(screen.CursorCol()) + "," + std::to_string(screen.CursorStart()) + "," +
         std::to_string(screen.CursorEnd()) + "],\"runs\":[";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const view::Run& r = runs[i];
    if (i > 0) out += ',';
    out += "[" + std::to_string(r.row) + "," + std::to_string(r.col) + ",[";
    for (std::size_t c = 0; c < r.cells.size(); ++c) {
      if (c > 0) out += ',';
      out += std::to_string(static_cast<std::uint32_t>(Cp437ToUnicode(r.cells[c].ch)));
      out += ',';
      out += std::to_string(r.cells[c].attr);
    }
    out += "]]";
  }
  return out + "]}";
}

std::optional<std::string> Watch::NodesUpdate(const Board& board, bool steer, long long unixNow) {
  if (board.Version() == nodes_version_) return std::nullopt;
  // Noted as sent before the text is returned, so the caller has to deliver it: the next call
  // gives nothing until the version changes again.
  nodes_version_ = board.Version();
  // Nodes gone from the board are forgotten, so a door that comes back starts afresh.
  for (auto it = seen_.begin(); it != seen_.end();)
    it = board.Find(it->first) ? std::next(it) : seen_.erase(it);
  return board.NodesJson(steer, unixNow);
}

void Watch::SetInSight(std::vector<int> ids) {
  // InSight searches this list by halves and needs it sorted.
  std::sort(ids.begin(), ids.end());
  in_sight_ = std::move(ids);
  // Set even for an empty list, which then means that no row is in sight, not that the first ones
  // are assumed.
  told_ = true;
}

// `rank` is the node's place in the board's own order and counts only until the browser has told
// what it shows. Callers must raise it for every node, the skipped ones too.
bool Watch::InSight(int id, std::size_t rank) const {
  if (id == open_) return true;
  if (!told_) return rank < kFirstInSight;
  return std::binary_search(in_sight_.begin(), in_sight_.end(), id);
}

// Whether anything is still unsent, without regard to the interval; NextDue says when it may go.
bool Watch::Behind(const Board& board) const {
  if (board.Version() != nodes_version_) return true;
  std::size_t rank = 0;
  for (const auto& [id, n] : board.Nodes()) {
    if (!InSight(id, rank++)) continue;
    if (!n.screen || n.frames == 0) continue;
    auto it = seen_.find(id);
    if (it == seen_.end() || it->second.frames != n.frames) return true;
  }
  return false;
}

std::optional<long long> Watch::NextDue(const Board& board, long long now) const {
  if (board.Version() != nodes_version_) return now;
  std::optional<long long> due;
  std::size_t rank = 0;
  for (const auto& [id, n] : board.Nodes()) {
    if (!InSight(id, rank++)) continue;
    if (!n.screen || n.frames == 0) continue;
    auto it = seen_.find(id);
    if (it == seen_.end() || !it->second.any) return now;
    if (it->second.frames == n.frames) continue;
    // With an interval of 100 and a screen sent at 1000, the answer is 1100 when asked at 1040,
    // and `now` when asked at 1500.
    const long long at = std::max(now, it->second.sentAt + interval_);
    if (!due || at < *due) due = at;
  }
  return due;
}

// Gives one screen at a time, so it is called again until it returns nothing. A screen just given
// has its frames noted and is passed over, which lets the later nodes have their turn.
std::optional<std::string> Watch::NextCells(const Board& board, long long now) {
  std::size_t rank = 0;
  for (const auto& [id, n] : board.Nodes()) {
    if (!InSight(id, rank++)) continue;
    if (!n.screen || n.frames == 0) continue;
    Seen& s = seen_[id];
    const bool fresh = !s.any;
    if (!fresh && s.frames == n.frames) continue;
    // Left before `frames` is noted, so the change stays due, and the frames that come meanwhile
    // go out together.
    if (!fresh && now - s.sentAt < interval_) continue;
    s.frames = n.frames;
    s.sentAt = now;
    std::vector<view::Run> runs = view::ChangedRuns(*n.screen, s.shadow, fresh);
    const int cursor[4] = {n.screen->CursorRow(), n.screen->CursorCol(), n.screen->CursorStart(),
                           n.screen->CursorEnd()};
    bool moved = false;
    for (int i = 0; i < 4; ++i) {
      moved = moved || cursor[i] != s.cursor[i];
      s.cursor[i] = cursor[i];
    }
    const bool first = !s.any;
    s.any = true;
    // The frames and the time are noted already, so this node is not compared again until another
    // frame comes. A first screen goes out even when it has no runs.
    if (runs.empty() && !moved && !first) continue;  // frames that changed nothing shown
    return CellsJson(id, *n.screen, runs, first);
  }
  return std::nullopt;
}

}  // namespace web
