#pragma once
// SharedTextDriver: the kit's own text-file driver. Opening passes the program's current DOS
// open-mode byte for text files too (so a display file opened with 42h shares with other nodes),
// appending creates a missing file and places new text where a Ctrl-Z in the last 128 bytes
// stood, and buffered output reaches the file only when the buffer is full or at close. A write
// that the disk takes only in part (full, or past the file-size limit) is error 101.
#include "platform/dos/dos_files.h"
#include "platform/dos/record_file.h"
#include "platform/dos/text_file.h"

class SharedTextDriver {
 public:
  explicit SharedTextDriver(DosFiles& dos);
  // Prepares a text file record for the driver: no handle, closed, the record's own 128-byte
  // buffer, the name, the driver's open operation. The text-file operations then work on it.
  void AssignShared(TextFile& f, const ShortStr& name);

 private:
  // 0 or the DOS error of the step that failed.
  [[nodiscard]] std::uint16_t Open(TextFile& f);
  [[nodiscard]] std::uint16_t AppendPosition(TextFile& f);
  DosFiles& dos_;
};
