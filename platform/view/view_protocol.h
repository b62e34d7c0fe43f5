#pragma once
// The view protocol: how a running door shows its local screen to joindoor-view over a Unix
// stream socket, and takes the sysop's keys back.
//
// Each side first sends a header: the magic "JDVW", the protocol version (one byte), its role
// ('D' the door, 'V' a viewer) and a zero byte. A peer whose header differs in magic, version or
// role is not spoken to. Then come messages, each a type byte, the payload's length (four bytes,
// little-endian, like every number here) and the payload:
//
//   door to viewer
//     Info  (1)  node (1 byte), screen rows (1), the door's process id (4), the caller's name
//                (a length byte and code page 437 text), when the door started (4, seconds
//                since 1970 UTC), the program's name (a length byte and text) and the
//                conference the caller has joined so far (a length byte and code page 437
//                text; empty before the join), then, from doors that know it, the caller's
//                terminal (a length byte and text: "UTF-8, 80x24, xterm"; empty while not
//                known). A payload that ends after the conference has no terminal.
//     Frame (2)  cursor row and column (1 each, 1-based), cursor shape start and end scan line
//                (1 each), the bells rung so far (4), the number of runs (2), then each run: row,
//                column, cell count (1 each) and that many cells of character and attribute
//     Ended (3)  the exit code (4, signed) and the reason (a length byte and text)
//   viewer to door
//     Key  (16)  a PC key: a character, or 0 and a scan code (2 bytes)
//
// A frame carries the cells that changed since the frame before it on the same connection; the
// first frame carries the whole screen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/console/console.h"

namespace view {

inline constexpr std::uint8_t kVersion = 2;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kMessageHeaderSize = 5;
// The largest payload a viewer accepts: a whole screen of the most rows fits with room to spare.
inline constexpr std::size_t kMaxDoorPayload = 1 << 20;
// The largest payload a door accepts: a viewer only ever sends keys.
inline constexpr std::size_t kMaxViewerPayload = 16;

enum class Role : std::uint8_t { Door = 'D', Viewer = 'V' };

enum class MessageType : std::uint8_t { Info = 1, Frame = 2, Ended = 3, Key = 16 };

struct Info {
  int node = 0;
  int rows = 25;
  std::uint32_t pid = 0;
  std::string caller;         // code page 437, at most 255 characters
  std::uint32_t started = 0;  // seconds since 1970 UTC
  std::string program;        // at most 255 characters
  std::string conference;     // code page 437, at most 255 characters
  std::string terminal;       // the caller's terminal as the line found it, at most 255 characters
  friend bool operator==(const Info&, const Info&) = default;
};

struct Run {
  int row = 1, col = 1;
  std::vector<Cell> cells;  // 1 to 80, not past column 80
  friend bool operator==(const Run&, const Run&) = default;
};

struct Frame {
  int cursorRow = 1, cursorCol = 1;
  std::uint8_t cursorStart = 6, cursorEnd = 7;
  std::uint32_t bells = 0;
  std::vector<Run> runs;
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct Ended {
  int code = 0;
  std::string reason;  // at most 255 characters
  friend bool operator==(const Ended&, const Ended&) = default;
};

// A PC key: ch, or (ch 0) the extended key with scan code `scan`.
struct Key {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

using Message = std::variant<Info, Frame, Ended, Key>;

std::string EncodeHeader(Role role);
std::string Encode(const Message& message);

// Takes a peer's bytes as they arrive and gives back its messages. The header comes first; any
// departure from the protocol (a foreign header, an unknown type, a payload too long for the
// other side or malformed) is an error that stays: the connection is of no further use.
class Decoder {
 public:
  Decoder(Role peer, std::size_t maxPayload) : peer_(peer), max_payload_(maxPayload) {}

  void Feed(std::string_view bytes);
  enum class Status { NeedMore, Ready, Bad };
  // The next complete message, if there is one.
  Status Next(Message& out);
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  // The peer's header has arrived and was right.
  bool HeaderSeen() const { return header_seen_; }

 private:
  Status Fail(std::string why);
  Role peer_;
  std::size_t max_payload_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool header_seen_ = false;
  std::string error_;
};

// The cells of `screen` that differ from `shadow` (the picture the peer has), as runs, and
// `shadow` brought up to date. Nearby changes on a row go into one run. `full` sends every cell.
std::vector<Run> ChangedRuns(const LocalConsole& screen, std::vector<Cell>& shadow, bool full);
// A frame of the screen as it is now, with `runs` as its cells.
Frame FrameOf(const LocalConsole& screen, std::vector<Run> runs);
// Shows a frame on a copy of the screen: its cells, the cursor and its shape, and the bells
// rung since `bellsSeen` (which it brings up to date; one bell is enough for any number).
void ApplyFrame(const Frame& frame, LocalConsole& mirror, std::uint32_t& bellsSeen);

}  // namespace view
