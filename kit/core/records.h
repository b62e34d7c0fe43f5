#pragma once
// The BBS's records, as byte images of their exact size with an accessor for every defined
// field. Bytes that no field covers are never touched, so a record read and written back keeps
// them as they were.
//
//   BbsConfigRecord  the node's configuration, CONFIG.<node> in the BBS directory, 10000 bytes
//   DoorInfoRecord   the door information (drop) file, KVDOOR.<node> in NodeDir, 1453 bytes
//   MessageHeader    one record of a conference's HEADERS.DAT, 150 bytes
//
// Integers are little-endian; texts are length-prefixed (a length byte, then the characters);
// a setter cuts a text to its field's capacity. Flags read as on for any nonzero byte and are
// stored as 1 or 0.
//
// Each record's fields are listed once, in the JD_*_FIELDS lists below, one row per field:
// its name, kind, offset and (for texts) capacity. The accessors (`UserName()`, `SetUserName`)
// and the field tables (Fields(): name, offset and kind of every field, for the record tool and
// the tests) are both made from those rows. The configuration's two tables are described once
// each (RecordTable) and listed entry by entry: SysopMacro1 to SysopMacro20, TextDir0 to
// TextDir86.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/short_str.h"

enum class FieldKind : std::uint8_t { Text, U8, S32, F64, Flag, Char };

struct FieldDesc {
  std::string_view name;
  std::uint32_t offset;
  FieldKind kind;
  std::uint16_t cap = 0;  // texts: the largest length the field holds
};

// A table of texts in a record: `count` entries of `stride` bytes from `offset`, numbered from
// `first`; entry k is named `name` followed by k.
struct RecordTable {
  std::string_view name;
  int offset;
  int stride;
  int first;
  int count;
  std::uint16_t cap;
  // Where entry k starts; an entry number outside the table gives an offset that the accessors
  // treat as any other (outside the record it reads as empty and is never written).
  constexpr std::uint32_t OffsetOf(int k) const {
    return static_cast<std::uint32_t>(offset + stride * (k - first));
  }
  // The same table with as many entries as lie wholly inside a record of `size` bytes.
  constexpr RecordTable FillingUpTo(std::size_t size) const {
    RecordTable t = *this;
    t.count = (static_cast<int>(size) - offset) / stride;
    return t;
  }
};

// Shared by the three records: raw access by offset. Every access is bounds-safe: a field that
// reaches past the record reads as empty or 0 and a write to it changes nothing outside the
// record; a text's length byte above the field's capacity reads as the capacity.
template <std::size_t Size>
class RecordImage {
 public:
  static constexpr std::size_t kSize = Size;
  std::array<std::uint8_t, Size> bytes{};

  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
  void Zero() { bytes.fill(0); }

  ShortStr GetText(std::uint32_t off, std::uint16_t cap) const;
  // The same characters, seen in place: for a look at a text field that makes no copy.
  std::string_view GetTextView(std::uint32_t off, std::uint16_t cap) const;
  void SetText(std::uint32_t off, std::uint16_t cap, const ShortStr& v);
  std::uint8_t GetU8(std::uint32_t off) const { return off < Size ? bytes[off] : 0; }
  void SetU8(std::uint32_t off, std::uint8_t v) {
    if (off < Size) bytes[off] = v;
  }
  std::int32_t GetS32(std::uint32_t off) const;
  void SetS32(std::uint32_t off, std::int32_t v);
  double GetF64(std::uint32_t off) const;
  void SetF64(std::uint32_t off, double v);
  bool GetFlag(std::uint32_t off) const { return GetU8(off) != 0; }
  void SetFlag(std::uint32_t off, bool v) { SetU8(off, v ? 1 : 0); }
};

// The members are defined in records.cpp for the three record sizes.
extern template class RecordImage<150>;
extern template class RecordImage<1453>;
extern template class RecordImage<10000>;

// The field lists: X(Name, Kind, offset, cap), Kind one of FieldKind's names, cap 0 but for
// texts.
#define JD_DOOR_INFO_FIELDS(X)   \
  X(UserName, Text, 0, 30)       \
  X(Location, Text, 31, 30)      \
  X(RealName, Text, 62, 30)      \
  X(NetName, Text, 93, 46)       \
  X(Phone, Text, 140, 30)        \
  X(Computer, Text, 171, 30)     \
  X(ConfAccess, Text, 202, 3)    \
  X(ConfNumber, S32, 206, 0)     \
  X(PageLength, U8, 210, 0)      \
  X(Ratio, U8, 212, 0)           \
  X(Security, U8, 214, 0)        \
  X(Calls, S32, 215, 0)          \
  X(UploadFiles, S32, 227, 0)    \
  X(DownloadFiles, S32, 231, 0)  \
  X(UploadBytes, F64, 235, 0)    \
  X(DownloadBytes, F64, 243, 0)  \
  X(BytesAvail, S32, 255, 0)     \
  X(MsgsLeft, S32, 259, 0)       \
  X(MsgsRead, S32, 263, 0)       \
  X(CpsUp, S32, 267, 0)          \
  X(CpsDown, S32, 271, 0)        \
  X(LastOn, Text, 323, 44)       \
  X(TimeLeft, S32, 368, 0)       \
  X(TextSet, U8, 400, 0)         \
  X(SentBy, Text, 405, 331)      \
  X(Chatted, Flag, 737, 0)       \
  X(CarrierLost, Flag, 740, 0)   \
  X(FlagS, Flag, 754, 0)         \
  X(FlagC, Flag, 755, 0)         \
  X(StatusLineOn, Flag, 756, 0)  \
  X(CaptureOn, Flag, 757, 0)     \
  X(FlagF, Flag, 758, 0)         \
  X(PageRequest, Flag, 760, 0)   \
  X(Graphics, Text, 761, 3)      \
  X(LocalMode, Flag, 765, 0)     \
  X(ConfPath, Text, 766, 60)     \
  X(ConfName, Text, 827, 30)     \
  X(DoorCommand, Text, 858, 255) \
  X(OnlineBaud, S32, 1114, 0)

