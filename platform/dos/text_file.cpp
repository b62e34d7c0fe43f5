/*
 * Moves text between callers and DOS handles through a buffer in each TextFile, with the file's
 * four stored operations doing the transfers. Assign must come first, since it installs the open
 * operation, and a successful library open then installs the other three to suit reading or
 * writing. Input is pulled through Peek, which refills the buffer when it runs out, so the line
 * operations look at one byte ahead and advance bufPos themselves. Output collects in the same
 * buffer and leaves it when full, at the end of a Write, or at Close.
 */
#include "platform/dos/text_file.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "base/control_scan.h"
#include "platform/dos/halt.h"

namespace {

using ascii::kCtrlZ;
using ascii::kLineFeed;
using ascii::kReturn;
// Run-time library errors of text files used the wrong way.
constexpr int kFileNotAssigned = 102;
constexpr int kFileNotOpen = 103;
constexpr int kNotOpenForInput = 104;
constexpr int kNotOpenForOutput = 105;
constexpr std::size_t kNameLength = 79;
constexpr int kEnd = -1;  // Peek: the end of the data or a Ctrl-Z

// A byte that ends the line being read (a CR, or an LF where the file takes a lone LF so).
bool EndsLine(const TextFile& f, int c) {
  return c == kReturn || (c == kLineFeed && f.lfEndsLine);
}

}  // namespace

TextFiles::TextFiles(DosFiles& dos, Halt& halt) : dos_(dos), halt_(halt) {}

void TextFiles::Check(std::uint16_t error) {
  if (error != dos::kOk) halt_.RunErrorAt(error, __builtin_return_address(0));
}

std::uint16_t TextDriverRead(DosFiles& dos, TextFile& f) {
  auto got = dos.Read(f.handle, f.buf, f.bufSize);
  if (!got.ok()) return got.error;
  f.bufPos = 0;
  f.bufEnd = got.value;
  return dos::kOk;
}

std::uint16_t TextDriverClose(DosFiles& dos, TextFile& f) {
  const std::uint16_t error = dos.Close(f.handle);
  if (error != dos::kOk) return error;
  f.handle = TextFile::kNoHandle;
  f.bufPos = f.bufEnd = 0;
  f.state = TextState::Closed;
  return dos::kOk;
}
//
// The library's own driver: open by the requested state, read or write a whole buffer, flush
// writes what is buffered, close closes.

namespace {

// An empty buffer returns at once without a DOS call. This is the usual case when a Write ends
// exactly on a full buffer: the transfer has emptied it and the flush that follows finds nothing.
std::uint16_t LibraryWrite(DosFiles& dos, TextFile& f) {
  if (f.bufPos == 0) return dos::kOk;
  auto put = dos.Write(f.handle, f.buf, f.bufPos);
  if (!put.ok()) return put.error;
  // DOS can take fewer bytes than asked without reporting an error, as on a full disk. If 128 were
  // asked and 100 went out, the buffer is still emptied and the result is kDiskWrite.
  const bool whole = put.value == f.bufPos;
  f.bufPos = 0;
  f.bufEnd = 0;
  return whole ? dos::kOk : dos::kDiskWrite;
}

// The record takes the handle, state and transfer operations only once the open has succeeded. The
// operations hold a reference to `dos`, which must outlive the file's use.
std::uint16_t LibraryOpen(DosFiles& dos, TextFile& f) {
  DosResult<int> opened;
  switch (f.requested) {
    case TextState::Input:
      opened =
          dos.Open(f.name, dos.FileMode, f.regularOnly ? OpenKind::RegularFile : OpenKind::AnyFile);
      break;
    case TextState::Output:
      opened = dos.Create(f.name);
      break;
    case TextState::Append:
      opened = dos.Open(f.name, dos.FileMode);
      if (opened.ok()) {
        // A freshly opened handle stands at the start of the file, so without this seek the first
        // write would overwrite existing text.
        auto end = dos.Seek(opened.value, 0, SeekFrom::End);
        if (!end.ok()) {
          (void)dos.Close(opened.value);  // the seek's error is the one to report
          return end.error;
        }
        f.position = end.value;
      }
      break;
    case TextState::Closed:
      return kFileNotOpen;
  }
  if (!opened.ok()) return opened.error;
  f.handle = opened.value;
  f.bufPos = f.bufEnd = 0;
  const bool input = f.requested == TextState::Input;
  // Append is recorded as Output: once the handle is at the end, both are written the same way.
  f.state = input ? TextState::Input : TextState::Output;
  if (input) {
    f.inOut = [&dos](TextFile& t) { return TextDriverRead(dos, t); };
    f.flush = nullptr;
  } else {
    f.inOut = [&dos](TextFile& t) { return LibraryWrite(dos, t); };
    f.flush = [&dos](TextFile& t) { return LibraryWrite(dos, t); };
  }
  f.close = [&dos](TextFile& t) { return TextDriverClose(dos, t); };
  return dos::kOk;
}

}  // namespace

