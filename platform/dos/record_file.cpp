#include "platform/dos/record_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dos/halt.h"

namespace {
constexpr int kNoHandle = 0xFFFF;
// Run-time library error of a record file used after its close.
constexpr int kFileNotOpen = 103;
// The furthest offset a DOS seek reaches.
constexpr std::uint64_t kMaxOffset = 0x7FFFFFFF;
}  // namespace

RecordFiles::RecordFiles(DosFiles& dos, Halt& halt) : dos_(dos), halt_(halt) {}

void RecordFiles::ReadRecord(const ShortStr& path, void* record, std::size_t size) {
  const void* where = __builtin_return_address(0);
  auto opened = dos_.Open(path, dos_.FileMode);
  if (!opened.ok()) halt_.RunErrorAt(opened.error, where);
  // The record is read aside and copied only when whole, so a short file leaves the caller's
  // image as it was.
  std::vector<std::uint8_t> data(size);
  auto got = dos_.Read(opened.value, data.data(), size);
  if (!got.ok()) {
    // The read's error is the one reported; a failing close would add nothing to it.
    (void)dos_.Close(opened.value);
    halt_.RunErrorAt(got.error, where);
  }
  if (got.value < size) {
    // As above: the short record is what is reported.
    (void)dos_.Close(opened.value);
    halt_.RunErrorAt(dos::kReadPastEnd, where);
  }
  const std::uint16_t closed = dos_.Close(opened.value);
  if (closed != dos::kOk) halt_.RunErrorAt(closed, where);
  if (size) std::memcpy(record, data.data(), size);
}

void RecordFiles::WriteRecord(const ShortStr& path, const void* record, std::size_t size) {
  const std::uint16_t error = dos_.ReplaceFile(path, record, size);
  if (error != dos::kOk) halt_.RunErrorAt(error, __builtin_return_address(0));
  auto host = dos_.HostPath(path, PathUse::Existing);
  if (host.ok() && !Written(host.value)) written_.push_back(host.value);
}

bool RecordFiles::Written(const std::string& hostPath) const {
  return std::find(written_.begin(), written_.end(), hostPath) != written_.end();
}

RecordFiles::RecordFile::RecordFile(RecordFiles& files, int handle, std::size_t size,
                                    std::size_t count)
    : files_(&files), handle_(handle), size_(size), count_(count) {
  // Whole records only, so that a pass through the file never finds a record cut by the
  // block's end (but at the file's end).
  const std::size_t records = size_ == 0 ? 0 : std::max<std::size_t>(1, kBufferBytes / size_);
  block_.resize(records * size_);
}

RecordFiles::RecordFile::RecordFile(RecordFile&& other) noexcept
    : files_(other.files_),
      handle_(other.handle_),
      size_(other.size_),
      count_(other.count_),
      block_(std::move(other.block_)),
      blockStart_(other.blockStart_),
      blockLength_(other.blockLength_),
      position_(other.position_),
      positionKnown_(other.positionKnown_) {
  other.handle_ = kNoHandle;
  other.count_ = 0;
  other.blockLength_ = 0;
}

RecordFiles::RecordFile::~RecordFile() {
  // Quietly: a destructor may run while a halt unwinds a test.
  if (handle_ != kNoHandle) (void)files_->dos_.Close(handle_);
}

RecordFiles::RecordFile RecordFiles::OpenRecords(const ShortStr& path, std::size_t size) {
  const void* where = __builtin_return_address(0);
  auto opened = dos_.Open(path, dos_.FileMode);
  if (!opened.ok()) halt_.RunErrorAt(opened.error, where);
  auto end = dos_.Seek(opened.value, 0, SeekFrom::End);
  if (!end.ok()) {
    // The seek's error is the one reported; a failing close would add nothing to it.
    (void)dos_.Close(opened.value);
    halt_.RunErrorAt(end.error, where);
  }
  auto start = dos_.Seek(opened.value, 0, SeekFrom::Start);
  if (!start.ok()) {
    // As above: the seek's error is the one reported.
    (void)dos_.Close(opened.value);
    halt_.RunErrorAt(start.error, where);
  }
  RecordFile file(*this, opened.value, size, size ? end.value / size : 0);
  file.position_ = start.value;
  file.positionKnown_ = true;
  return file;
}

