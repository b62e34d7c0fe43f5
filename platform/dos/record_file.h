#pragma once
// Record files over DosFiles: a whole file read or replaced as one record, and a file of records
// kept open over several reads (the message header file). Every failure ends the program with
// the run-time error report (Halt::RunError) carrying the DOS error code, 100 for a record read
// that moved fewer bytes than the record, 101 for a short record write. Nothing is retried and
// no partial record is used.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  // Whether WriteRecord replaced the file at this host path in this run (the trace's end says
  // whether the drop file was written).
  bool Written(const std::string& hostPath) const;

  // A record file kept open over several reads (the message header file).
  //
  // Reads go through a block buffer of whole records (about kBufferBytes), filled by one read
  // at the record asked for: a pass through the file costs one system call per block instead of
  // a seek and a read per record, and a record inside the block costs none. Writes go straight
  // to the file and drop the block when it holds any of the bytes written, so a record written
  // reads back as written.
  //
  // What another node writes to the file meanwhile (the header file while it saves a message)
  // is seen no later than at the next open, or at the next read of a record outside the block,
  // which fills the block again from the file. A record that stays inside the block keeps what
  // the block read. DOS promised no more: its file buffers were not kept in step with other
  // nodes' writes either.
  class RecordFile {
   public:
    // Bytes the block buffer aims at; it holds as many whole records as fit (at least one).
    static constexpr std::size_t kBufferBytes = 32 * 1024;

    // The number of whole records when the file was opened.
    std::size_t Count() const { return count_; }
    // Reads record n (from 0) into `record`.
    void Read(std::size_t n, void* record);
    // Writes `record` as record n (from 0), at once.
    void Write(std::size_t n, const void* record);
    void Close();
    ~RecordFile();
    RecordFile(RecordFile&& other) noexcept;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    RecordFile& operator=(RecordFile&&) = delete;

   private:
    friend class RecordFiles;
    RecordFile(RecordFiles& files, int handle, std::size_t size, std::size_t count);
    // Moves the handle to `offset` unless it is there already.
    void SeekTo(std::uint32_t offset, const void* where);
    // Fills the block from `offset` on.
    void Fill(std::uint32_t offset, const void* where);

    RecordFiles* files_;
    int handle_;
    std::size_t size_, count_;
    std::vector<std::uint8_t> block_;
    // The file offset of block_[0] and the number of bytes the block holds (0: none).
    std::uint32_t blockStart_ = 0;
    std::size_t blockLength_ = 0;
    // Where the handle stands, when known.
    std::uint32_t position_ = 0;
    bool positionKnown_ = false;
  };
  RecordFile OpenRecords(const ShortStr& path, std::size_t size);

 private:
  DosFiles& dos_;
  Halt& halt_;
  std::vector<std::string> written_;  // host paths WriteRecord replaced
};
