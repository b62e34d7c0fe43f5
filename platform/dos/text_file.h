#pragma once
// Text files over DosFiles: records with a driver, four operations (open, transfer, flush,
// close) that the text operations below call. The library's own driver is installed by Assign;
// the kit installs its shared driver on the files it opens (see kit/term/text_driver.h). Every
// failure ends the program with the run-time error report (Halt::RunError) carrying the DOS
// error code or the library's own (102 not assigned, 103 not open, 104 not open for input, 105
// not open for output).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/short_str.h"
#include "platform/dos/dos_files.h"

class Halt;

enum class TextState : std::uint8_t { Closed, Input, Output, Append };

// What ReadLine does with the part of a line past the characters it takes.
enum class LineRest : std::uint8_t { Skip, Keep };

struct TextFile {
  static constexpr int kNoHandle = 0xFFFF;
  using Op = std::function<std::uint16_t(TextFile&)>;  // 0 or a DOS error

  int handle = kNoHandle;
  TextState state = TextState::Closed;
  std::size_t bufSize = 128;
  std::size_t bufPos = 0;       // next byte to take or put
  std::size_t bufEnd = 0;       // valid bytes (input)
  std::uint8_t* buf = nullptr;  // ownBuf or an attached buffer
  std::array<std::uint8_t, 128> ownBuf{};
  ShortStr name;               // the DOS name, at most 79 characters
  std::uint32_t position = 0;  // kept while appending
  bool eof = false;            // a Ctrl-Z or the end of the data was met
  // A lone LF ends a line too (a list saved by a Linux editor); CR LF stays one line end. Off
  // for display text, where art may hold a bare LF on purpose. An assign turns it off.
  bool lfEndsLine = false;
  // For the lists a program reads a few lines of and no more: only a regular file is opened (a
  // device or a pipe, whose data may never end or never come, is access denied), and the rest
  // of a line past what ReadLine takes is skipped for at most this many bytes: a line that runs
  // on further ends the text there. 0: any file, any line. An assign clears both.
  bool regularOnly = false;
  std::size_t restLimit = 0;

  // Driver operations.
  Op open, inOut, flush, close;
  // The state the open operation is asked for (Input, Output or Append).
  TextState requested = TextState::Closed;

  TextFile() { buf = ownBuf.data(); }

  // The record as an assign leaves it: no handle, closed, its own 128-byte buffer, the name
  // (at most 79 characters), `openOp` as its open operation and no other operation yet.
  void Prepare(const ShortStr& fileName, Op openOp);
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
};

// The read and close operations every text-file driver shares: one DOS read of up to a whole
// buffer (position 0, fill count the bytes read), and closing the handle (buffer emptied, state
// closed). Each returns 0 or the DOS error.
[[nodiscard]] std::uint16_t TextDriverRead(DosFiles& dos, TextFile& f);
[[nodiscard]] std::uint16_t TextDriverClose(DosFiles& dos, TextFile& f);

class TextFiles {
 public:
  TextFiles(DosFiles& dos, Halt& halt);

  DosFiles& Dos() { return dos_; }

  void Assign(TextFile& f, const ShortStr& name);  // library driver
  void SetTextBuf(TextFile& f, std::uint8_t* buf, std::size_t size);
  void Reset(TextFile& f);    // open for reading
  void Rewrite(TextFile& f);  // create
  void Append(TextFile& f);   // open for appending
  // Reads one line: ends at CR (an LF right after it belongs to the line end; an LF alone is
  // part of the text unless the file's lfEndsLine is set); a Ctrl-Z ends the text. At most `max`
  // (at most 255) characters are taken. With LineRest::Skip the rest of the line and its line end
  // are skipped, so the next read starts on the next line. With LineRest::Keep nothing past the
  // characters taken is consumed, not even the line end: the next read goes on with the same line,
  // and a reader taking a long line in pieces asks Eoln between pieces and ends the line with
  // SkipLineEnd.
  ShortStr ReadLine(TextFile& f, std::size_t max = 255, LineRest rest = LineRest::Skip);
  // True when the line being read has no characters left (the next byte is a CR, or an LF with
  // lfEndsLine, the end of the data, or a Ctrl-Z).
  bool Eoln(TextFile& f);
  // Skips what is left of the current line and its line end (CR, and an LF right after it; or a
  // lone LF with lfEndsLine).
  void SkipLineEnd(TextFile& f);
  // True at the end of the data or at a Ctrl-Z.
  bool Eof(TextFile& f);
  void Write(TextFile& f, std::string_view text);
  void Close(TextFile& f);

  // Turns a nonzero DOS result into the run-time error report. Out of line so the report
  // names the caller.
  __attribute__((noinline)) void Check(std::uint16_t error);

 private:
  bool Fill(TextFile& f);  // refills an input buffer; false at the end of the data
  int Peek(TextFile& f);   // the next byte, or -1 at the end of the text
  void RequireInput(TextFile& f, const void* where);
  void SkipPastLineEnd(TextFile& f);
  DosFiles& dos_;
  Halt& halt_;
};