// Nothing is closed here, so a handle still held by the record is forgotten. The buffer is reset
// too, which means SetTextBuf has to follow an assign, not precede it.
void TextFile::Prepare(const ShortStr& fileName, Op openOp) {
  handle = kNoHandle;
  state = TextState::Closed;
  bufSize = ownBuf.size();
  buf = ownBuf.data();
  bufPos = bufEnd = 0;
  name = fileName;
  name.Truncate(kNameLength);
  position = 0;
  eof = false;
  lfEndsLine = false;
  regularOnly = false;
  restLimit = 0;
  open = std::move(openOp);
  inOut = nullptr;
  flush = nullptr;
  close = nullptr;
}

void TextFiles::Assign(TextFile& f, const ShortStr& name) {
  f.Prepare(name, [this](TextFile& t) { return LibraryOpen(dos_, t); });
}

// The fill positions are cleared, so bytes still held in the old buffer are dropped. An attached
// buffer stays the caller's and must live as long as the file uses it.
void TextFiles::SetTextBuf(TextFile& f, std::uint8_t* buf, std::size_t size) {
  if (buf == nullptr || size == 0) {
    f.buf = f.ownBuf.data();
    f.bufSize = f.ownBuf.size();
  } else {
    f.buf = buf;
    f.bufSize = size;
  }
  f.bufPos = f.bufEnd = 0;
}

namespace {

// Opens a text file through its driver; an open file is closed first.
std::uint16_t OpenText(TextFile& f, TextState state) {
  if (!f.open) return kFileNotAssigned;
  if (f.state != TextState::Closed && f.close) {
    if (f.state != TextState::Input && f.bufPos > 0 && f.inOut) f.inOut(f);
    f.close(f);
    f.state = TextState::Closed;
  }
  f.requested = state;
  f.eof = false;
  const std::uint16_t error = f.open(f);
  if (error != dos::kOk) return error;
  // The library driver has set the state itself. This covers a driver whose open operation leaves
  // it at Closed or Append, which the checks before reading and writing depend on.
  if (f.state == TextState::Closed || f.state == TextState::Append) {
    f.state = state == TextState::Input ? TextState::Input : TextState::Output;
  }
  return dos::kOk;
}

}  // namespace

void TextFiles::Reset(TextFile& f) {
  const std::uint16_t error = OpenText(f, TextState::Input);
  if (error) halt_.RunErrorAt(error, __builtin_return_address(0));
}

void TextFiles::Rewrite(TextFile& f) {
  const std::uint16_t error = OpenText(f, TextState::Output);
  if (error) halt_.RunErrorAt(error, __builtin_return_address(0));
}

void TextFiles::Append(TextFile& f) {
  const std::uint16_t error = OpenText(f, TextState::Append);
  if (error) halt_.RunErrorAt(error, __builtin_return_address(0));
}

bool TextFiles::Fill(TextFile& f) {
  if (f.eof) return false;
  if (!f.inOut) halt_.RunErrorAt(kNotOpenForInput, __builtin_return_address(0));
  // Emptied before the transfer, so a driver that delivers nothing leaves bufEnd at 0, which is
  // taken as the end of the data.
  f.bufPos = f.bufEnd = 0;
  const std::uint16_t error = f.inOut(f);
  if (error) halt_.RunErrorAt(error, __builtin_return_address(0));
  if (f.bufEnd == 0) {
    f.eof = true;
    return false;
  }
  return true;
}

int TextFiles::Peek(TextFile& f) {
  if (f.eof) return kEnd;
  if (f.bufPos >= f.bufEnd && !Fill(f)) return kEnd;
  const std::uint8_t c = f.buf[f.bufPos];
  // The Ctrl-Z is not consumed. Setting eof makes the end stick, so nothing behind it is read
  // until the file is opened again.
  if (c == kCtrlZ) {
    f.eof = true;
    return kEnd;
  }
  return c;
}

// The caller's return address is passed in because one taken here would point into this class
// instead of the code that misused the file.
void TextFiles::RequireInput(TextFile& f, const void* where) {
  if (f.state != TextState::Input) {
    halt_.RunErrorAt(f.state == TextState::Closed ? kFileNotOpen : kNotOpenForInput, where);
  }
}

