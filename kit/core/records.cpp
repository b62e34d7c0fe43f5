#include "kit/core/records.h"

#include <bit>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

template <std::size_t Size>
ShortStr RecordImage<Size>::GetText(std::uint32_t off, std::uint16_t cap) const {
  if (off >= Size) return {};
  std::size_t n = std::min<std::size_t>(bytes[off], cap);
  n = std::min(n, Size - off - 1);
  return ShortStr(std::string_view(reinterpret_cast<const char*>(bytes.data() + off + 1), n));
}

template <std::size_t Size>
void RecordImage<Size>::SetText(std::uint32_t off, std::uint16_t cap, const ShortStr& v) {
  if (off >= Size) return;
  std::size_t n = std::min<std::size_t>(v.size(), cap);
  n = std::min(n, Size - off - 1);
  bytes[off] = static_cast<std::uint8_t>(n);
  // Only the characters are written: the bytes after them up to the field's end stay as they
  // were, as the BBS left them.
  if (n) std::memcpy(bytes.data() + off + 1, v.data(), n);
}

template <std::size_t Size>
std::int32_t RecordImage<Size>::GetS32(std::uint32_t off) const {
  if (off > Size || Size - off < 4) return 0;
  const std::uint32_t v = static_cast<std::uint32_t>(bytes[off]) |
                          static_cast<std::uint32_t>(bytes[off + 1]) << 8 |
                          static_cast<std::uint32_t>(bytes[off + 2]) << 16 |
                          static_cast<std::uint32_t>(bytes[off + 3]) << 24;
  return static_cast<std::int32_t>(v);
}

template <std::size_t Size>
void RecordImage<Size>::SetS32(std::uint32_t off, std::int32_t v) {
  if (off > Size || Size - off < 4) return;
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) bytes[off + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

template <std::size_t Size>
double RecordImage<Size>::GetF64(std::uint32_t off) const {
  if (off > Size || Size - off < 8) return 0;
  std::uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(bytes[off + i]) << (8 * i);
  return std::bit_cast<double>(u);
}

template <std::size_t Size>
void RecordImage<Size>::SetF64(std::uint32_t off, double v) {
  if (off > Size || Size - off < 8) return;
  const auto u = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) bytes[off + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

template class RecordImage<150>;
template class RecordImage<1453>;
template class RecordImage<10000>;

namespace {

constexpr FieldDesc Text(std::string_view name, std::uint32_t off, std::uint16_t cap) {
  return {name, off, FieldKind::Text, cap};
}
constexpr FieldDesc Of(std::string_view name, std::uint32_t off, FieldKind kind) {
  return {name, off, kind, 0};
}

constexpr FieldDesc kDoorInfoFields[] = {
    Text("UserName", 0, 30),
    Text("Location", 31, 30),
    Text("RealName", 62, 30),
    Text("NetName", 93, 46),
    Text("Phone", 140, 30),
    Text("Computer", 171, 30),
    Text("ConfAccess", 202, 3),
    Of("ConfNumber", 206, FieldKind::S32),
    Of("PageLength", 210, FieldKind::U8),
    Of("Ratio", 212, FieldKind::U8),
    Of("Security", 214, FieldKind::U8),
    Of("Calls", 215, FieldKind::S32),
    Of("UploadFiles", 227, FieldKind::S32),
    Of("DownloadFiles", 231, FieldKind::S32),
    Of("UploadBytes", 235, FieldKind::F64),
    Of("DownloadBytes", 243, FieldKind::F64),
    Of("BytesAvail", 255, FieldKind::S32),
    Of("MsgsLeft", 259, FieldKind::S32),
    Of("MsgsRead", 263, FieldKind::S32),
    Of("CpsUp", 267, FieldKind::S32),
    Of("CpsDown", 271, FieldKind::S32),
    Text("LastOn", 323, 44),
    Of("TimeLeft", 368, FieldKind::S32),
    Of("TextSet", 400, FieldKind::U8),
    Text("SentBy", 405, 331),
    Of("Chatted", 737, FieldKind::Flag),
    Of("CarrierLost", 740, FieldKind::Flag),
    Of("FlagS", 754, FieldKind::Flag),
    Of("FlagC", 755, FieldKind::Flag),
    Of("StatusLineOn", 756, FieldKind::Flag),
    Of("CaptureOn", 757, FieldKind::Flag),
    Of("FlagF", 758, FieldKind::Flag),
    Of("PageRequest", 760, FieldKind::Flag),
    Text("Graphics", 761, 3),
    Of("LocalMode", 765, FieldKind::Flag),
    Text("ConfPath", 766, 60),
    Text("ConfName", 827, 30),
    Text("DoorCommand", 858, 255),
    Of("OnlineBaud", 1114, FieldKind::S32),
};

constexpr FieldDesc kConfigFixedFields[] = {
    Text("BoardName", 0, 30),
    Text("SysopName", 31, 30),
    Text("BoardLocation", 62, 111),
    Text("NodeDir", 174, 255),
    Text("ConfListDir", 601, 121),
    Text("CaptureDir", 723, 121),
    Of("UartIrq", 845, FieldKind::U8),
    Text("UartVector", 846, 3),
    Text("UartBase", 850, 5),
    Of("RemoteOutput", 856, FieldKind::U8),
    Of("ComPort", 857, FieldKind::U8),
    Of("FossilRequired", 858, FieldKind::S32),
    Of("LineParity", 862, FieldKind::Char),
    Of("LineDataBits", 863, FieldKind::U8),
    Of("LineStopBits", 864, FieldKind::U8),
    Of("StatusFore", 1546, FieldKind::U8),
    Of("StatusBack", 1547, FieldKind::U8),
    Of("StatusPageFore", 1548, FieldKind::U8),
    Of("LocalIgnoreColour", 1553, FieldKind::U8),
};

constexpr FieldDesc kHeaderFields[] = {
    Text("To", 0, 30),
    Text("From", 31, 30),
    Text("Subject", 93, 53),
    Of("Status", 147, FieldKind::U8),
    Of("Flag", 148, FieldKind::U8),
};

struct ConfigTable {
  std::deque<std::string> names;  // stable storage for the entry names
  std::vector<FieldDesc> fields;
  ConfigTable() {
    fields.assign(std::begin(kConfigFixedFields), std::end(kConfigFixedFields));
    for (int k = 1; k <= BbsConfigRecord::kMacroCount; ++k) {
      names.push_back("SysopMacro" + std::to_string(k));
      fields.push_back(Text(names.back(), static_cast<std::uint32_t>(2313 + 66 * (k - 1)), 65));
    }
    for (int n = 0; n < BbsConfigRecord::kTextDirCount; ++n) {
      names.push_back("TextDir" + std::to_string(n));
      fields.push_back(Text(names.back(), static_cast<std::uint32_t>(4643 + 61 * n), 60));
    }
  }
};

}  // namespace

std::span<const FieldDesc> DoorInfoRecord::Fields() {
  return kDoorInfoFields;
}

std::span<const FieldDesc> BbsConfigRecord::Fields() {
  static const ConfigTable table;
  return table.fields;
}

std::span<const FieldDesc> MessageHeader::Fields() {
  return kHeaderFields;
}