void RecordFiles::RecordFile::SeekTo(std::uint32_t offset, const void* where) {
  if (positionKnown_ && position_ == offset) return;
  positionKnown_ = false;
  auto moved = files_->dos_.Seek(handle_, static_cast<std::int32_t>(offset), SeekFrom::Start);
  if (!moved.ok()) files_->halt_.RunErrorAt(moved.error, where);
  position_ = moved.value;
  positionKnown_ = true;
}

void RecordFiles::RecordFile::Fill(std::uint32_t offset, const void* where) {
  blockLength_ = 0;
  SeekTo(offset, where);
  positionKnown_ = false;
  auto got = files_->dos_.Read(handle_, block_.data(), block_.size());
  if (!got.ok()) files_->halt_.RunErrorAt(got.error, where);
  blockStart_ = offset;
  blockLength_ = got.value;
  position_ = offset + static_cast<std::uint32_t>(got.value);
  positionKnown_ = true;
}

void RecordFiles::RecordFile::Read(std::size_t n, void* record) {
  const void* where = __builtin_return_address(0);
  Halt& halt = files_->halt_;
  if (handle_ == kNoHandle) halt.RunErrorAt(kFileNotOpen, where);
  const std::uint64_t offset = static_cast<std::uint64_t>(n) * size_;
  if (offset > kMaxOffset) halt.RunErrorAt(dos::kReadPastEnd, where);
  if (size_ == 0) return;
  const auto inBlock = [&] {
    return blockLength_ > 0 && offset >= blockStart_ &&
           offset + size_ <= static_cast<std::uint64_t>(blockStart_) + blockLength_;
  };
  if (!inBlock()) {
    Fill(static_cast<std::uint32_t>(offset), where);
    // The block starts at the record: fewer bytes than a record mean the file ends inside it.
    if (blockLength_ < size_) halt.RunErrorAt(dos::kReadPastEnd, where);
  }
  std::memcpy(record, block_.data() + (offset - blockStart_), size_);
}

void RecordFiles::RecordFile::Write(std::size_t n, const void* record) {
  const void* where = __builtin_return_address(0);
  Halt& halt = files_->halt_;
  DosFiles& dos = files_->dos_;
  if (handle_ == kNoHandle) halt.RunErrorAt(kFileNotOpen, where);
  const std::uint64_t offset = static_cast<std::uint64_t>(n) * size_;
  if (offset > kMaxOffset) halt.RunErrorAt(dos::kDiskWrite, where);
  // A write of 0 bytes would cut the file here: a record of no bytes writes nothing.
  if (size_ == 0) return;
  // The block no longer says what the file holds where the record goes.
  const std::uint64_t blockEnd = static_cast<std::uint64_t>(blockStart_) + blockLength_;
  if (blockLength_ > 0 && offset < blockEnd && offset + size_ > blockStart_) blockLength_ = 0;
  SeekTo(static_cast<std::uint32_t>(offset), where);
  positionKnown_ = false;
  auto put = dos.Write(handle_, record, size_);
  if (!put.ok()) halt.RunErrorAt(put.error, where);
  position_ = static_cast<std::uint32_t>(offset + put.value);
  positionKnown_ = true;
  if (put.value < size_) halt.RunErrorAt(dos::kDiskWrite, where);
}

void RecordFiles::RecordFile::Close() {
  if (handle_ == kNoHandle) return;
  const std::uint16_t error = files_->dos_.Close(handle_);
  handle_ = kNoHandle;
  blockLength_ = 0;
  if (error != dos::kOk) files_->halt_.RunErrorAt(error, __builtin_return_address(0));
}