void TextFiles::SkipPastLineEnd(TextFile& f) {
  int c = Peek(f);
  std::size_t skipped = 0;
  while (c != kEnd && !EndsLine(f, c)) {
    // With a restLimit of 10, ten bytes are skipped and an eleventh that is not a line end ends
    // the text. A line end right after the tenth is still accepted.
    if (f.restLimit != 0 && ++skipped > f.restLimit) {
      f.eof = true;
      return;
    }
    ++f.bufPos;
    c = Peek(f);
  }
  if (c == kReturn) {
    ++f.bufPos;
    // Peek may refill the buffer here, so a CR and LF split across two reads still count as one
    // line end.
    if (Peek(f) == kLineFeed) ++f.bufPos;
  } else if (c == kLineFeed) {
    ++f.bufPos;
  }
}

ShortStr TextFiles::ReadLine(TextFile& f, std::size_t max, LineRest rest) {
  RequireInput(f, __builtin_return_address(0));
  max = std::min(max, ShortStr::kCapacity);
  ShortStr line;
  for (int c = Peek(f); c != kEnd && !EndsLine(f, c) && line.size() < max; c = Peek(f)) {
    // The character Peek found and those after it in the buffer up to a line end, a Ctrl-Z or
    // the limit go in at once; Peek then refills the buffer or looks at what stopped the run.
    const std::size_t start = f.bufPos;
    // With a full 128-byte buffer, bufPos 120 and max 10, the first pass takes up to 8 bytes.
    // After the refill the limit is 2, which completes the 10.
    const std::size_t limit = std::min(f.bufEnd, start + (max - line.size()));
    const std::string_view held(reinterpret_cast<const char*>(f.buf), limit);
    const bool lfEnds = f.lfEndsLine;
    // The search starts one past `start` because Peek has already shown that byte to be text, so
    // each pass takes at least one character.
    const std::size_t end = ascii::FindControl(held, start + 1, [lfEnds](std::uint8_t b) {
      return b == kCtrlZ || b == kReturn || (b == kLineFeed && lfEnds);
    });
    line += held.substr(start, end - start);
    f.bufPos = end;
  }
  if (rest == LineRest::Skip) SkipPastLineEnd(f);
  return line;
}

bool TextFiles::Eoln(TextFile& f) {
  RequireInput(f, __builtin_return_address(0));
  const int c = Peek(f);
  return c == kEnd || EndsLine(f, c);
}

void TextFiles::SkipLineEnd(TextFile& f) {
  RequireInput(f, __builtin_return_address(0));
  SkipPastLineEnd(f);
}

// Asking can itself cause a read, since an empty buffer has to be filled to find out.
bool TextFiles::Eof(TextFile& f) {
  RequireInput(f, __builtin_return_address(0));
  return Peek(f) == kEnd;
}

void TextFiles::Write(TextFile& f, std::string_view text) {
  const void* where = __builtin_return_address(0);
  if (f.state != TextState::Output && f.state != TextState::Append) {
    halt_.RunErrorAt(f.state == TextState::Closed ? kFileNotOpen : kNotOpenForOutput, where);
  }
  for (char c : text) {
    f.buf[f.bufPos++] = static_cast<std::uint8_t>(c);
    // Testing after each byte keeps bufPos below bufSize for the next one. With a 128-byte buffer,
    // initially empty, 300 bytes make two full transfers and leave 44 for the flush below.
    if (f.bufPos >= f.bufSize) {
      const std::uint16_t error = f.inOut ? f.inOut(f) : kNotOpenForOutput;
      if (error) halt_.RunErrorAt(error, where);
      f.bufPos = 0;
    }
  }
  if (f.flush) {
    const std::uint16_t error = f.flush(f);
    if (error) halt_.RunErrorAt(error, where);
  }
}

void TextFiles::Close(TextFile& f) {
  const void* where = __builtin_return_address(0);
  if (f.state == TextState::Closed || !f.close) halt_.RunErrorAt(kFileNotOpen, where);
  // Must precede the close operation, which discards the buffer. It matters for drivers without a
  // flush operation, whose last bytes are still waiting here.
  if (f.state != TextState::Input && f.bufPos > 0 && f.inOut) {
    const std::uint16_t error = f.inOut(f);
    if (error) halt_.RunErrorAt(error, where);
  }
  const std::uint16_t error = f.close(f);
  if (error) halt_.RunErrorAt(error, where);
  f.state = TextState::Closed;
  f.handle = TextFile::kNoHandle;
  f.bufPos = f.bufEnd = 0;
}
