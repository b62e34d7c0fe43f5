#include "kit/core/text_driver.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"

namespace {

using ascii::kCtrlZ;
constexpr std::uint32_t kTailBlock = 128;

std::uint16_t DriverWrite(DosFiles& dos, TextFile& f) {
  // A short write (a full disk, the file-size limit) is the run-time library's disk write
  // error: a capture file that silently stays empty would pass a failure off as success.
  const std::size_t asked = f.bufPos;
  auto put = dos.Write(f.handle, f.buf, asked);
  f.bufPos = 0;
  f.bufEnd = 0;
  if (!put.ok()) return put.error;
  return put.value == asked ? dos::kOk : dos::kDiskWrite;
}

}  // namespace

SharedTextDriver::SharedTextDriver(DosFiles& dos) : dos_(dos) {}

void SharedTextDriver::AssignShared(TextFile& f, const ShortStr& name) {
  f.Prepare(name, [this](TextFile& t) { return Open(t); });
}

std::uint16_t SharedTextDriver::Open(TextFile& f) {
  DosResult<int> opened;
  TextState state = TextState::Output;
  switch (f.requested) {
    case TextState::Input:
      opened = dos_.Open(f.name, dos_.FileMode);
      state = TextState::Input;
      break;
    case TextState::Output:
      opened = dos_.Create(f.name);
      break;
    case TextState::Append:
      opened = dos_.Open(f.name, dos_.FileMode);
      if (opened.error == dos::kFileNotFound) {
        opened = dos_.Create(f.name);
      } else if (opened.ok()) {
        f.handle = opened.value;
        const std::uint16_t error = AppendPosition(f);
        if (error != dos::kOk) {
          (void)dos_.Close(opened.value);  // the position's error is the one to report
          f.handle = TextFile::kNoHandle;
          return error;
        }
      }
      break;
    case TextState::Closed:
      return dos::kInvalidHandle;
  }
  if (!opened.ok()) return opened.error;
  f.handle = opened.value;
  f.state = state;
  f.bufPos = f.bufEnd = 0;
  DosFiles& dos = dos_;
  if (state == TextState::Input) {
    f.inOut = [&dos](TextFile& t) { return TextDriverRead(dos, t); };
  } else {
    f.inOut = [&dos](TextFile& t) { return DriverWrite(dos, t); };
  }
  // Output reaches the file only when the buffer is full or at close.
  f.flush = [](TextFile&) { return dos::kOk; };
  f.close = [&dos](TextFile& t) { return TextDriverClose(dos, t); };
  return dos::kOk;
}

std::uint16_t SharedTextDriver::AppendPosition(TextFile& f) {
  auto end = dos_.Seek(f.handle, 0, SeekFrom::End);
  if (!end.ok()) return end.error;
  const std::uint32_t start = end.value > kTailBlock ? end.value - kTailBlock : 0;
  auto moved = dos_.Seek(f.handle, static_cast<std::int32_t>(start), SeekFrom::Start);
  if (!moved.ok()) return moved.error;
  f.position = start;
  // The last block is read aside, so that an attached buffer of any size serves.
  std::array<std::uint8_t, kTailBlock> block{};
  auto got = dos_.Read(f.handle, block.data(), block.size());
  if (!got.ok()) return got.error;
  std::size_t found = got.value;
  for (std::size_t i = got.value; i-- > 0;) {
    if (block[i] == kCtrlZ) {
      found = i;
      break;
    }
  }
  if (found < got.value) {
    // New text goes where the last Ctrl-Z stood: the file is cut there.
    const auto at = static_cast<std::uint32_t>(start + found);
    auto cut_at = dos_.Seek(f.handle, static_cast<std::int32_t>(at), SeekFrom::Start);
    if (!cut_at.ok()) return cut_at.error;
    auto cut = dos_.Write(f.handle, f.buf, 0);
    if (!cut.ok()) return cut.error;
    f.position = at;
  } else {
    auto to_end = dos_.Seek(f.handle, 0, SeekFrom::End);
    if (!to_end.ok()) return to_end.error;
    f.position = to_end.value;
  }
  f.bufPos = 0;
  return dos::kOk;
}
