#pragma once
// Record files over DosFiles: a whole file read or replaced as one record, and a file of records
// kept open over several reads (the message header file). Every failure ends the program with
// the run-time error report (Halt::RunError) carrying the DOS error code, 100 for a record read
// that moved fewer bytes than the record, 101 for a short record write. Nothing is retried and
// no partial record is used.
#include <cstddef>
#include <cstdint>

#include "base/short_str.h"
#include "platform/dos/dos_files.h"

class Halt;

class RecordFiles {
 public:
  RecordFiles(DosFiles& dos, Halt& halt);

  DosFiles& Dos() { return dos_; }

  // Record files, opened, used and closed within one call.
  // Opens an existing file with the open-mode byte and reads record 0 of `size` bytes.
  void ReadRecord(const ShortStr& path, void* record, std::size_t size);
  // Replaces the file with one record (atomically, see DosFiles::ReplaceFile).
  void WriteRecord(const ShortStr& path, const void* record, std::size_t size);

  // A record file kept open over several reads (the message header file).
  class RecordFile {
   public:
    std::size_t Count() const { return count_; }
    // Reads record n (from 0) into `record`.
    void Read(std::size_t n, void* record);
    void Close();
    ~RecordFile();
    RecordFile(RecordFile&& other) noexcept;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    RecordFile& operator=(RecordFile&&) = delete;

   private:
    friend class RecordFiles;
    RecordFile(RecordFiles& files, int handle, std::size_t size, std::size_t count);
    RecordFiles* files_;
    int handle_;
    std::size_t size_, count_;
  };
  RecordFile OpenRecords(const ShortStr& path, std::size_t size);

 private:
  DosFiles& dos_;
  Halt& halt_;
};
