/*
 * Carries a text screen from a door to a viewer, and keys the other way, as bytes on a stream. To
 * send, ChangedRuns compares the screen with a shadow of what the peer has, FrameOf adds cursor
 * and bells, and Encode puts type and length before the payload. To receive, Decoder::Feed
 * collects pieces of any size, and Next, called until it no longer gives Ready, checks the header
 * once and then yields one message per call. The Payload and Decode overloads must agree field by
 * field, so a change to one needs the same change in the other.
 */
#include "platform/view/view_protocol.h"

#include <algorithm>

namespace view {

namespace {

constexpr char kMagic[4] = {'J', 'D', 'V', 'W'};
constexpr int kColumns = LocalConsole::kColumns;
// The cursor row and a run's row each travel in one byte, so rows past 255 are not sent.
constexpr int kMaxRows = 255;
// Unchanged cells between two changes on a row up to which one run covers both: a run's own
// header costs three bytes, a cell two.
constexpr int kJoinGap = 2;
// The run count has two bytes. ChangedRuns stays far below that: runs on a row start at least four
// columns apart, so 255 rows give at most 255 * 20 = 5100.
constexpr std::size_t kMaxRuns = 0xFFFF;

void Put8(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
}
void Put16(std::string& out, unsigned v) {
  Put8(out, v);
  Put8(out, v >> 8);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// The length goes in one byte, so a longer text is cut: 300 characters go out as 0xFF and the
// first 255.
void PutText(std::string& out, std::string_view text) {
  text = text.substr(0, 255);
  Put8(out, static_cast<unsigned>(text.size()));
  out += text;
}

// Reads a payload front to back; any read past its end marks it short.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  // Past the end it gives 0 and stays put, so a Decode can read several fields in a row and ask
  // once afterwards whether they were all there.
  unsigned U8() {
    if (pos_ >= data_.size()) {
      short_ = true;
      return 0;
    }
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  unsigned U16() {
    // The low byte needs its own statement: C++ does not fix which operand of | is evaluated
    // first.
    unsigned lo = U8();
    return lo | (U8() << 8);
  }
  std::uint32_t U32() {
    std::uint32_t lo = U16();
    return lo | (static_cast<std::uint32_t>(U16()) << 16);
  }
  std::string Text() {
    std::size_t n = U8();
    if (short_ || data_.size() - pos_ < n) {
      short_ = true;
      return {};
    }
    std::string s(data_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  // The whole payload was read, and no more than it.
  bool Complete() const { return !short_ && pos_ == data_.size(); }
  bool Short() const { return short_; }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  bool short_ = false;
};

std::string Wrap(MessageType type, const std::string& payload) {
  std::string out;
  Put8(out, static_cast<unsigned>(type));
  Put32(out, static_cast<std::uint32_t>(payload.size()));
  return out + payload;
}

std::string Payload(const Info& m) {
  std::string p;
  Put8(p, static_cast<unsigned>(m.node));
  Put8(p, static_cast<unsigned>(m.rows));
  Put32(p, m.pid);
  PutText(p, m.caller);
  Put32(p, m.started);
  PutText(p, m.program);
  PutText(p, m.conference);
  // An empty terminal is left out, length byte and all; Decode turns the missing text back into an
  // empty one.
  if (!m.terminal.empty()) PutText(p, m.terminal);
  return p;
}

std::string Payload(const Frame& m) {
  std::string p;
  Put8(p, static_cast<unsigned>(m.cursorRow));
  Put8(p, static_cast<unsigned>(m.cursorCol));
  Put8(p, m.cursorStart);
  Put8(p, m.cursorEnd);
  Put32(p, m.bells);
  std::size_t runs = std::min(m.runs.size(), kMaxRuns);
  Put16(p, static_cast<unsigned>(runs));
  for (std::size_t i = 0; i < runs; ++i) {
    const Run& r = m.runs[i];
    Put8(p, static_cast<unsigned>(r.row));
    Put8(p, static_cast<unsigned>(r.col));
    Put8(p, static_cast<unsigned>(r.cells.size()));
    for (const Cell& c : r.cells) {
      Put8(p, c.ch);
      Put8(p, c.attr);
    }
  }
  return p;
}

std::string Payload(const Ended& m) {
  std::string p;
  // A negative code travels as its two's complement: -3 goes out as FD FF FF FF, and the cast in
  // Decode restores it.
  Put32(p, static_cast<std::uint32_t>(m.code));
  PutText(p, m.reason);
  return p;
}

std::string Payload(const Key& m) {
  std::string p;
  Put8(p, m.ch);
  Put8(p, m.scan);
  return p;
}

MessageType TypeOf(const Info&) {
  return MessageType::Info;
}
MessageType TypeOf(const Frame&) {
  return MessageType::Frame;
}
MessageType TypeOf(const Ended&) {
  return MessageType::Ended;
}
MessageType TypeOf(const Key&) {
  return MessageType::Key;
}

bool Decode(Reader& r, Info& m) {
  m.node = static_cast<int>(r.U8());
  m.rows = static_cast<int>(r.U8());
  m.pid = r.U32();
  m.caller = r.Text();
  m.started = r.U32();
  m.program = r.Text();
  m.conference = r.Text();
  // A door that does not know its caller's terminal ends here.
  m.terminal = r.Complete() ? std::string() : r.Text();
  return r.Complete() && m.node >= 1 && m.rows >= 1;
}

bool Decode(Reader& r, Frame& m) {
  m.cursorRow = static_cast<int>(r.U8());
  m.cursorCol = static_cast<int>(r.U8());
  m.cursorStart = static_cast<std::uint8_t>(r.U8());
  m.cursorEnd = static_cast<std::uint8_t>(r.U8());
  m.bells = r.U32();
  unsigned runs = r.U16();
  if (r.Short() || m.cursorRow < 1 || m.cursorCol < 1 || m.cursorCol > kColumns) return false;
  m.runs.clear();
  for (unsigned i = 0; i < runs; ++i) {
    Run run;
    run.row = static_cast<int>(r.U8());
    run.col = static_cast<int>(r.U8());
    unsigned count = r.U8();
    // The last column is col + count - 1: column 79 with two cells ends at 80 and passes, column
    // 80 with two would end at 81 and is refused.
    if (r.Short() || run.row < 1 || run.col < 1 || count < 1 ||
        run.col + static_cast<int>(count) - 1 > kColumns)
      return false;
    run.cells.resize(count);
    for (Cell& c : run.cells) {
      c.ch = static_cast<std::uint8_t>(r.U8());
      c.attr = static_cast<std::uint8_t>(r.U8());
    }
    // Stops at the first run that lacks bytes, so a run count of 65535 over a short payload does
    // not build a long list of zeroed runs.
    if (r.Short()) return false;
    m.runs.push_back(std::move(run));
  }
  return r.Complete();
}

bool Decode(Reader& r, Ended& m) {
  m.code = static_cast<int>(r.U32());
  m.reason = r.Text();
  return r.Complete();
}

bool Decode(Reader& r, Key& m) {
  m.ch = static_cast<std::uint8_t>(r.U8());
  m.scan = static_cast<std::uint8_t>(r.U8());
  // A character, or the extended prefix with a scan code: never both, never neither.
  return r.Complete() && ((m.ch != 0) != (m.scan != 0));
}

// The payload in `r` as a message of type M, into `out`; false when it is not a well-formed one.
template <typename M>
bool DecodeAs(Reader& r, view::Message& out) {
  M m;
  const bool ok = Decode(r, m);
  // Written even when decoding failed, so a caller of Next may use the message only after Ready.
  out = std::move(m);
  return ok;
}

}  // namespace

std::string EncodeHeader(Role role) {
  std::string out(kMagic, sizeof kMagic);
  Put8(out, kVersion);
  Put8(out, static_cast<unsigned>(role));
  Put16(out, 0);
  return out;
}

std::string Encode(const view::Message& message) {
  return std::visit([](const auto& m) { return Wrap(TypeOf(m), Payload(m)); }, message);
}

void Decoder::Feed(std::string_view bytes) {
  if (Failed()) return;
  // What was taken already is dropped before the buffer grows, so it never holds more than one
  // message and what arrived after it.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

// `why` must not be empty, as Failed() tells an error by its text. Buffer and start_ are reset
// together, since start_ may never lie past the buffer's end.
Decoder::Status Decoder::Fail(std::string why) {
  error_ = std::move(why);
  buffer_.clear();
  start_ = 0;
  return Status::Bad;
}

Decoder::Status Decoder::Next(view::Message& out) {
  if (Failed()) return Status::Bad;
  std::string_view rest(buffer_);
  rest.remove_prefix(start_);
  if (!header_seen_) {
    // The magic is checked as soon as its bytes are in, so that a foreign peer is found out on
    // its first bytes, not after eight of them.
    std::size_t have = std::min(rest.size(), sizeof kMagic);
    if (rest.substr(0, have) != std::string_view(kMagic, have))
      return Fail("the peer does not speak the view protocol");
    if (rest.size() < kHeaderSize) return Status::NeedMore;
    unsigned version = static_cast<std::uint8_t>(rest[4]);
    if (version != kVersion)
      return Fail("the peer speaks view protocol version " + std::to_string(version) +
                  ", this program version " + std::to_string(kVersion));
    if (static_cast<std::uint8_t>(rest[5]) != static_cast<unsigned>(peer_) || rest[6] != 0 ||
        rest[7] != 0)
      return Fail(peer_ == Role::Door ? "the peer is not a door" : "the peer is not a viewer");
    header_seen_ = true;
    start_ += kHeaderSize;
    rest.remove_prefix(kHeaderSize);
  }
  if (rest.size() < kMessageHeaderSize) return Status::NeedMore;
  Reader head(rest.substr(0, kMessageHeaderSize));
  auto type = static_cast<MessageType>(head.U8());
  std::uint32_t length = head.U32();
  bool fromDoor = peer_ == Role::Door;
  bool known = fromDoor ? (type == MessageType::Info || type == MessageType::Frame ||
                           type == MessageType::Ended)
                        : type == MessageType::Key;
  if (!known) return Fail("unknown message type " + std::to_string(static_cast<int>(type)));
  // Type and length are judged from the five header bytes alone, before the payload is waited for,
  // so a huge length is refused at once instead of filling the buffer.
  if (length > max_payload_) return Fail("message too long: " + std::to_string(length));
  if (rest.size() - kMessageHeaderSize < length) return Status::NeedMore;
  // The reader sees this payload only, so Complete() means the message used exactly its stated
  // length, and no field can run into the next message.
  Reader r(rest.substr(kMessageHeaderSize, length));
  bool ok = false;
  switch (type) {
    case MessageType::Info:
      ok = DecodeAs<Info>(r, out);
      break;
    case MessageType::Frame:
      ok = DecodeAs<Frame>(r, out);
      break;
    case MessageType::Ended:
      ok = DecodeAs<Ended>(r, out);
      break;
    case MessageType::Key:
      ok = DecodeAs<Key>(r, out);
      break;
  }
  if (!ok) return Fail("malformed message of type " + std::to_string(static_cast<int>(type)));
  start_ += kMessageHeaderSize + length;
  return Status::Ready;
}

// The shadow is updated here, before anything is sent, so the caller must deliver the runs it
// gets: dropping them leaves the peer behind until `full` is used or those cells change again.
std::vector<Run> ChangedRuns(const LocalConsole& screen, std::vector<Cell>& shadow, bool full) {
  const int rows = std::min(screen.Rows(), kMaxRows);
  const auto size = static_cast<std::size_t>(rows * kColumns);
  // A new shadow, or one for another number of rows, gives nothing to compare with, so everything
  // is sent.
  if (shadow.size() != size) {
    shadow.assign(size, Cell{});
    full = true;
  }
  std::vector<Run> runs;
  for (int row = 1; row <= rows; ++row) {
    Cell* line = &shadow[static_cast<std::size_t>((row - 1) * kColumns)];
    int col = 1;
    while (col <= kColumns) {
      if (!full && screen.CellAt(row, col) == line[col - 1]) {
        ++col;
        continue;
      }
      // A run from here up to its last change, going on over short stretches of unchanged cells.
      int last = col, scan = col + 1, gap = 0;
      // With changes in columns 1, 4 and 8, columns 2 and 3 bring gap to 2, the change at 4 resets
      // it, and 5 to 7 bring it to 3, which ends the scan with last = 4. The next run starts at 8.
      for (; scan <= kColumns && gap <= kJoinGap; ++scan) {
        if (full || screen.CellAt(row, scan) != line[scan - 1]) {
          last = scan;
          gap = 0;
        } else {
          ++gap;
        }
      }
      Run run;
      run.row = row;
      run.col = col;
      for (int c = col; c <= last; ++c) {
        Cell cell = screen.CellAt(row, c);
        run.cells.push_back(cell);
        line[c - 1] = cell;
      }
      runs.push_back(std::move(run));
      col = last + 1;
    }
  }
  return runs;
}

Frame FrameOf(const LocalConsole& screen, std::vector<Run> runs) {
  Frame f;
  // The clamps keep the cursor within what Decode accepts and one byte can hold.
  f.cursorRow = std::clamp(screen.CursorRow(), 1, kMaxRows);
  f.cursorCol = std::clamp(screen.CursorCol(), 1, kColumns);
  f.cursorStart = screen.CursorStart();
  f.cursorEnd = screen.CursorEnd();
  f.bells = static_cast<std::uint32_t>(screen.Bells());
  f.runs = std::move(runs);
  return f;
}

void ApplyFrame(const Frame& frame, LocalConsole& mirror, std::uint32_t& bellsSeen) {
  for (const Run& run : frame.runs)
    for (std::size_t i = 0; i < run.cells.size(); ++i)
      mirror.PutCell(run.row, run.col + static_cast<int>(i), run.cells[i]);
  mirror.SetHardwareCursor(frame.cursorRow, frame.cursorCol);
  mirror.SetCursorShape(frame.cursorStart, frame.cursorEnd);
  // Tested for a difference, not for a higher count, so a counter that wrapped around still rings.
  if (frame.bells != bellsSeen) {
    bellsSeen = frame.bells;
    mirror.WriteChar(0x07);  // the mirror's front-end sounds it
  }
}

}  // namespace view
