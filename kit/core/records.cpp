/*
 * Turns byte offsets in a fixed-size record into texts, integers and doubles and back, and holds
 * the tables that describe each record's fields. The accessors generated in the header pass their
 * offset and capacity down to the getters and setters here, which check the bounds themselves and
 * work on the shared byte array. The field tables come from the same row lists; the
 * configuration's is the one built at run time, because its numbered entries need names made up
 * for them.
 */
#include "kit/core/records.h"

#include <bit>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

template <std::size_t Size>
ShortStr RecordImage<Size>::GetText(std::uint32_t off, std::uint16_t cap) const {
  return ShortStr(GetTextView(off, cap));
}

template <std::size_t Size>
std::string_view RecordImage<Size>::GetTextView(std::uint32_t off, std::uint16_t cap) const {
  // Must come first: past the end, the unsigned Size - off - 1 below would wrap to a huge length.
  if (off >= Size) return {};
  std::size_t n = std::min<std::size_t>(bytes[off], cap);
  n = std::min(n, Size - off - 1);
  // The view points into this record, so it lives no longer than the record and shows later
  // writes.
  return std::string_view(reinterpret_cast<const char*>(bytes.data() + off + 1), n);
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
  // Both tests are needed, as Size - off wraps when off is larger. At offset 9998 of 10000 only 2
  // bytes remain, so the result is 0.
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
  // Shifting byte by byte gives the same stored order on any host.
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

// A record of another size needs its line here and the extern line in the header, or its members
// will not link.
template class RecordImage<150>;
template class RecordImage<1453>;
template class RecordImage<10000>;

namespace {

#define JD_FIELD_DESC(Name, Kind, off, cap) FieldDesc{#Name, off, FieldKind::Kind, cap},

constexpr FieldDesc kDoorInfoFields[] = {JD_DOOR_INFO_FIELDS(JD_FIELD_DESC)};
constexpr FieldDesc kConfigFixedFields[] = {JD_BBS_CONFIG_FIELDS(JD_FIELD_DESC)};
constexpr FieldDesc kHeaderFields[] = {JD_MESSAGE_HEADER_FIELDS(JD_FIELD_DESC)};

#undef JD_FIELD_DESC

struct ConfigTable {
  // The views in fields point at these strings. A deque's push_back leaves existing elements in
  // place; a vector would move them and leave the views dangling.
  std::deque<std::string> names;  // stable storage for the entry names
  std::vector<FieldDesc> fields;
  ConfigTable() {
    fields.assign(std::begin(kConfigFixedFields), std::end(kConfigFixedFields));
    for (const RecordTable& table : {BbsConfigRecord::kSysopMacros, BbsConfigRecord::kTextDirs}) {
      for (int k = table.first; k < table.first + table.count; ++k) {
        names.push_back(std::string(table.name) + std::to_string(k));
        fields.push_back({names.back(), table.OffsetOf(k), FieldKind::Text, table.cap});
      }
    }
  }
};

}  // namespace

std::span<const FieldDesc> DoorInfoRecord::Fields() {
  return kDoorInfoFields;
}

std::span<const FieldDesc> BbsConfigRecord::Fields() {
  // Built on the first call and kept until the program ends, so the returned span stays valid.
  static const ConfigTable table;
  return table.fields;
}

std::span<const FieldDesc> MessageHeader::Fields() {
  return kHeaderFields;
}
