#include "platform/line/utf8_line.h"

#include "base/cp437.h"

namespace {

// The control bytes a terminal acts on; every other byte is a picture on the PC's screen.
bool IsTerminalControl(std::uint8_t b) {
  switch (b) {
    case 0x00:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1B:
      return true;
    default:
      return false;
  }
}

// The length of the sequence a UTF-8 lead byte starts; 0 for a byte that starts none.
std::size_t SequenceLength(std::uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// True when the bytes from `i` on are the start of a sequence whose rest has not come yet.
bool CutOff(const std::string& raw, std::size_t i) {
  const std::size_t need = SequenceLength(static_cast<std::uint8_t>(raw[i]));
  if (need == 0 || raw.size() - i >= need) return false;
  for (std::size_t k = i + 1; k < raw.size(); ++k)
    if ((static_cast<std::uint8_t>(raw[k]) & 0xC0) != 0x80) return false;
  return true;
}

}  // namespace

Utf8Line::Utf8Line(std::unique_ptr<Line> inner) : LineFilter(std::move(inner)) {}

void Utf8Line::Write(std::uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F) {
    inner_->Write(byte);
    return;
  }
  if (IsTerminalControl(byte)) {
    inner_->Write(byte);
    return;
  }
  std::string bytes;
  AppendUtf8(Cp437ToUnicode(byte), bytes);
  for (char c : bytes) inner_->Write(static_cast<std::uint8_t>(c));
}

void Utf8Line::Decode() {
  // A run at a time: the inner line refills its buffer from its descriptor as it is emptied,
  // and what the program has not taken must stay there (and in the kernel behind it), not
  // pile up here.
  for (std::size_t n = 0; n < kDecodeRun && inner_->Available() > 0; ++n) {
    int b = inner_->Read();
    if (b < 0) break;
    raw_ += static_cast<char>(b);
  }
  std::size_t i = 0;
  while (i < raw_.size()) {
    const auto lead = static_cast<std::uint8_t>(raw_[i]);
    if (lead < 0x80) {
      in_ += raw_[i++];
      continue;
    }
    std::size_t at = i;
    auto cp = DecodeUtf8(raw_, at);
    if (cp) {
      if (auto b = UnicodeToCp437(*cp)) in_ += static_cast<char>(*b);
      i = at;
      continue;
    }
    // Not decodable here: either the rest of the sequence has not come yet, or it is not UTF-8.
    if (CutOff(raw_, i)) break;
    ++i;  // a stray byte: dropped
  }
  raw_.erase(0, i);
}

std::size_t Utf8Line::Available() {
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
    Decode();
  }
  return in_.size() - in_pos_;
}

int Utf8Line::Read() {
  if (Available() == 0) return -1;
  return static_cast<std::uint8_t>(in_[in_pos_++]);
}
