#include "platform/dos/record_file.h"

#include <cstring>
#include <vector>

#include "platform/dos/halt.h"

namespace {
constexpr int kNoHandle = 0xFFFF;
// Run-time library error of a record file used after its close.
constexpr int kFileNotOpen = 103;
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
    (void)dos_.Close(opened.value);  // the error that ends the run is the one before
    halt_.RunErrorAt(got.error, where);
  }
  if (got.value < size) {
    (void)dos_.Close(opened.value);  // the error that ends the run is the one before
    halt_.RunErrorAt(dos::kReadPastEnd, where);
  }
  const std::uint16_t closed = dos_.Close(opened.value);
  if (closed != dos::kOk) halt_.RunErrorAt(closed, where);
  if (size) std::memcpy(record, data.data(), size);
}

void RecordFiles::WriteRecord(const ShortStr& path, const void* record, std::size_t size) {
  const std::uint16_t error = dos_.ReplaceFile(path, record, size);
  if (error != dos::kOk) halt_.RunErrorAt(error, __builtin_return_address(0));
}

RecordFiles::RecordFile::RecordFile(RecordFiles& files, int handle, std::size_t size,
                                    std::size_t count)
    : files_(&files), handle_(handle), size_(size), count_(count) {}

RecordFiles::RecordFile::RecordFile(RecordFile&& other) noexcept
    : files_(other.files_), handle_(other.handle_), size_(other.size_), count_(other.count_) {
  other.handle_ = kNoHandle;
  other.count_ = 0;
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
    (void)dos_.Close(opened.value);  // the error that ends the run is the one before
    halt_.RunErrorAt(end.error, where);
  }
  auto start = dos_.Seek(opened.value, 0, SeekFrom::Start);
  if (!start.ok()) {
    (void)dos_.Close(opened.value);  // the error that ends the run is the one before
    halt_.RunErrorAt(start.error, where);
  }
  return RecordFile(*this, opened.value, size, size ? end.value / size : 0);
}

void RecordFiles::RecordFile::Read(std::size_t n, void* record) {
  const void* where = __builtin_return_address(0);
  Halt& halt = files_->halt_;
  DosFiles& dos = files_->dos_;
  if (handle_ == kNoHandle) halt.RunErrorAt(kFileNotOpen, where);
  const std::uint64_t offset = static_cast<std::uint64_t>(n) * size_;
  if (offset > 0x7FFFFFFF) halt.RunErrorAt(dos::kReadPastEnd, where);
  auto moved = dos.Seek(handle_, static_cast<std::int32_t>(offset), SeekFrom::Start);
  if (!moved.ok()) halt.RunErrorAt(moved.error, where);
  std::vector<std::uint8_t> data(size_);
  auto got = dos.Read(handle_, data.data(), size_);
  if (!got.ok()) halt.RunErrorAt(got.error, where);
  if (got.value < size_) halt.RunErrorAt(dos::kReadPastEnd, where);
  if (size_) std::memcpy(record, data.data(), size_);
}

void RecordFiles::RecordFile::Close() {
  if (handle_ == kNoHandle) return;
  const std::uint16_t error = files_->dos_.Close(handle_);
  handle_ = kNoHandle;
  if (error != dos::kOk) files_->halt_.RunErrorAt(error, __builtin_return_address(0));
}