// Texts with no stated capacity are read through their length byte, bounded by the next
// defined field.
#define JD_BBS_CONFIG_FIELDS(X)   \
  X(BoardName, Text, 0, 30)       \
  X(SysopName, Text, 31, 30)      \
  X(BoardLocation, Text, 62, 111) \
  X(NodeDir, Text, 174, 255)      \
  X(ConfListDir, Text, 601, 121)  \
  X(CaptureDir, Text, 723, 121)   \
  X(UartIrq, U8, 845, 0)          \
  X(UartVector, Text, 846, 3)     \
  X(UartBase, Text, 850, 5)       \
  X(RemoteOutput, U8, 856, 0)     \
  X(ComPort, U8, 857, 0)          \
  X(FossilRequired, S32, 858, 0)  \
  X(LineParity, Char, 862, 0)     \
  X(LineDataBits, U8, 863, 0)     \
  X(LineStopBits, U8, 864, 0)     \
  X(StatusFore, U8, 1546, 0)      \
  X(StatusBack, U8, 1547, 0)      \
  X(StatusPageFore, U8, 1548, 0)  \
  X(LocalIgnoreColour, U8, 1553, 0)

#define JD_MESSAGE_HEADER_FIELDS(X) \
  X(To, Text, 0, 30)                \
  X(From, Text, 31, 30)             \
  X(Subject, Text, 93, 53)          \
  X(Status, U8, 147, 0)             \
  X(Flag, U8, 148, 0)

// The accessors of one row: a getter named after the field and a setter Set<Name>. A character
// field is read and written as its byte.
#define JD_ACCESSORS(Name, Kind, off, cap) JD_ACCESSORS_##Kind(Name, off, cap)
#define JD_ACCESSORS_Text(Name, off, cap) \
  ShortStr Name() const {                 \
    return GetText(off, cap);             \
  }                                       \
  std::string_view Name##View() const {   \
    return GetTextView(off, cap);         \
  }                                       \
  void Set##Name(const ShortStr& v) {     \
    SetText(off, cap, v);                 \
  }
#define JD_ACCESSORS_U8(Name, off, cap) \
  std::uint8_t Name() const {           \
    return GetU8(off);                  \
  }                                     \
  void Set##Name(std::uint8_t v) {      \
    SetU8(off, v);                      \
  }
#define JD_ACCESSORS_Char(Name, off, cap) JD_ACCESSORS_U8(Name, off, cap)
#define JD_ACCESSORS_S32(Name, off, cap) \
  std::int32_t Name() const {            \
    return GetS32(off);                  \
  }                                      \
  void Set##Name(std::int32_t v) {       \
    SetS32(off, v);                      \
  }
#define JD_ACCESSORS_F64(Name, off, cap) \
  double Name() const {                  \
    return GetF64(off);                  \
  }                                      \
  void Set##Name(double v) {             \
    SetF64(off, v);                      \
  }
#define JD_ACCESSORS_Flag(Name, off, cap) \
  bool Name() const {                     \
    return GetFlag(off);                  \
  }                                       \
  void Set##Name(bool v) {                \
    SetFlag(off, v);                      \
  }

class DoorInfoRecord : public RecordImage<1453> {
 public:
  JD_DOOR_INFO_FIELDS(JD_ACCESSORS)

  static std::span<const FieldDesc> Fields();
};

class BbsConfigRecord : public RecordImage<10000> {
 public:
  JD_BBS_CONFIG_FIELDS(JD_ACCESSORS)

  // Entry k of 1..20: 1-10 Shift-F1..F10, 11-20 Ctrl-F1..F10.
  static constexpr RecordTable kSysopMacros{"SysopMacro", 2313, 66, 1, 20, 65};
  // The text directory table, entry n for DoorInfo.TextSet n; as many entries as lie wholly
  // inside the record.
  static constexpr RecordTable kTextDirs =
      RecordTable{"TextDir", 4643, 61, 0, 0, 60}.FillingUpTo(kSize);
  static constexpr int kMacroCount = kSysopMacros.count;
  static constexpr int kTextDirCount = kTextDirs.count;

  ShortStr SysopMacro(int k) const { return GetText(kSysopMacros.OffsetOf(k), kSysopMacros.cap); }
  void SetSysopMacro(int k, const ShortStr& v) {
    SetText(kSysopMacros.OffsetOf(k), kSysopMacros.cap, v);
  }
  ShortStr TextDir(int n) const { return GetText(kTextDirs.OffsetOf(n), kTextDirs.cap); }
  void SetTextDir(int n, const ShortStr& v) { SetText(kTextDirs.OffsetOf(n), kTextDirs.cap, v); }

  // The fixed fields, then the tables entry by entry.
  static std::span<const FieldDesc> Fields();
};

class MessageHeader : public RecordImage<150> {
 public:
  JD_MESSAGE_HEADER_FIELDS(JD_ACCESSORS)

  static std::span<const FieldDesc> Fields();
};

#undef JD_ACCESSORS
#undef JD_ACCESSORS_Text
#undef JD_ACCESSORS_U8
#undef JD_ACCESSORS_Char
#undef JD_ACCESSORS_S32
#undef JD_ACCESSORS_F64
#undef JD_ACCESSORS_Flag
